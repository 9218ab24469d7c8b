// Start-up helpers and the page functions that need no window.
#include "quarrow/app.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarrow/hub.h"
#include "quarrow/ipc.h"
#include "quarrow/rig.h"
#include "quarrow/validate.h"
#include "quarrow/procs_support.h"

namespace fs = std::filesystem;
using namespace quarrow;

namespace {

// appPort gives 47271 normally and 47272 when its argument is true. envSwitch is on only for the
// exact text "1": "true", "yes", "0", the empty string and " 1" with a leading blank are all off.
TEST(App, PortsAndSwitches) {
    EXPECT_EQ(appPort(false), 47271);
    EXPECT_EQ(appPort(true), 47272);
    // setenv with overwrite 1 replaces the previous pass's value, so each case reads only its own
    // text.
    for (auto [value, on] : {std::pair<const char*, bool>{"1", true}, {"true", false}, {"yes", false}, {"0", false},
                             {"", false}, {" 1", false}}) {
        ::setenv("QDX_TEST_SWITCH", value, 1);
        EXPECT_EQ(envSwitch("QDX_TEST_SWITCH"), on) << value;
    }
    ::unsetenv("QDX_TEST_SWITCH");
    // A variable that is not set at all reads as off, like the empty one.
    EXPECT_FALSE(envSwitch("QDX_TEST_SWITCH"));
}

// buildStamp returns the bare version when the path is empty or names no file. For an existing
// file it appends "-" and the file's modification time in whole seconds, as stat reports it, for
// example "2.2.7-1700000000".
TEST(App, VersionStampAndPageAddress) {
    EXPECT_EQ(buildStamp(""), "2.2.7");
    EXPECT_EQ(buildStamp("/nonexistent/quarrow"), "2.2.7");
    fs::path f = fs::temp_directory_path() / ("qdx-stamp-" + std::to_string(::getpid()));
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // final time before stat reads it.
    std::ofstream(f) << "x";
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(buildStamp(f.string()), "2.2.7-" + std::to_string(st.st_mtime));
    fs::remove(f);

    // queryEscape leaves letters, digits, '.' and '-' as they are. A blank becomes '+', and each
    // other byte becomes %XX in upper case. So 'é', two UTF-8 bytes, becomes %C3%A9.
    EXPECT_EQ(queryEscape("2.2.7-1700000000"), "2.2.7-1700000000");
    EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    // The escaped stamp goes after "?v=" on the loopback address with the given port.
    EXPECT_EQ(pageAddress(47271, "2.2.7 x"), "http://127.0.0.1:47271/?v=2.2.7+x");
}

// enterResourcesDir looks at "Resources" beside the executable's parent folder. It switches the
// working directory there only when that folder holds "dist", and it returns the working directory
// it leaves in force.
TEST(App, ResourcesFolderOnlyWithItsPage) {
    fs::path root = fs::temp_directory_path() / ("qdx-bundle-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "Resources");
    const std::string before = fs::current_path().string();

    // No "dist": the working directory stays.
    EXPECT_EQ(enterResourcesDir((root / "bin" / "quarrow").string()), before);
    fs::create_directories(root / "Resources" / "dist");
    // The result is in canonical form, so the expected path is canonicalised as well; a temporary
    // folder reached through a symbolic link would otherwise differ.
    EXPECT_EQ(enterResourcesDir((root / "bin" / "quarrow").string()), fs::canonical(root / "Resources").string());
    // The call changes the whole process's working directory, so each success is undone before the
    // next step and before the folder is removed.
    fs::current_path(before);
    // A relative executable path is taken against the working directory.
    fs::current_path(root);
    EXPECT_EQ(enterResourcesDir("./bin/quarrow"), fs::canonical(root / "Resources").string());
    fs::current_path(before);
    // An empty executable path finds no folder and leaves the directory unchanged.
    EXPECT_EQ(enterResourcesDir(""), before);
    fs::remove_all(root);
}

// Each piece is looked for anywhere in the page; their order is not checked.
TEST(App, AlreadyOpenPage) {
    std::string page = alreadyOpenPage();
    for (const char* part : {"<title>Quarrow</title>", "Quarrow Is Already Open",
                             "Only one copy can run at a time. Switch to the Quarrow window that is already open, or "
                             "quit it and open this one again.",
                             "#f5f3ee", "#1c1d21", "#101217", "#eceef2", "max-width: 300px", "padding: 24px",
                             "15px/1.5"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
}

// applicationOptions returns -1, printing nothing, when no arguments are given. It returns 0 after
// printing help or the version, and 2 with the same two-line message on standard error for an
// unknown argument, including any argument that follows --version.
TEST(App, OptionsHelpVersionAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // the start of what goes to standard output
        const char* err;
    };
    const Case cases[] = {
        {{}, -1, "", ""},
        {{"--version"}, 0, "quarrow 2.2.7\n", ""},
        {{"-V"}, 0, "quarrow 2.2.7\n", ""},
        {{"--help"}, 0, "Usage: quarrow [--help | --version]\n", ""},
        {{"-h"}, 0, "Usage: quarrow [--help | --version]\n", ""},
        {{"--start"}, 2, "", "quarrow: unknown argument '--start'\nTry 'quarrow --help' for the options.\n"},
        {{"--version", "x"}, 2, "", "quarrow: unknown argument 'x'\nTry 'quarrow --help' for the options.\n"},
        {{"--qdx-leash"}, 2, "", "quarrow: unknown argument '--qdx-leash'\nTry 'quarrow --help' for the options.\n"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(applicationOptions(c.args, out, err), c.status) << name;
        // rfind at position 0 tests that out starts with c.out. Where c.out is empty this holds
        // whatever was printed.
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << name << ": " << out;
        EXPECT_EQ(err, c.err) << name;
    }
    std::string out, err;
    applicationOptions({"--help"}, out, err);
    // The help text names both ports and the two environment switches.
    for (const char* part : {"http://127.0.0.1:47271/", "47272 in self-test mode", "-V, --version", "QDX_SELFTEST=1",
                             "QDX_DEBUG=1"})
        EXPECT_NE(out.find(part), std::string::npos) << part;
}

// The program itself, without a display: it prints and ends at once, so it
// never takes the port or starts serving the page.
TEST(App, HelpAndVersionEndTheProgram) {
    // The test needs the built program and is skipped when it is absent.
    if (!quarrow_test::haveLeashExe()) GTEST_SKIP() << "no program at " << quarrow_test::leashExe();
    struct Run {
        int status = -1;
        std::string out, err;
    };
    // Status stays -1 unless the child exited normally and both of its outputs reached their end,
    // so a killed or timed-out run never passes a status check.
    auto run = [](const char* arg) {
        Run r;
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return r;
        pid_t pid = ::fork();
        // In the child, the pipes' write ends replace standard output and error. The display
        // variables are cleared so that no window can open, and 127 is the exit code if exec
        // fails.
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            const std::string exe = quarrow_test::leashExe();
            ::execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // Both outputs until they close, or 10 s.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* into[2] = {&r.out, &r.err};
        int open = 2;
        while (open > 0 && std::chrono::steady_clock::now() < until) {
            // A 100 ms timeout brings the loop back to the deadline check; timeouts and poll
            // errors simply loop again.
            if (::poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP is accepted so that a closed pipe is read once more, returns 0 and is
                // counted as closed.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                // A read of 0, the end, or an error closes that side; fd -1 then makes poll and
                // this loop skip it.
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    into[i]->append(buf, static_cast<size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        // The child gets up to 5 s to exit after both outputs close. If output was still open at
        // the deadline, it gets no wait and is killed at once.
        if (!quarrow_test::waitGone(pid, std::chrono::milliseconds(open > 0 ? 0 : 5000))) ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // waitpid has reaped the child in either case, so no zombie is left behind.
        if (WIFEXITED(st) && open == 0) r.status = WEXITSTATUS(st);
        // Read ends still open after a timeout are closed here.
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
        return r;
    };
    Run version = run("--version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "quarrow 2.2.7\n");
    Run help = run("--help");
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: quarrow [--help | --version]\n", 0), 0u) << help.out;
    Run bad = run("--start");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "quarrow: unknown argument '--start'\nTry 'quarrow --help' for the options.\n");
}

// infoJson writes appVersion first and then the fields in a fixed order, escaping quotes. Fields
// not set here appear as false.
TEST(PageFunctions, InfoMembersInOrder) {
    Info info;
    info.OS = "linux";
    info.Arch = "amd64";
    info.CPU = "Test \"CPU\"";
    info.Cores = 10;
    info.PerfCores = 8;
    info.EffCores = 2;
    info.CoreKinds = "PPPPPPPPEE";
    info.MemoryGB = 16;
    info.GPUMiner = true;
    EXPECT_EQ(infoJson(info),
              "{\"appVersion\":\"2.2.7\",\"os\":\"linux\",\"arch\":\"amd64\",\"cpu\":\"Test \\\"CPU\\\"\","
              "\"cores\":10,\"perfCores\":8,\"effCores\":2,\"coreKinds\":\"PPPPPPPPEE\",\"memoryGB\":16,"
              "\"hasBattery\":false,\"cpuMiner\":false,\"gpuMiner\":true,\"translated\":false,\"selfTest\":false}");

    // systemInfo(true) marks self-test mode, and CoreKinds holds one letter per core.
    Info real = systemInfo(true);
    EXPECT_GT(real.Cores, 0);
    EXPECT_LE(real.PerfCores, real.Cores);
    EXPECT_EQ(real.CoreKinds.size(), static_cast<size_t>(real.Cores));
    EXPECT_TRUE(real.SelfTest);
    EXPECT_EQ(real.OS, "linux");
    // parse with exceptions off returns a discarded value on malformed text instead of throwing.
    EXPECT_FALSE(nlohmann::json::parse(infoJson(real), nullptr, false).is_discarded());
}

// The records as the stream writes them: "t" first, members in their fixed order, text escaped.
TEST(PageFunctions, StatusIsTheStreamsFirstTwoRecords) {
    // A default Health reports "unknown" power and thermal state with battery -1. A default State
    // has empty text, an empty list and zeros.
    EXPECT_EQ(statusJson(Health{}, State{}),
              R"({"health":{"t":"health","power":"unknown","battery":-1,"thermal":"unknown","lowPower":false},)"
              R"("state":{"t":"state","mining":false,"paused":"","running":[],"since":0,"miner":"","threads":0,)"
              R"("error":""}})");

    Health h;
    h.power = "battery";
    h.battery = 42;
    h.thermal = "fair";
    h.lowPower = true;
    State s;
    s.mining = true;
    s.paused = "thermal";
    s.running = {"cpu", "gpu"};
    s.since = 1765800000123;
    s.miner = "BOTH";
    s.threads = 4;
    s.error = "pool <down> & out";
    EXPECT_EQ(statusJson(h, s),
              R"({"health":{"t":"health","power":"battery","battery":42,"thermal":"fair","lowPower":true},)"
              R"("state":{"t":"state","mining":true,"paused":"thermal","running":["cpu","gpu"],)"
              R"("since":1765800000123,"miner":"BOTH","threads":4,"error":"pool \u003cdown\u003e \u0026 out"}})");
}

// callQdxStart expects a JSON array whose first element is the settings as a JSON string. A
// malformed string, a number given as text ("4") and an empty array all yield kSettingsUnreadable.
// Settings that parse but name no coin get their own message.
TEST(PageFunctions, StartAndOpenSentences) {
    Hub hub;
    RigEnv env;
    env.baseDir = "/nonexistent";
    Rig rig(hub, buildCommands, [] { return Health{}; }, env);
    EXPECT_EQ(callQdxStart(rig, "[\"not json\"]").text, kSettingsUnreadable);
    EXPECT_EQ(callQdxStart(rig, "[\"{\\\"threads\\\":\\\"4\\\"}\"]").text, kSettingsUnreadable);
    EXPECT_EQ(callQdxStart(rig, "[]").text, kSettingsUnreadable);
    PageResult empty = callQdxStart(rig, "[\"{}\"]");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.text, "Pick a coin first, then press Start.");

    // The opener given here always reports success, so each refusal below comes from
    // callQdxOpenURL's own check. The link with blanks around it is accepted, while a non-web
    // scheme and an empty array are refused.
    auto never = [](const std::string&) { return true; };
    EXPECT_TRUE(callQdxOpenURL("[\" https://example.com \"]", never).ok);
    PageResult ftp = callQdxOpenURL("[\"ftp://example.com\"]", never);
    EXPECT_FALSE(ftp.ok);
    EXPECT_EQ(ftp.text, "That link could not be opened because it is not a web address.");
    EXPECT_FALSE(callQdxOpenURL("[]", never).ok);
}

}  // namespace
