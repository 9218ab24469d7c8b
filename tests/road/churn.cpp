// The miner through a timeline of pool changes: a loopback pool that checks
// every share (VerifyingPool) changes jobs, seeds, algorithms and
// difficulty, drops the connection, answers late and refuses a login, while
// the real corvex mines against it; at the end the miner gets SIGTERM in the
// middle of a dataset build.
//
//   road_churn [--seconds N] [--algorithms LIST] [--threads THREADS] [--leash QUARROW] [--log FILE]
//              [--stops] -- CORVEX [ARGS...]
//
// Direct: runs "CORVEX -o 127.0.0.1:PORT -u x -p x -a FIRST --no-color
// --donate-level=0 ARGS..." (FIRST: the first algorithm of LIST; ARGS choose
// the backend). With --leash: runs the
// desktop application's own command line for a CPU miner of 2 threads
// through "QUARROW --qdx-leash CORVEX ...", ARGS appended. The timeline
// repeats until N seconds have passed (at least one pass). LIST: the
// algorithms of the switch, in order (default rx/0,rx/wow,cn/r,rx/0; a
// single name skips the switch). THREADS: the hashes the miner has under
// way at once (default 2): its CPU threads, or the intensity of its GPU
// threads (a GPU thread ends the kernel round it is in). FILE receives every
// line of the miner. --stops: instead of the timeline, SIGTERM at moments of
// it (mid-hash, right after login, right after a new seed, during a refused
// login, during a dropped connection, during late share answers), the miner
// started again for each; each must exit 0 within the stop bounds below.
//
// Checks: the pool refused no share; after each change a share of the newest
// job verified within the bound (5 s + the dataset builds the miner logged
// meanwhile + 10 expected share intervals + a reconnect pause for each
// connection the change costs: one for a dropped connection, two for a
// refused login); no thread ended; the miner never ended by
// itself; it exits 0 on SIGTERM, and does so promptly in its own terms,
// whatever the load: after the signal it spends at most 1 s of CPU time and
// the CPU time of THREADS hashes, counted three times (a worker ends the
// round it is in; a hash's CPU time: the miner's CPU time over the hashes of
// the shares the pool credited in the first phase), and
// waits with every thread asleep for at most 1 s (the fixed parts times
// QS_TEST_TIME_SCALE, the CPU time ThreadSanitizer takes to free a dataset
// added; 60 s of wall time only catch a hang); its resident memory grew by at
// most 64 MB and its open descriptors by at most 8 between the end of the
// first pass and the end. Prints one table; exit status 0 when every check
// holds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "corvex/mining/MinerProcess.h"
#include "corvex/mining/VerifyingPool.h"
#include "quarrow/parse.h"
#include "quarrow/procs.h"
#include "quarrow/validate.h"
#include "test_time_scale.h"

using corvex::test::VerifyingPool;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint64_t kRxDifficulty = 3;
constexpr uint64_t kCnDifficulty = 5;
constexpr double kReconnectPause = 6.0;   // corvex's retry pause (5 s) and a margin
// A stop is measured in the miner's own terms, which load does not stretch:
// the CPU time it spends after SIGTERM (at most this and one hash of every
// thread) and the time it waits with every thread asleep (at most this);
// wall time only catches a hang.
constexpr double kStopCpu        = 1.0;
constexpr double kStopIdle       = 1.0;
constexpr double kStopHang       = 60.0;
constexpr long kMemoryGrowthMb   = 64;
constexpr long kDescriptorGrowth = 8;

// The miner's process group, ended with this program on SIGTERM, SIGINT or SIGHUP.
volatile sig_atomic_t minerGroup = 0;

void onSignal(int signal)
{
    if (minerGroup > 0) {
        kill(-minerGroup, SIGKILL);
    }
    _exit(128 + signal);
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string seedOf(char digit)
{
    return std::string(2, digit) + std::string(62, '0');
}

int jobNumber(const std::string &id)
{
    return id.size() > 4 ? atoi(id.c_str() + 4) : 0;
}

// Resident memory (KB) and open descriptors of a process; -1 when unknown.
long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return -1;
}

long descriptors(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) {
        return -1;
    }
    long count = 0;
    while (const dirent *entry = readdir(dir)) {
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    return count;
}


