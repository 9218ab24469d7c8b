// Entry actions: which argument wins, the help text's layout and option
// lists, the version banner, topology export, the platform list seam.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "corvex/runtime/EntryAction.h"
#include "corvex/runtime/ProcessInfo.h"

using namespace corvex;

namespace {

// argv points into the strings in storage, so storage must outlive the returned ProcessInfo. A
// trailing null entry is added, but argc counts only the arguments.
ProcessInfo makeProcess(std::vector<std::string> &storage, std::vector<char *> &argv)
{
    argv.clear();
    for (auto &a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return ProcessInfo(static_cast<int>(storage.size()), argv.data());
}

// Everything written to stdout while fn runs.
std::string captureStdout(const std::function<void()> &fn)
{
    // Flushing before the redirect keeps earlier output out of the capture. Flushing after it
    // pushes fn's buffered printf output into the file.
    fflush(stdout);
    char path[] = "/tmp/corvex-entry-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);

    fn();

    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);

    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    unlink(path);
    return text;
}

// A text ending in "\n\n" yields an empty last element, which HelpLayout counts as a line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

bool printerCalled = false;
// Stands in for the platform printer, so the test can tell it was called and what it printed.
bool fakePrinter()
{
    printerCalled = true;
    printf("Number of platforms: 0\n");
    return true;
}

} // namespace


TEST(EntryAction, DetectTable)
{
    struct Case { std::vector<std::string> args; EntryAction::Kind kind; };
    // When several actions are present, help beats version, version beats topology export, and
    // export beats platform listing, whatever their order. Only whole-argument matches count,
    // though "--help=1" and "--versions" are accepted.
    const Case cases[] = {
        { { "corvex" },                                          EntryAction::None },
        { { "corvex", "-o", "pool:1" },                          EntryAction::None },
        { { "corvex", "-h" },                                    EntryAction::Usage },
        { { "corvex", "-h", "--version" },                       EntryAction::Usage },
        { { "corvex", "--version", "--help" },                   EntryAction::Usage },
        { { "corvex", "--help=1" },                              EntryAction::Usage },
        { { "corvex", "-V" },                                    EntryAction::Version },
        { { "corvex", "--versions" },                            EntryAction::Version },
        { { "corvex", "--export-topology", "--version" },        EntryAction::Version },
        { { "corvex", "-hV" },                                   EntryAction::None },
        { { "corvex", "--helpx" },                               EntryAction::None },
        { { "corvex", "--print-platforms", "--export-topology" }, EntryAction::ExportTopology },
        { { "corvex", "--print-platforms" },                     EntryAction::PrintPlatforms },
        { { "corvex", "-c", "--help" },                          EntryAction::Usage },   // even as an option's value
    };

    // Each case is copied because makeProcess needs mutable strings to point argv at.
    for (auto c : cases) {
        std::vector<char *> argv;
        const ProcessInfo process = makeProcess(c.args, argv);
        EXPECT_EQ(EntryAction::detect(process), c.kind) << c.args.back();
    }
}


