#include "quarrow/app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "quarrow/buildtimes.h"
#include "quarrow/diag.h"
#include "quarrow/hub.h"
#include "quarrow/ipc.h"
#include "quarrow/metrics.h"
#include "quarrow/procs.h"
#include "quarrow/rig.h"
#include "quarrow/server.h"
#include "quarrow/validate.h"
#include "quarrow/window.h"

namespace quarrow {

namespace {

const char* const kLoopback = "127.0.0.1";
const char* const kTitle = "Quarrow";

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t n = ::write(signalPipe[1], &b, 1);
    (void)n;
    errno = saved;
}

bool installSignalPipe() {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        if (::sigaction(s, &sa, nullptr) != 0) return false;
    return true;
}

// The next signal caught; -1 when the pipe failed.
int nextSignal() {
    for (;;) {
        unsigned char b = 0;
        ssize_t n = ::read(signalPipe[0], &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// 128 random bits in hex; empty when the system gives none.
std::string newWindowKey() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            diag(std::string("random: ") + std::strerror(errno) + "; the window's stream has no reserved place");
            return {};
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

std::string currentDir() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The page server, once it serves: the way out lets its streams write the
// run's end first.
std::atomic<HttpServer*> servingStreams{nullptr};
// Open pages are given this long to learn the run's end.
constexpr std::chrono::milliseconds kEndFlush{1000};

// Every way out: the run ends (its end goes to open pages), the miners are
// stopped, then the process ends with status 0. The signal waiter may still
// hold the Rig, so nothing is torn down.
[[noreturn]] void finish(Rig& rig) {
    rig.Shutdown();
    if (HttpServer* server = servingStreams.load()) server->flushStreams(kEndFlush);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

int appPort(bool selfTest) { return selfTest ? 47272 : 47271; }

bool envSwitch(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

std::string buildStamp(const std::string& executable) {
    struct stat st {};
    if (executable.empty() || ::stat(executable.c_str(), &st) != 0) return kAppVersion;
    return std::string(kAppVersion) + "-" + std::to_string(static_cast<long long>(st.st_mtime));
}

std::string queryEscape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string pageAddress(int port, const std::string& stamp) {
    return std::string("http://") + kLoopback + ":" + std::to_string(port) + "/?v=" + queryEscape(stamp);
}

const char* alreadyOpenPage() {
    return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quarrow</title>
<meta name="color-scheme" content="light dark">
<style>
:root { color-scheme: light dark; }
html, body { height: 100%; margin: 0; }
body { display: grid; place-items: center; background: #f5f3ee; color: #1c1d21;
       font: 15px/1.5 system-ui, -apple-system, sans-serif; }
@media (prefers-color-scheme: dark) { body { background: #101217; color: #eceef2; } }
main { max-width: 300px; padding: 24px; }
h1 { font-size: 20px; margin: 0 0 8px; }
p { opacity: .75; margin: 0; }
</style></head>
<body><main><h1>Quarrow Is Already Open</h1>
<p>Only one copy can run at a time. Switch to the Quarrow window that is already open, or quit it and open this one again.</p>
</main></body></html>
)";
}

std::string enterResourcesDir(const std::string& executable) {
    if (!executable.empty()) {
        std::string exe = executable;
        if (exe.rfind("./", 0) == 0) exe = exe.substr(2);
        if (exe[0] != '/') exe = currentDir() + "/" + exe;
        std::string folder = exe.substr(0, exe.rfind('/'));
        std::string resources = folder + "/../Resources";
        if (isDirectory(resources + "/dist")) {
            if (::chdir(resources.c_str()) != 0) diag(std::string("chdir: ") + std::strerror(errno));
        }
    }
    return currentDir();
}

int applicationOptions(const std::vector<std::string>& args, std::string& out, std::string& err) {
    if (args.empty()) return -1;
    const std::string& a = args[0];
    if (args.size() == 1 && (a == "-h" || a == "--help")) {
        out = std::string("Usage: quarrow [--help | --version]\n"
                          "Opens the Quarrow window, in which you mine on this computer through the pool\n"
                          "service with the CPU miner, the GPU miner or both. The window's page is served\n"
                          "on http://127.0.0.1:") +
              std::to_string(appPort(false)) + "/ (" + std::to_string(appPort(true)) +
              " in self-test mode); only one copy runs at a time.\n"
              "\n"
              "  -h, --help     print this help and exit\n"
              "  -V, --version  print the version and exit\n"
              "\n"
              "Environment:\n"
              "  QDX_SELFTEST=1  self-test mode: the CPU miner's offline benchmark instead of mining\n"
              "  QDX_DEBUG=1     the page inspector, and each request logged on standard error\n";
        return 0;
    }
    if (args.size() == 1 && (a == "-V" || a == "--version")) {
        out = std::string("quarrow ") + kAppVersion + "\n";
        return 0;
    }
    const std::string& bad = (a == "-h" || a == "--help" || a == "-V" || a == "--version") ? args[1] : a;
    err = "quarrow: unknown argument '" + bad + "'\nTry 'quarrow --help' for the options.\n";
    return 2;
}

int runApplication(int argc, char** argv) {
    dispatchLeash(argc, argv);
    {
        std::string out, err;
        const int status = applicationOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), out, err);
        if (status >= 0) {
            std::fputs(out.c_str(), stdout);
            std::fputs(err.c_str(), stderr);
            // As for the leash: the web engine's threads run from before main.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }

    ::signal(SIGPIPE, SIG_IGN);
    // Signals reach a waiter thread through a pipe: the web engine starts
    // threads before main with every signal unblocked, so blocking and
    // sigwait cannot catch them reliably.
    if (!installSignalPipe()) diag(std::string("signals: ") + std::strerror(errno));

    const bool selfTest = envSwitch("QDX_SELFTEST");
    const bool debug = envSwitch("QDX_DEBUG");
    const int port = appPort(selfTest);
    const std::string executable = selfExecutable(argc > 0 ? argv[0] : nullptr);
    const std::string base = enterResourcesDir(executable);

    Hub hub;
    RigEnv env;
    env.leashExe = executable;
    env.baseDir = base;  // miners run by absolute path, whatever the working directory becomes
    // The build times' file: read here without blocking; written by a thread
    // of its own that the hub hands the times to and nothing waits for.
    const std::string buildTimes = buildTimesPath();
    if (buildTimes.empty()) {
        diag("build times: neither XDG_DATA_HOME nor HOME is set: they are not kept");
    } else {
        std::string why;
        env.buildTimes.last = readBuildTimes(buildTimes, &why);
        if (!why.empty()) diag("build times: " + buildTimes + ": " + why);
        auto writer = std::make_shared<BuildTimesWriter>(
            buildTimes, [](const std::string& message) { diag("build times: " + message); });
        env.buildTimes.save = [writer](const std::map<std::string, int64_t>& times) { writer->save(times); };
    }
    auto rig = std::make_unique<Rig>(hub, buildCommands, readHealth, env);

    std::string listenError;
    int listenFd = HttpServer::listenLoopback(port, &listenError);

    std::unique_ptr<Window> window = Window::create(debug);
    if (window) {
        window->setTitle(kTitle);
        window->setSize(480, 840, Window::SizeHint::None);
        window->setSize(460, 700, Window::SizeHint::Min);
        window->setupNative(kTitle, [r = rig.get()] { r->Shutdown(); });
    }

    // The signal waiter: SIGUSR1 (self-test only, first one) closes the window;
    // SIGINT, SIGTERM or SIGHUP stop the miners and end the process at once.
    Window* win = window.get();
    Rig* r = rig.get();
    std::thread([selfTest, win, r] {
        bool closeRequested = false;
        for (;;) {
            int sig = nextSignal();
            if (sig < 0) return;
            if (sig == SIGUSR1) {
                if (selfTest && !closeRequested && win) {
                    closeRequested = true;
                    win->post([win] { win->close(); });
                }
                continue;
            }
            finish(*r);
        }
    }).detach();

    if (listenFd < 0) {
        diag("listen: " + listenError);
        if (window) {
            window->setHtml(alreadyOpenPage());
            window->run();
            window.reset();
        }
        finish(*rig);
    }

    // Only the window's web view learns the key, as a session cookie that it
    // keeps in memory: the page's address, which the web view stores on disk
    // (its cache), carries none.
    const std::string key = newWindowKey();
    HttpServer::Options options;
    options.port = port;
    options.debug = debug;
    options.windowKey = key;
    HttpServer server(hub, [r = rig.get()] { return r->Snapshot(); }, options);
    server.start(listenFd, [](const std::string& e) { diag("http: " + e); });
    servingStreams.store(&server);

    const std::string origin = std::string("http://") + kLoopback + ":" + std::to_string(port);
    if (window) {
        window->setTrustedOrigin(origin);
        // The page's own requests then never compete with other clients'.
        if (!key.empty()) window->setPageCookie(HttpServer::kWindowCookie, key);
        registerIPC(*window, *rig, selfTest);
    }

    HealthWatcher health(*rig);
    MetricsWatcher metrics(hub, *rig);

    if (selfTest) rig->selfTest();

    const std::string address = pageAddress(port, buildStamp(executable));
    if (window) {
        window->navigate(address);
        window->run();
    } else {
        diag("no display: the window cannot open; the page is served at " + address);
        for (;;) ::pause();  // the signal waiter ends the process
    }

    window.reset();
    finish(*rig);
}

}  // namespace quarrow