// CPU seconds a process has used, all its threads; -1 when it is gone.
double cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text) || text.rfind(')') == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields from the state on: utime and stime are the 12th and 13th.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) {
            utime = std::stoull(field);
        }
        if (i == 13) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Whether every thread of a running process sleeps (state S): none runs or
// waits for a processor, so the process waits on a timer or the outside.
bool allAsleep(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir) {
        return false;
    }
    bool asleep = false;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream file(tasks + "/" + entry->d_name + "/stat");
        std::string text;
        if (!std::getline(file, text) || text.rfind(')') == std::string::npos) {
            continue;
        }
        const char state = text[text.rfind(')') + 2];
        if (state != 'S') {
            asleep = false;
            break;
        }
        asleep = true;
    }
    closedir(dir);
    return asleep;
}


// The miner's process (or its leash) and what its lines said.
class Miner
{
public:
    Miner(std::vector<std::string> argv, std::string leash, const std::string &log)
        : m_argv(std::move(argv)), m_leash(std::move(leash))
    {
        if (!log.empty()) {
            m_log = fopen(log.c_str(), "w");
        }
    }

    ~Miner()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_log) {
            fclose(m_log);
        }
    }

    bool start()
    {
        if (m_reader.joinable()) {
            m_reader.join();
        }
        int fd = -1;
        if (!m_leash.empty()) {
            const quarrow::LeashStart started =
                quarrow::startLeash(m_leash, m_argv[0], std::vector<std::string>(m_argv.begin() + 1, m_argv.end()));
            m_pid = started.pid;
            fd    = started.outFd;
            if (m_pid <= 0) {
                fprintf(stderr, "cannot start the leash: %s\n", started.error.c_str());
                return false;
            }
        }
        else {
            int pipeFds[2];
            if (pipe2(pipeFds, O_CLOEXEC) != 0) {
                return false;
            }
            const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
            std::string error;
            m_pid = quarrow::spawnClean(m_argv, null, pipeFds[1], pipeFds[1], true, &error);
            close(null);
            close(pipeFds[1]);
            fd = pipeFds[0];
            if (m_pid <= 0) {
                close(fd);
                fprintf(stderr, "cannot start the miner: %s\n", error.c_str());
                return false;
            }
            m_minerPid = m_pid;
        }
        minerGroup = m_pid;
        m_reader = std::thread([this, fd] {
            quarrow::readLines(fd, [this](std::string_view raw) { onLine(quarrow::cleanLine(raw)); });
            close(fd);
        });
        return true;
    }

    // Whether it ended by itself (reaped then).
    bool ended()
    {
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        return false;
    }

    // What a stop took: wall time, the miner's CPU time after the signal, and
    // the time no thread of it was running or ready to run (waiting on a
    // timer or the outside: sampled).
    struct Stop
    {
        int status = -1;   // -1: not within the timeout, then killed
        double seconds = 0;
        double cpuSeconds = 0;
        double idleSeconds = 0;
    };

    // SIGTERM to the group, as the desktop application sends it.
    Stop stop(double timeout)
    {
        Stop out;
        const pid_t miner   = minerPid();
        const double before = cpuSeconds(miner);
        double last         = before;
        const auto start    = Clock::now();
        kill(-m_pid, SIGTERM);
        bool idle     = false;
        auto sampled  = start;
        for (;;) {
            int status = 0;
            rusage usage{};
            const pid_t ended = wait4(m_pid, &status, WNOHANG, &usage);
            const auto now    = Clock::now();
            if (ended == m_pid) {
                out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                if (miner == m_pid) {
                    last = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                }
                break;
            }
            if (std::chrono::duration<double>(now - start).count() > timeout) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                break;
            }
            // An interval counts as idle when both of its ends saw every
            // thread asleep.
            const bool idleNow = allAsleep(miner);
            if (idle && idleNow) {
                out.idleSeconds += std::chrono::duration<double>(now - sampled).count();
            }
            idle    = idleNow;
            sampled = now;
            const double cpu = cpuSeconds(miner);
            last             = cpu >= 0 ? cpu : last;
            std::this_thread::sleep_for(milliseconds(10));
        }
        out.seconds    = since(start);
        out.cpuSeconds = before >= 0 ? last - before : -1;
        m_pid          = -1;
        return out;
    }

    pid_t minerPid()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_minerPid;
    }

    // Milliseconds of the dataset builds logged so far.
    double buildSeconds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buildMs / 1000.0;
    }

    std::vector<std::string> deaths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deaths;
    }

    std::vector<std::string> lastLines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::vector<std::string>(m_last.begin(), m_last.end());
    }

