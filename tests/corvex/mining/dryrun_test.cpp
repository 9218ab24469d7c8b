// The real corvex with --dry-run: every value, option, port or unknown key it
// cannot use as written is named in a line of its own (the file or option, the
// key, the value, what is expected, what is used instead), the run ends "not OK" with
// exit code 2; a good configuration still ends "config OK" with 0. And what
// becomes of the console when standard output is not a terminal or a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MinerProcess.h"

// posix_spawn is given this process's environment, so the child sees the HOME set by Home.
extern char **environ;

using namespace corvex::test;
using std::chrono::seconds;

namespace {

// A private home (no default configuration file) that is removed again.
class Home
{
public:
    // mkdtemp fills in the X's in place. Setting HOME to the new folder means the miner and any
    // later child find no default configuration file there.
    Home()
    {
        char dir[] = "/tmp/corvex-dryrun-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        setenv("HOME", dir, 1);
    }

    // Only the files made through write() are unlinked before the folder itself is removed.
    ~Home()
    {
        for (const std::string &file : m_files) {
            unlink(file.c_str());
        }
        rmdir(m_dir.c_str());
    }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned and used.
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path) << text;
        m_files.push_back(path);
        return path;
    }

    const std::string &dir() const { return m_dir; }

private:
    std::string m_dir;
    std::vector<std::string> m_files;
};


struct DryRun
{
    int code;
    // Holds only the "config" lines, with their prefix cut off. The lines of other tags are
    // skipped.
    std::vector<std::string> config;   // the config lines after the time stamp
};

// corvex with the arguments, then --dry-run --no-color (after any file), in
// the home folder.
DryRun dryRun(const Home &home, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = { corvexPath() };
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), { "--dry-run", "--no-color" });
    MinerProcess miner(argv, home.dir());
    // The exit code after at most 30 s. In the benchmark tests, wait gives -1 for a process still
    // running.
    DryRun run{ miner.wait(seconds(30)), {} };
    for (const std::string &line : miner.lines()) {
        // A line qualifies only if it starts with "[" and the last "] " at or before index 26
        // closes its time stamp, followed by the ten characters " config   ". For example, with "]
        // " at index 24, the text compared runs from index 26, and the message starts at index 36.
        const size_t stamp = line.rfind("] ", 26);
        if (line.rfind("[", 0) == 0 && stamp != std::string::npos && line.compare(stamp + 2, 10, " config   ") == 0) {
            run.config.push_back(line.substr(stamp + 12));
        }
    }
    return run;
}


// Reads the whole file as one string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}


// Runs corvex with standard output and error going to the given paths;
// its exit code.
int runRedirected(const std::vector<std::string> &args, const std::string &out, const std::string &err,
                  const std::string &dir)
{
    std::vector<std::string> all = { corvexPath() };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits the current folder, so the test changes into dir just for the spawn and
    // changes back right after.
    const std::string cwd = get_current_dir_name();
    EXPECT_EQ(chdir(dir.c_str()), 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn gives -1. Otherwise the result is the exit code waited for up to 30 s.
    if (rc != 0) {
        return -1;
    }
    return waitExit(pid, seconds(30));
}

} // namespace