TEST(EntryAction, HelpLayout)
{
    std::vector<std::string> args = { "corvex", "--help" };
    std::vector<char *> argv;
    const ProcessInfo process = makeProcess(args, argv);

    int code = -1;
    const std::string out = captureStdout([&] { code = EntryAction::run(process, EntryAction::Usage); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, EntryAction::usage() + "\n");

    // 105 lines, the last one empty: the text ends with "\n" and one more is printed.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    std::vector<std::string> all = lines(out);
    // 2 header lines, 8 section titles, 7 blank separators, 87 option lines and 1 final blank make
    // 105.
    ASSERT_EQ(all.size(), 105u);
    EXPECT_EQ(all.back(), "");

    EXPECT_EQ(all[0], "Usage: corvex [OPTIONS]");
    EXPECT_EQ(all[1], "");

    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        { "Network:", { "-o, --url=URL", "-a, --algo=ALGO", "--coin=COIN", "-u, --user=USERNAME",
                        "-p, --pass=PASSWORD", "-O, --userpass=U:P", "-x, --proxy=HOST:PORT", "-k, --keepalive",
                        "--nicehash", "--rig-id=ID", "--tls", "--tls-fingerprint=HEX", "--dns-ipv6", "--dns-ttl=N",
                        "--daemon", "--daemon-zmq-port", "--daemon-poll-interval=N", "--daemon-job-timeout=N",
                        "--self-select=URL", "--submit-to-origin", "--spend-secret-key=KEY", "-r, --retries=N", "-R, --retry-pause=N",
                        "--user-agent", "--donate-level=N", "--donate-over-proxy=N" } },
        { "CPU backend:", { "--no-cpu", "-t, --threads=N", "--cpu-affinity=N", "-v, --av=N", "--cpu-priority=N",
                            "--cpu-max-threads-hint=N", "--cpu-memory-pool=N", "--cpu-no-yield", "--no-huge-pages",
                            "--huge-pages-jit", "--asm=ASM", "--randomx-init=N", "--randomx-no-numa",
                            "--randomx-mode=MODE", "--randomx-1gb-pages", "--randomx-wrmsr=N", "--randomx-no-rdmsr",
                            "--randomx-cache-qos" } },
        { "OpenCL backend:", { "--opencl", "--opencl-devices=N", "--opencl-platform=N", "--opencl-loader=PATH",
                               "--opencl-no-cache", "--print-platforms" } },
        { "CUDA backend:", { "--cuda", "--cuda-loader=PATH", "--cuda-devices=N", "--cuda-bfactor-hint=N",
                             "--cuda-bsleep-hint=N" } },
        { "API:", { "--api-worker-id=ID", "--api-id=ID", "--http-host=HOST", "--http-port=N",
                    "--http-access-token=T", "--http-no-restricted" } },
        { "TLS:", { "--tls-gen=HOSTNAME", "--tls-cert=FILE", "--tls-cert-key=FILE", "--tls-dhparam=FILE",
                    "--tls-protocols=N", "--tls-ciphers=S", "--tls-ciphersuites=S" } },
        { "Logging:", { "-S, --syslog", "-l, --log-file=FILE", "--print-time=N", "--no-color", "--verbose" } },
        { "Misc:", { "-c, --config=FILE", "-B, --background", "-V, --version", "-h, --help", "--dry-run",
                     "--export-topology", "--pause-on-battery", "--pause-on-active=N", "--stress", "--bench=N",
                     "--submit", "--verify=ID", "--seed=SEED", "--hash=HASH" } },
    };

    size_t at = 2;
    size_t optionLines = 0;
    for (size_t s = 0; s < expected.size(); ++s) {
        if (s > 0) {
            ASSERT_LT(at, all.size());
            EXPECT_EQ(all[at++], "") << expected[s].first;
        }
        ASSERT_LT(at, all.size());
        EXPECT_EQ(all[at++], expected[s].first);

        for (const std::string &option : expected[s].second) {
            // Keeps option lines from running into the final blank line.
            ASSERT_LT(at, all.size() - 1);
            const std::string &line = all[at++];
            ++optionLines;
            // Options with only a long form are indented six spaces, so their long names line up
            // with those after "-x, ".
            const std::string prefix = option[1] == '-' ? "      " + option : "  " + option;
            EXPECT_EQ(line.substr(0, prefix.size()), prefix);
            // Padded to 32 columns, the description starts in column 33.
            ASSERT_GT(line.size(), 33u) << option;
            EXPECT_EQ(line.find_first_not_of(' ', prefix.size()), 32u) << option;
        }
    }
    EXPECT_EQ(at, all.size() - 1);
    // The section sizes 26, 18, 6, 5, 6, 7, 5 and 14 sum to 87.
    EXPECT_EQ(optionLines, 87u);
}