private:
    void onLine(const std::string &line)
    {
        static const std::regex ready(R"(dataset ready \((\d+) ms\))");
        static const std::regex death(R"(thread #\d+ .*(fail|stops|can't)|self-test failed|disabled \(failed|READY threads 0/)");
        std::smatch m;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_log) {
            fprintf(m_log, "%s\n", line.c_str());
            fflush(m_log);
        }
        m_last.push_back(line);
        if (m_last.size() > 40) {
            m_last.erase(m_last.begin());
        }
        if (line.rfind(quarrow::kLeashPidPrefix, 0) == 0) {
            m_minerPid = atoi(line.c_str() + strlen(quarrow::kLeashPidPrefix));
        }
        if (std::regex_search(line, m, ready)) {
            m_buildMs += atof(m[1].str().c_str());
        }
        if (std::regex_search(line, death)) {
            m_deaths.push_back(line);
            printf("dead thread: %s\n", line.c_str());
            fflush(stdout);
        }
    }

    std::vector<std::string> m_argv;
    std::string m_leash;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    pid_t m_minerPid = -1;
    double m_buildMs = 0;
    std::vector<std::string> m_deaths;
    std::vector<std::string> m_last;
    FILE *m_log = nullptr;
};


// What the pool saw of the shares, for the resume and gap figures.
struct Shares
{
    std::mutex mutex;
    Clock::time_point last;
    bool any        = false;
    double longest  = 0;   // between two shares
    int newestJob   = 0;   // the job number a resume waits for
    int logins      = 0;   // the pool's logins a resume waits for
    bool resumed    = false;
    std::function<int()> poolLogins;
    double credited = 0;   // difficulty of verified shares, for the speed
    std::map<std::string, uint64_t> difficulty;

    void onShare(const std::string &jobId, bool verified)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        if (any) {
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        }
        any  = true;
        last = now;
        if (verified && jobNumber(jobId) >= newestJob && poolLogins() >= logins) {
            resumed = true;
        }
        if (verified) {
            credited += double(difficulty[jobId]);
        }
    }
};


struct Step
{
    std::string name;
    std::function<void()> act;
    int reconnects = 0;   // the miner's reconnect pauses before it can resume
    uint64_t difficulty;
};


struct Options
{
    double seconds = 120;
    std::vector<std::string> algorithms = { "rx/0", "rx/wow", "cn/r", "rx/0" };
    std::string leash;
    std::string log;
    double threads = 2;
    bool stops     = false;
    std::vector<std::string> miner;
};


bool parse(int argc, char **argv, Options &options)
{
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            options.seconds = atof(argv[++i]);
        }
        else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
            options.threads = atof(argv[++i]);
        }
        else if (!strcmp(argv[i], "--log") && i + 1 < argc) {
            options.log = argv[++i];
        }
        else if (!strcmp(argv[i], "--stops")) {
            options.stops = true;
        }
        else if (!strcmp(argv[i], "--leash") && i + 1 < argc) {
            options.leash = argv[++i];
        }
        else if (!strcmp(argv[i], "--algorithms") && i + 1 < argc) {
            options.algorithms.clear();
            std::stringstream list(argv[++i]);
            std::string name;
            while (std::getline(list, name, ',')) {
                options.algorithms.push_back(name);
            }
        }
        else {
            return false;
        }
    }
    for (++i; i < argc; ++i) {
        options.miner.push_back(argv[i]);
    }
    return !options.miner.empty() && !options.algorithms.empty() && options.seconds >= 0 && options.threads > 0;
}

uint64_t difficultyOf(const std::string &algorithm)
{
    return algorithm.rfind("rx/", 0) == 0 ? kRxDifficulty : kCnDifficulty;
}

// The limits of one stop; hashCpu: the CPU time of one hash, each of the
// hashes under way counted three times (the figure comes from a few shares).
struct StopBounds
{
    double cpu;
    double idle;
    double hang;

    StopBounds(double hashCpu, int threads)
    {
        const double scale = qs_test::timeScale();
        cpu  = kStopCpu * scale + 3 * threads * hashCpu + qs_test::datasetFreeSeconds();
        idle = kStopIdle * scale;
        hang = kStopHang * scale + qs_test::datasetFreeSeconds();
    }