TEST(CorvexDryRun, NamesEveryValueItCannotUse)
{
    Home home;
    const std::string pool = R"({"url": "127.0.0.1:3333", "user": "W"})";
    struct Case
    {
        // A case with JSON gets its own numbered file, passed with -c ahead of the case's
        // arguments. "FILE" in the expected lines stands for that file's path.
        std::string json;   // the configuration file, or empty for the command line alone
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { R"({"pools": [)" + pool + R"(], "cpu": {"enabled": "yes"}})", {},
          { "\"cpu\" \"enabled\" in \"FILE\" is \"yes\", expected true or false; true is used" } },
        { R"({"pools": [)" + pool + R"(], "randomx": {"mode": "turbo"}})", {},
          { "\"randomx\" \"mode\" in \"FILE\" is \"turbo\", expected auto, fast or light (or 0, 1 or 2); auto is used" } },
        { R"({"pools": [)" + pool + R"(], "randomx": {"init": "many"}})", {},
          { "\"randomx\" \"init\" in \"FILE\" is \"many\", expected a number of threads (0 or less: automatic); -1 "
            "(automatic) is used" } },
        { R"({"pools": [)" + pool + R"(], "cpu": {"max-threads-hint": "lots"}})", {},
          { "\"cpu\" \"max-threads-hint\" in \"FILE\" is \"lots\", expected a percentage of the logical processors; 100 "
            "is used" } },
        { R"({"pools": [)" + pool + R"(], "cpu": {"priority": 9}})", {},
          { "\"cpu\" \"priority\" in \"FILE\" is 9, expected 0 (idle) to 5 (highest), or -1 to leave it; -1 is used: "
            "the priority is left alone" } },
        { R"({"pools": [)" + pool + R"(], "http": {"enabled": true, "port": "eighty"}})", {},
          { "\"http\" \"port\" in \"FILE\" is \"eighty\", expected 0 to 65535 (0: a free port the system picks); the "
            "HTTP API is not started" } },
        { R"({"pools": [)" + pool + R"(], "http": {"enabled": true, "port": 99999}})", {},
          { "\"http\" \"port\" in \"FILE\" is 99999, expected 0 to 65535 (0: a free port the system picks); the HTTP "
            "API is not started" } },
        { R"({"pools": [{"url": "127.0.0.1:3333", "algo": 5}]})", {},
          { "pool 1 in \"FILE\": \"algo\" is 5, expected a known algorithm, such as rx/0; the algorithm the pool names "
            "will be used" } },
        { R"({"pools": [{"url": "127.0.0.1:3333", "keepalive": "yes"}]})", {},
          { "pool 1 in \"FILE\": \"keepalive\" is \"yes\", expected true, false or a number of seconds; off is used" } },
        { R"({"pools": [{"url": "127.0.0.1:3333", "tls": "yes"}, )" + pool + "]}", {},
          { "pool 1 in \"FILE\": \"tls\" is \"yes\", expected true or false; it is left out" } },
        { R"({"pools": [{"url": "127.0.0.1:99999"}, )" + pool + "]}", {},
          { "pool 1 in \"FILE\": \"url\" \"127.0.0.1:99999\": port 99999 is out of range, expected 1 to 65535; it is "
            "left out" } },
        { R"({"pools": [{"url": "127.0.0.1:3333/"}, {"url": "127.0.0.1:1:2"}, )" + pool + "]}", {},
          { "pool 1 in \"FILE\": \"url\" \"127.0.0.1:3333/\": the port is \"3333/\", expected digits alone from 1 to "
            "65535; it is left out",
            "pool 2 in \"FILE\": \"url\" \"127.0.0.1:1:2\": the port is \"1:2\", expected digits alone from 1 to 65535; "
            "it is left out" } },
        { R"({"pools": [)" + pool + R"(], "print-time": "5", "dns": {"ttl": "30"}, "donate-level": 0,
              "opencl": {"devices-hint": "gpu0"}, "cuda": {"bfactor-hint": 99}})",
          {},
          { "\"print-time\" in \"FILE\" is \"5\", expected 0 to 3600 seconds; 60 is used",
            "\"donate-level\" in \"FILE\" is 0, expected 1 to 99; 1 is used",
            "\"dns\" \"ttl\" in \"FILE\" is \"30\", expected a number of seconds; 30 is used",
            "\"opencl\" \"devices-hint\" in \"FILE\" is \"gpu0\", expected device numbers separated by commas; every "
            "device is used",
            "\"cuda\" \"bfactor-hint\" in \"FILE\" is 99, expected 0 to 12; 12 is used" } },
        // A misspelt key is no key: the pool would connect in the clear, the dataset mode and the CPU stay as
        // they are.
        { R"({"pools": [{"url": "127.0.0.1:3333", "tsl": true}], "randomx": {"mod": "light"}, "cpu": {"turbo": true}})",
          {},
          { "\"cpu\" in \"FILE\": unknown key \"turbo\"; it is not used",
            "\"randomx\" in \"FILE\": unknown key \"mod\", did you mean \"mode\"? it is not used",
            "pool 1 in \"FILE\": unknown key \"tsl\", did you mean \"tls\"? it is not used" } },
        // Ports and numbers given as options are named by the option, as given.
        { "", { "-o", "127.0.0.1:3333", "--http-port=99999" },
          { "--http-port is 99999, expected 0 to 65535 (0: a free port the system picks); the HTTP API is not "
            "started" } },
        { "", { "-o", "127.0.0.1:3333", "--http-port=80x", "--cpu-priority=-5" },
          { "--http-port is \"80x\", expected 0 to 65535 (0: a free port the system picks); the HTTP API is not "
            "started",
            "--cpu-priority is -5, expected 0 (idle) to 5 (highest), or -1 to leave it; -1 is used: the priority is "
            "left alone" } },
        { "", { "-o", "127.0.0.1:1:2", "-o", "127.0.0.1:3333" },
          { "-o/--url \"127.0.0.1:1:2\" has no host or no usable port; the next -o/--url \"127.0.0.1:3333\" takes its "
            "place" } },
        { "", { "-o", "127.0.0.1:3333", "--daemon", "--daemon-zmq-port=99999", "-o", "127.0.0.1:3334" },
          { "pool 1 on the command line: --daemon-zmq-port is 99999, expected a port from 1 to 65535, or -1 for none; "
            "it is left out" } },
        { "", { "-o", "127.0.0.1:3333", "-x", "127.0.0.1:99999", "-o", "127.0.0.1:3334" },
          { "pool 1 on the command line: -x/--proxy is \"127.0.0.1:99999\", expected a proxy address "
            "[socks5://]host:port, or a local port from 1 to 65535; it is left out" } },
    };

    // Each case gets its own file name, bad0.json, bad1.json and so on.
    int n = 0;
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        std::string file;
        if (!c.json.empty()) {
            file = home.write("bad" + std::to_string(n++) + ".json", c.json);
            args.insert(args.begin(), { "-c", file });
        }
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            const size_t at = line.find("FILE");
            if (at != std::string::npos) {
                line.replace(at, 4, file);
            }
            expected.push_back(line);
        }
        // Every run must end with a count of the lines above. For example, one line gives "not OK:
        // 1 problem above", and the misspelt-key case with three gives "not OK: 3 problems above".
        expected.push_back("not OK: " + std::to_string(c.lines.size()) + (c.lines.size() == 1 ? " problem" : " problems") +
                           " above");

        const DryRun run = dryRun(home, args);
        // A run with problems must exit with code 2. A failure shows the JSON and the last
        // argument to identify the case.
        EXPECT_EQ(run.code, 2) << c.json << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(run.config, expected) << c.json << (c.args.empty() ? "" : c.args.back());
    }
}