TEST(EntryAction, HelpDescriptionsCarryTheirValues)
{
    const std::string &text = EntryAction::usage();
    struct Case { const char *option; const char *carries; };
    const Case cases[] = {
        { "--dns-ttl=N", "30" },
        { "--daemon-poll-interval=N", "1000" },
        { "--daemon-job-timeout=N", "15000" },
        { "--retries=N", "(default: 5)" },
        { "--donate-level=N", "1% (1 minute in 100 minutes)" },
        { "--cpu-affinity=N", "0x3" },
        { "--randomx-mode=MODE", "auto, fast" },
        { "--randomx-1gb-pages", "Linux only" },
        { "--opencl-loader=PATH", "OpenCL.dll or libOpenCL.so" },
        { "--cuda-loader=PATH", "corvex-cuda.dll or libcorvex-cuda.so" },
        { "--cuda-bfactor-hint=N", "0-12" },
        { "--http-host=HOST", "127.0.0.1" },
        { "--tls-protocols=N", "\"TLSv1 TLSv1.1 TLSv1.2 TLSv1.3\"" },
        { "--bench=N", "250K, 500K or 1M to 10M" },
        { "--log-file=FILE", "output redirected to a file stays empty" },
        { "--nicehash", "NiceHash" },
        { "--algo=ALGO", "https://" },
    };

    for (const auto &c : cases) {
        // The trailing space stops an option from matching a longer option that begins with the
        // same text. The line then runs to the next newline.
        const size_t start = text.find(std::string(c.option) + " ");
        ASSERT_NE(start, std::string::npos) << c.option;
        const std::string line = text.substr(start, text.find('\n', start) - start);
        EXPECT_NE(line.find(c.carries), std::string::npos) << line;
    }
}


TEST(EntryAction, VersionBanner)
{
    std::vector<std::string> args = { "corvex", "--versions" };
    std::vector<char *> argv;
    const ProcessInfo process = makeProcess(args, argv);

    int code = -1;
    const std::string out = captureStdout([&] { code = EntryAction::run(process, EntryAction::Version); });
    EXPECT_EQ(code, 0);

    // The whole output must match, from the version line through the feature list and the three
    // library versions.
    const std::regex banner("Corvex \\d+\\.\\d+\\.\\d+\n"
                            " built on [A-Z][a-z]{2} [ 0-9]\\d \\d{4} with (GCC|Clang) \\d+\\.\\d+\\.\\d+\n"
                            " features: api http hwloc tls opencl cuda\n"
                            "\n"
                            "libuv/\\d+\\.\\d+\\.\\d+\n"
                            "OpenSSL/.{5}\n"
                            "hwloc/2\\.9\\.0\n");
    EXPECT_TRUE(std::regex_match(out, banner)) << out;
}


TEST(EntryAction, ExportTopologyWritesNextToTheProgram)
{
    std::vector<std::string> args = { "corvex", "--export-topology" };
    std::vector<char *> argv;
    const ProcessInfo process = makeProcess(args, argv);

    const String path = ProcessInfo::location(ProcessInfo::ExeDir, "topology.xml");
    // The old file is removed first, so the XML read below must come from this run.
    unlink(path.data());

    int code = -1;
    const std::string out = captureStdout([&] { code = EntryAction::run(process, EntryAction::ExportTopology); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "hwloc topology successfully exported to \"" + std::string(path.data()) + "\"\n");

    std::ifstream in(path.data());
    std::string xml((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(xml.find("<topology"), std::string::npos);
    unlink(path.data());
}


TEST(EntryAction, PlatformListAndUnknownKind)
{
    std::vector<std::string> args = { "corvex", "--print-platforms" };
    std::vector<char *> argv;
    const ProcessInfo process = makeProcess(args, argv);

    // No OpenCL library to list from: nothing printed, still success.
    EntryAction::setPlatformPrinter(nullptr);
    int code = -1;
    EXPECT_EQ(captureStdout([&] { code = EntryAction::run(process, EntryAction::PrintPlatforms); }), "");
    EXPECT_EQ(code, 0);

    EntryAction::setPlatformPrinter(fakePrinter);
    EXPECT_EQ(captureStdout([&] { code = EntryAction::run(process, EntryAction::PrintPlatforms); }),
              "Number of platforms: 0\n");
    EXPECT_TRUE(printerCalled);
    EXPECT_EQ(code, 0);
    // The printer is reset so later tests see the default.
    EntryAction::setPlatformPrinter(nullptr);

    // Both None and an out-of-range kind make run return 1.
    EXPECT_EQ(EntryAction::run(process, EntryAction::None), 1);
    EXPECT_EQ(EntryAction::run(process, static_cast<EntryAction::Kind>(9)), 1);
}