    bool hold(const Miner::Stop &stop) const
    {
        return stop.status == 0 && stop.cpuSeconds >= 0 && stop.cpuSeconds <= cpu && stop.idleSeconds <= idle;
    }

    std::string describe(const Miner::Stop &stop) const
    {
        char text[160];
        snprintf(text, sizeof(text), "status %d after %.2f s, CPU %.2f s (bound %.2f s), idle %.2f s (bound %.2f s)",
                 stop.status, stop.seconds, stop.cpuSeconds, cpu, stop.idleSeconds, idle);
        return text;
    }
};

// SIGTERM at moments of the timeline, the miner (mining at the call) started
// again for each; each must end it with status 0 within the bounds. hashTime:
// the time of one hash of a thread. Prints one line per moment; 0 when every
// stop held and the pool refused nothing.
template<class WaitResume, class Push>
int stopMoments(Miner &miner, VerifyingPool &pool, Shares &shares, WaitResume &waitResume, Push &push,
                const StopBounds &bounds, double hashTime, const std::string &newSeed, const std::string &algorithm)
{
    // A fresh miner with a share of the newest job verified.
    auto mining = [&] {
        {
            std::lock_guard<std::mutex> lock(shares.mutex);
            shares.resumed = false;
            shares.logins  = pool.logins() + 1;
        }
        return miner.start() && waitResume(300) >= 0;
    };
    auto until = [](const std::function<bool()> &condition, int seconds) {
        return corvex::test::waitUntil(condition, std::chrono::seconds(seconds));
    };

    struct Moment
    {
        const char *name;
        std::function<bool()> reach;   // false: the moment was not reached
    };
    const std::vector<Moment> moments = {
        { "mid-hash",
          [&] {
              std::this_thread::sleep_for(std::chrono::duration<double>(hashTime / 2));
              return true;
          } },
        { "right after login",
          [&] {
              const int logins = pool.logins();
              return miner.start() && until([&] { return pool.logins() > logins; }, 60);
          } },
        { "right after a new seed",
          [&] {
              if (!mining()) {
                  return false;
              }
              push(newSeed, algorithm, difficultyOf(algorithm));
              std::this_thread::sleep_for(milliseconds(100));
              return true;
          } },
        { "during the refused login",
          [&] {
              if (!mining()) {
                  return false;
              }
              const int logins = pool.logins();
              pool.refuseLogins(1);
              pool.dropConnections();
              return until([&] { return pool.logins() > logins; }, 60);
          } },
        { "during a dropped connection",
          [&] {
              if (!mining()) {
                  return false;
              }
              pool.dropConnections();
              std::this_thread::sleep_for(milliseconds(1000));
              return true;
          } },
        { "during late share answers",
          [&] {
              if (!mining()) {
                  return false;
              }
              pool.setAnswerDelay(milliseconds(2500));
              const int submitted = pool.submitted();
              const bool reached  = until([&] { return pool.submitted() > submitted; }, 120);
              std::this_thread::sleep_for(milliseconds(200));
              return reached;
          } },
    };

    int failed = 0;
    for (const Moment &moment : moments) {
        const bool reached         = moment.reach();
        const Miner::Stop stopped = miner.stop(bounds.hang);
        pool.setAnswerDelay(milliseconds(0));
        pool.refuseLogins(0);
        const bool ok = reached && bounds.hold(stopped);
        failed += ok ? 0 : 1;
        printf("%sSIGTERM %s: %s%s\n", ok ? "" : "FAILED: ", moment.name, reached ? "" : "moment not reached, ",
               bounds.describe(stopped).c_str());
        if (!ok) {
            for (const std::string &line : miner.lastLines()) {
                printf("  | %s\n", line.c_str());
            }
        }
    }

    const bool ok = failed == 0 && pool.refused() == 0 && miner.deaths().empty();
    printf("shares submitted %d, verified %d, rejected %d; dead threads %zu\n", pool.submitted(), pool.verified(),
           pool.refused(), miner.deaths().size());
    printf("%s\n", ok ? "stops passed" : "stops FAILED");
    return ok ? 0 : 1;
}

} // namespace