TEST(CorvexDryRun, GoodConfigurationsAreOk)
{
    Home home;
    // The file uses comments, a trailing comma, nulls, an upper-case mode and a pool entry for
    // each kind. All of it must pass.
    const std::string full = home.write("good.json", R"({
        // comments and a trailing comma are fine
        "pools": [{"url": "stratum+ssl://127.0.0.1:443", "user": "W", "pass": "x", "algo": "rx/0", "coin": "XMR",
                   "keepalive": 30, "tls": true, "tls-fingerprint": null, "socks5": 9050, "enabled": true},
                  {"url": "127.0.0.1:18081", "daemon": true, "daemon-zmq-port": 18083, "daemon-poll-interval": 500},
                  {"url": "[::1]:3333", "self-select": "127.0.0.1:18081", "submit-to-origin": true}],
        "cpu": {"enabled": true, "huge-pages": true, "hw-aes": null, "priority": 2, "memory-pool": false, "yield": true,
                "max-threads-hint": 50, "rx": [0, 1], "cn/0": false, "rx/wow": "rx"},
        "randomx": {"init": -1, "mode": "LIGHT", "numa": [0], "1gb-pages": false, "wrmsr": false},
        "http": {"enabled": false, "host": "127.0.0.1", "port": 0, "access-token": null, "restricted": true},
        "tls": {"enabled": false, "protocols": "TLSv1.2 TLSv1.3"}, "dns": {"ipv6": false, "ttl": 30},
        "api": {"id": null, "worker-id": "w"}, "print-time": 60, "donate-level": 1, "retries": 5, "retry-pause": 5,
        "colors": true, "verbose": 0, "title": true, "log-file": null, "pause-on-active": false, "watch": false,
    })");

    const std::vector<std::vector<std::string>> runs = {
        { "-c", full },
        // The desktop application's command line.
        { "-o", "127.0.0.1:3333", "-a", "rx", "-p", "x", "-u", "XMR:addr.w#r", "--keepalive", "--print-time=5",
          "--cpu-max-threads-hint=50" },
        { "-o", "127.0.0.1:65535", "--http-port=0", "--http-port=65535", "--daemon-zmq-port=-1" },
    };
    for (const auto &args : runs) {
        const DryRun run = dryRun(home, args);
        // A good configuration must give exit code 0 and exactly one config line, "OK".
        EXPECT_EQ(run.code, 0) << args.back();
        EXPECT_EQ(run.config, std::vector<std::string>{ "OK" }) << args.back();
    }
}


// Standard output on a regular file: the console writes nothing there and
// says so once on standard error; only the lines logged before the console
// opens reach the file. On the null device nothing is said.
TEST(CorvexDryRun, ConsoleOnARegularFileSaysSoOnce)
{
    Home home;
    // Created empty through write(), so that Home removes both files afterwards.
    const std::string out = home.write("out.txt", "");
    const std::string err = home.write("err.txt", "");

    // With standard output on a regular file, nothing at all reaches it, and the notice appears
    // exactly once on standard error.
    EXPECT_EQ(runRedirected({ "--dry-run", "--no-color", "-o", "127.0.0.1:3333" }, out, err, home.dir()), 0);
    EXPECT_EQ(readFile(out), "");
    EXPECT_EQ(readFile(err), "the console writes only to a terminal or a pipe; use --log-file=FILE\n");

    // The check's lines come before the console.
    EXPECT_EQ(runRedirected({ "--dry-run", "--no-color", "-o", "127.0.0.1:1:2", "-o", "127.0.0.1:3333" }, out, err,
                            home.dir()),
              2);
    // The one problem line is logged before the console opens, so it is the file's single line,
    // even though the exit code is 2.
    const std::string written = readFile(out);
    EXPECT_NE(written.find(" config   -o/--url \"127.0.0.1:1:2\" has no host or no usable port"), std::string::npos)
        << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_EQ(readFile(err), "the console writes only to a terminal or a pipe; use --log-file=FILE\n");

    // On /dev/null the notice is not given. The truncated error file stays empty.
    EXPECT_EQ(runRedirected({ "--dry-run", "--no-color", "-o", "127.0.0.1:3333" }, "/dev/null", err, home.dir()), 0);
    EXPECT_EQ(readFile(err), "");
}