int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        fprintf(stderr,
                "usage: %s [--seconds N] [--algorithms LIST] [--threads THREADS] [--leash QUARROW] [--log FILE] [--stops] "
                "-- CORVEX [ARGS...]\n",
                argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        ::signal(signal, onSignal);
    }

    // The pool's threads report to shares until the pool is gone.
    Shares shares;
    const std::string base = options.algorithms.front();
    VerifyingPool pool(base, difficultyOf(base));
    shares.difficulty["job-1"] = difficultyOf(base);
    shares.poolLogins = [&pool] { return pool.logins(); };
    pool.setShareListener([&](const std::string &jobId, bool verified) { shares.onShare(jobId, verified); });

    const std::string seedA = std::string(62, '0') + "5a";   // the login's
    const std::string seedB = seedOf('b');
    const std::string seedC = seedOf('c');
    for (const std::string &algorithm : options.algorithms) {
        for (const std::string &seed : { seedA, seedB, seedC }) {
            if (algorithm.rfind("rx/", 0) == 0 && (algorithm == base || seed == seedA)) {
                pool.prepare(algorithm, seed);
            }
        }
    }

    std::vector<std::string> argvMiner;
    if (options.leash.empty()) {
        argvMiner = { options.miner[0], "-o", "127.0.0.1:" + std::to_string(pool.port()), "-u", "x", "-p", "x", "-a",
                      base, "--no-color", "--donate-level=0" };
    }
    else {
        quarrow::Config config;
        config.Symbol     = "XMR";
        config.Address    = "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";
        config.WorkerName = "soak";
        config.Miner      = "CPU";
        config.Threads    = 2;
        quarrow::PoolEndpoints endpoints;
        endpoints.rxHost = "127.0.0.1";
        endpoints.rxPort = pool.port();
        const std::vector<quarrow::Spec> specs = quarrow::buildCommandsWith(config, endpoints);
        argvMiner.push_back(options.miner[0]);
        argvMiner.insert(argvMiner.end(), specs.at(0).Args.begin(), specs.at(0).Args.end());
    }
    argvMiner.insert(argvMiner.end(), options.miner.begin() + 1, options.miner.end());

    // The jobs of one pass; each names the newest job its resume waits for.
    std::string current = base;
    auto push = [&](const std::string &seed, const std::string &algorithm, uint64_t difficulty) {
        const std::string id = pool.pushJob(seed, algorithm, difficulty);
        std::lock_guard<std::mutex> lock(shares.mutex);
        shares.difficulty[id] = difficulty;
        shares.newestJob      = jobNumber(id);
        shares.resumed        = false;
    };
    auto two = [&](const std::string &first, const std::string &second, int gapMs) {
        return [&, first, second, gapMs] {
            push(first, current, difficultyOf(current));
            std::this_thread::sleep_for(milliseconds(gapMs));
            push(second, current, difficultyOf(current));
        };
    };
    const uint64_t d = difficultyOf(base);
    std::vector<Step> steps = {
        { "new job, same seed", [&] { push(seedA, base, d); }, 0, d },
        { "new seed", [&] { push(seedB, base, d); }, 0, d },
        { "two seeds within 0.3 s", two(seedC, seedA, 300), 0, d },
        { "two seeds within 0.5 s", two(seedB, seedC, 500), 0, d },
        { "two seeds within 1 s", two(seedA, seedB, 1000), 0, d },
        { "back to an earlier seed", [&] { push(seedA, base, d); }, 0, d },
        { "difficulty up", [&] { push(seedA, base, d * 2); }, 0, d * 2 },
        { "difficulty down", [&] { push(seedA, base, d); }, 0, d },
    };
    for (size_t i = 1; i < options.algorithms.size(); ++i) {
        const std::string algorithm = options.algorithms[i];
        steps.push_back({ "algorithm " + algorithm,
                          [&, algorithm] {
                              current = algorithm;
                              push(seedA, algorithm, difficultyOf(algorithm));
                          },
                          0, difficultyOf(algorithm) });
    }
    steps.push_back({ "dropped connection",
                      [&] {
                          {
                              std::lock_guard<std::mutex> lock(shares.mutex);
                              shares.resumed = false;
                              shares.logins  = pool.logins() + 1;
                          }
                          pool.dropConnections();
                      },
                      1, difficultyOf(options.algorithms.back()) });
    steps.push_back({ "late share answers",
                      [&] {
                          {
                              std::lock_guard<std::mutex> lock(shares.mutex);
                              shares.resumed = false;
                          }
                          pool.setAnswerDelay(milliseconds(2500));
                      },
                      0, difficultyOf(options.algorithms.back()) });
    steps.push_back({ "login refused, then accepted",
                      [&] {
                          pool.setAnswerDelay(milliseconds(0));
                          {
                              std::lock_guard<std::mutex> lock(shares.mutex);
                              shares.resumed = false;
                              shares.logins  = pool.logins() + 2;
                          }
                          pool.refuseLogins(1);
                          pool.dropConnections();
                      },
                      2, difficultyOf(options.algorithms.back()) });
    // The pass ends on the base algorithm for the next one.
    if (options.algorithms.back() != base) {
        steps.push_back({ "algorithm " + base,
                          [&] {
                              current = base;
                              push(seedA, base, d);
                          },
                          0, d });
    }

    Miner miner(argvMiner, options.leash, options.log);
    const auto start = Clock::now();
    if (!miner.start()) {
        return 1;
    }

    int restarts = 0;
    int lateResumes = 0;
    int passes = 0;
    int stepCount = 0;
    double longestResume = 0;
    std::string longestStep;
    long rssStart = -1, rssEnd = -1, fdStart = -1, fdEnd = -1, rssPass = -1, fdPass = -1;

    // Waits for a verified share of the newest job; the seconds it took, or
    // -1 past the limit. Restarts a miner that ended by itself.
    auto waitResume = [&](double limit) {
        const auto from = Clock::now();
        while (since(from) < limit) {
            {
                std::lock_guard<std::mutex> lock(shares.mutex);
                if (shares.resumed) {
                    return since(from);
                }
            }
            if (miner.ended()) {
                ++restarts;
                printf("the miner ended by itself; restarted\n");
                for (const std::string &line : miner.lastLines()) {
                    printf("  | %s\n", line.c_str());
                }
                if (!miner.start()) {
                    return -1.0;
                }
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        return -1.0;
    };

    // Speed (difficulty per second) from the first phase: sets the share
    // intervals the bounds allow.
    {
        std::lock_guard<std::mutex> lock(shares.mutex);
        shares.newestJob = 1;
    }
    if (waitResume(300) < 0) {
        printf("FAILED: no share within 300 s of the start\n");
        for (const std::string &line : miner.lastLines()) {
            printf("  | %s\n", line.c_str());
        }
        return 1;
    }
    const auto speedFrom    = Clock::now();
    const double cpuFrom    = cpuSeconds(miner.minerPid());
    double creditedFrom;
    {
        std::lock_guard<std::mutex> lock(shares.mutex);
        creditedFrom = shares.credited;
    }
    double speed = 0;
    while (since(speedFrom) < 60) {
        std::this_thread::sleep_for(milliseconds(200));
        std::lock_guard<std::mutex> lock(shares.mutex);
        speed = (shares.credited - creditedFrom) / since(speedFrom);
        if (since(speedFrom) >= 10 && shares.credited - creditedFrom >= 5 * kRxDifficulty) {
            break;
        }
    }
    // The CPU time of a hash, which load does not change (the wall time of a
    // hash of a thread where the miner's CPU time is unknown).
    double hashCpu = options.threads / std::max(speed, 0.1);
    {
        const double cpu = cpuSeconds(miner.minerPid()) - cpuFrom;
        std::lock_guard<std::mutex> lock(shares.mutex);
        if (cpuFrom >= 0 && cpu > 0 && shares.credited > creditedFrom) {
            hashCpu = cpu / (shares.credited - creditedFrom);
        }
    }
    speed = std::max(speed, 0.1);
    printf("speed seen by the pool: %.1f H/s, CPU time of a hash %.3f s\n", speed, hashCpu);
    // Sanitizer builds stretch the bounds' fixed parts (QS_TEST_TIME_SCALE).
    const double scale = qs_test::timeScale();
    // The lower of the first phase's speed and the whole run's so far: the
    // machine may get busier.
    auto slowest = [&] {
        std::lock_guard<std::mutex> lock(shares.mutex);
        return std::max(0.1, std::min(speed, shares.credited / since(start)));
    };
    rssStart = residentKb(miner.minerPid());
    fdStart  = descriptors(miner.minerPid());

    if (options.stops) {
        return stopMoments(miner, pool, shares, waitResume, push,
                           StopBounds(hashCpu, options.threads), options.threads / slowest(),
                           seedB, base);
    }

    do {
        ++passes;
        for (const Step &step : steps) {
            const double builds = miner.buildSeconds();
            step.act();
            ++stepCount;
            const double slack =
                (5 + 10 * double(step.difficulty) / slowest()) * scale + step.reconnects * kReconnectPause;
            double took = waitResume(600);
            const double bound = slack + (miner.buildSeconds() - builds);
            if (took < 0 || took > bound) {
                ++lateResumes;
                printf("FAILED: step %s: %s (bound %.1f s)\n", step.name.c_str(),
                       took < 0 ? "no share of the newest job within 600 s" : ("resumed after " + std::to_string(took) + " s").c_str(),
                       bound);
                for (const std::string &line : miner.lastLines()) {
                    printf("  | %s\n", line.c_str());
                }
            }
            else {
                printf("step %s: resumed after %.1f s (bound %.1f s)\n", step.name.c_str(), took, bound);
            }
            if (took > longestResume) {
                longestResume = took;
                longestStep   = step.name;
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        if (passes == 1) {
            rssPass = residentKb(miner.minerPid());
            fdPass  = descriptors(miner.minerPid());
        }
    } while (since(start) < options.seconds);

    // SIGTERM in the middle of a new seed's dataset build.
    push(seedB, base, d);
    std::this_thread::sleep_for(milliseconds(200));
    rssEnd = residentKb(miner.minerPid());
    fdEnd  = descriptors(miner.minerPid());
    const StopBounds stopBounds(hashCpu, options.threads);
    const Miner::Stop stopped = miner.stop(stopBounds.hang);
    printf("new seed, then SIGTERM: %s\n", stopBounds.describe(stopped).c_str());

    const int submitted = pool.submitted();
    const int verified  = pool.verified();
    const int refused   = pool.refused();
    const auto deaths   = miner.deaths();
    // Growth counts from the end of the first pass, once every algorithm has had its memory.
    const bool memoryOk = passes < 2 || (rssEnd - rssPass) / 1024 <= kMemoryGrowthMb;
    const bool fdsOk    = passes < 2 || fdEnd - fdPass <= kDescriptorGrowth;
    const bool stopOk = stopBounds.hold(stopped);

    printf("\n");
    printf("| %-40s | %-24s |\n", "churn", options.leash.empty() ? "corvex" : "corvex under quarrow's leash");
    printf("|------------------------------------------|--------------------------|\n");
    auto row = [](const char *name, const std::string &value) { printf("| %-40s | %-24s |\n", name, value.c_str()); };
    char text[64];
    snprintf(text, sizeof(text), "%.1f min, %d passes, %d steps", since(start) / 60, passes, stepCount);
    row("run", text);
    row("shares submitted", std::to_string(submitted));
    row("shares verified", std::to_string(verified));
    row("shares rejected", std::to_string(refused));
    {
        std::lock_guard<std::mutex> lock(shares.mutex);
        snprintf(text, sizeof(text), "%.1f s", shares.longest);
    }
    row("longest gap without hashing", text);
    snprintf(text, sizeof(text), "%.1f s (%s)", longestResume, longestStep.c_str());
    row("longest resume after a change", text);
    row("resumes past their bound", std::to_string(lateResumes));
    row("dead threads", std::to_string(deaths.size()));
    row("restarts", std::to_string(restarts));
    snprintf(text, sizeof(text), "%ld / %ld / %ld MB", rssStart / 1024, rssPass / 1024, rssEnd / 1024);
    row("resident memory start / pass 1 / end", text);
    snprintf(text, sizeof(text), "%ld / %ld / %ld", fdStart, fdPass, fdEnd);
    row("open descriptors start / pass 1 / end", text);
    snprintf(text, sizeof(text), "status %d, CPU %.2f s, idle %.2f s", stopped.status, stopped.cpuSeconds,
             stopped.idleSeconds);
    row("SIGTERM during a dataset build", text);
    for (const std::string &refusal : pool.refusals()) {
        printf("refused: %s\n", refusal.c_str());
    }

    const bool ok = refused == 0 && verified > 0 && lateResumes == 0 && deaths.empty() && restarts == 0 && memoryOk &&
                    fdsOk && stopOk;
    printf("%s\n", ok ? "churn passed" : "churn FAILED");
    return ok ? 0 : 1;
}
