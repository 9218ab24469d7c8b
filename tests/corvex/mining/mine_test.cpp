// The corvex program end to end against loopback pools that check every
// share with their own hashing (RandomX and CryptoNight by login, GhostRider
// by subscribe/notify): the start-up summary, the pool and dataset
// lines, the READY line, speed lines, accepted shares, console keys, and an
// orderly stop on SIGTERM; the exit codes without a configuration and in a
// dry run; the OpenCL platform list and mining on the OpenCL backend (the
// POCL CPU device, shown as a GPU by the test loader); mining on the CUDA
// backend through the stand-in plug-in, whose devices hash on the CPU.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "MinerProcess.h"
#include "VerifyingPool.h"
#include "test_time_scale.h"

using namespace corvex::test;
using std::chrono::seconds;

namespace {

std::vector<std::string> minerArgs(uint16_t port, const char *algo, std::vector<std::string> extra)
{
    std::vector<std::string> args = { corvexPath(), "-o", "127.0.0.1:" + std::to_string(port), "-u",
                                      "WALLET", "-p", "x", "-a", algo, "--no-color" };
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

size_t indexOf(const std::vector<std::string> &lines, const std::regex &pattern)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], pattern)) {
            return i;
        }
    }
    return lines.size();
}

// Every pattern matches a line of the miner, each at or after the one before.
void expectInOrder(const MinerProcess &miner, std::initializer_list<const char *> patterns)
{
    const std::vector<std::string> lines = miner.lines();
    size_t last                          = 0;
    for (const char *pattern : patterns) {
        const size_t at = indexOf(lines, std::regex(pattern));
        ASSERT_LT(at, lines.size()) << pattern << "\n" << miner.text();
        EXPECT_GE(at, last) << pattern << "\n" << miner.text();
        last = at;
    }
}

// Runs the miner until the backend (its log tag) is ready, the pool has
// checked three shares and a speed line with a number came (a GPU backend's
// total is smoothed over 8 s of round ends, so rounds must stay short), then
// stops it with SIGTERM. lanes: the hashes of the two CPU threads per round in the
// READY line; speedEnd: what follows the speed line's maximum; ready: the
// READY line of another backend than the CPU's.
void mineAndStop(VerifyingPool &pool, MinerProcess &miner, int lanes = 2, const std::string &speedEnd = "$",
                 const std::string &tag = "cpu", const std::string &ready = "")
{
    const std::string readyLine =
        ready.empty() ? "READY threads 2/2 \\(" + std::to_string(lanes) + "\\) huge pages" : ready;
    ASSERT_TRUE(miner.waitForLine(std::regex(tag + " +" + readyLine), seconds(180))) << miner.text();
    ASSERT_TRUE(miner.waitForLines(std::regex(tag + R"( +accepted \(\d+/0\) diff \d+ \(\d+ ms\))"), 3, seconds(240)))
        << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(miner +speed 10s/60s/15m \d+\.\d+ (\d+\.\d+|n/a) (\d+\.\d+|n/a) H/s max \d+\.\d+ H/s)" +
                                             speedEnd),
                                  seconds(240)))
        << miner.text();

    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
    EXPECT_GE(pool.verified(), 3);
    EXPECT_EQ(pool.refused(), 0) << (pool.refusals().empty() ? "" : pool.refusals()[0]);

    const std::vector<std::string> lines = miner.lines();
    const size_t signal  = indexOf(lines, std::regex(R"(signal +SIGTERM received, exiting)"));
    const size_t stopped = indexOf(lines, std::regex(tag + R"( +stopped \(\d+ ms\))"));
    EXPECT_LT(signal, lines.size()) << miner.text();
    EXPECT_LT(stopped, lines.size()) << miner.text();
    EXPECT_LT(signal, stopped);
}

} // namespace


TEST(Corvex, MinesRandomXSharesThePoolVerifies)
{
    VerifyingPool pool("rx/0", 3);
    MinerProcess miner(minerArgs(pool.port(), "rx/0", { "--randomx-mode=light", "-t", "2", "--print-time=1" }));
    mineAndStop(pool, miner);

    const std::vector<std::string> lines = miner.lines();
    const char *const summary[] = { R"(^ \* ABOUT +Corvex/\S+ )", R"(^ \* HUGE PAGES +)", R"(^ \* CPU +.+ \(\d+\) 64-bit (-)?AES)",
                                    R"(^ \* MEMORY +\d+\.\d/\d+\.\d GB \(\d+%\))", R"(^ \* DONATE +1%)",
                                    R"(^ \* POOL #1 +127\.0\.0\.1:\d+ algo rx/0)",
                                    R"(^ \* COMMANDS +'h' hashrate, 'p' pause, 'r' resume, 's' results, 'c' connection$)" };
    for (const char *pattern : summary) {
        EXPECT_LT(indexOf(lines, std::regex(pattern)), lines.size()) << pattern;
    }

    expectInOrder(miner, { R"(net +use pool 127\.0\.0\.1:\d+  127\.0\.0\.1$)",
                           R"(net +new job from 127\.0\.0\.1:\d+ diff 3 algo rx/0 height 1806260)",
                           R"(randomx +init dataset algo rx/0 \(\d+ threads\) seed 0000000000000000\.\.\.)",
                           R"(randomx +fast RandomX mode disabled by config)",
                           R"(randomx +dataset ready \(\d+ ms\))",
                           R"(cpu +use profile +\* +\(2 threads\) scratchpad 2048 KB)",
                           R"(cpu +READY threads 2/2)" });
}


// A job on a new seed of the same algorithm: the workers wait for its dataset
// and then mine it in the threads they had; its shares verify on the new seed.
TEST(Corvex, NewSeedHoldsTheWorkersUntilItsDatasetIsReady)
{
    VerifyingPool pool("rx/0", 3);
    MinerProcess miner(minerArgs(pool.port(), "rx/0", { "--randomx-mode=light", "-t", "2" }));
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(cpu +READY threads 2/2)"), seconds(180))) << miner.text();
    ASSERT_TRUE(miner.waitForLines(std::regex(R"(cpu +accepted)"), 2, seconds(240))) << miner.text();

    const std::string job = pool.pushJob("5b" + std::string(62, '0'));
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(randomx +init dataset algo rx/0 \(\d+ threads\) seed 5b00000000000000\.\.\.)"),
                                  seconds(30)))
        << miner.text();
    ASSERT_TRUE(miner.waitForLines(std::regex(R"(randomx +dataset ready)"), 2, seconds(180))) << miner.text();
    const auto deadline = std::chrono::steady_clock::now() + qs_test::scaled(seconds(240));
    while (pool.verified(job) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(pool.verified(job), 2) << miner.text();
    EXPECT_EQ(pool.refused(), 0) << (pool.refusals().empty() ? "" : pool.refusals()[0]);

    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
    EXPECT_EQ(miner.matching(std::regex(R"(cpu +READY)")).size(), 1u) << miner.text();
    EXPECT_EQ(miner.matching(std::regex(R"(cpu +stopped)")).size(), 1u) << miner.text();   // at the end only
}


// Two new seeds within a second: the workers that took the first wait for a
// dataset that is never built (the queue builds only the newest); they must
// take the newest job instead of waiting for good. Fast mode makes each build
// long enough that the workers surely took the first new job. The builds run
// on eight threads, so that a busy machine leaves them a fair share; one
// bound covers the whole run (on the interpreter a build takes 7 to 10 s on a
// quiet machine, minutes on a busy one).
TEST(Corvex, TwoQuickSeedChangesKeepTheWorkersMining)
{
    const auto deadline = std::chrono::steady_clock::now() + qs_test::scaled(seconds(780));
    const auto left     = [&deadline] {
        return std::chrono::duration_cast<seconds>(deadline - std::chrono::steady_clock::now()) / qs_test::timeScale();
    };
    VerifyingPool pool("rx/0", 100);
    const std::string second = "bb" + std::string(62, '0');
    const std::string third  = "cc" + std::string(62, '0');
    pool.prepare("rx/0", second);
    pool.prepare("rx/0", third);
    MinerProcess miner(minerArgs(pool.port(), "rx/0",
                                 { "--randomx-mode=fast", "--randomx-init=8", "-t", "2", "--donate-level=0" }));
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(cpu +READY threads 2/2)"), left())) << miner.text();
    ASSERT_TRUE(miner.waitForLines(std::regex(R"(cpu +accepted)"), 2, left())) << miner.text();

    pool.pushJob(second);
    std::this_thread::sleep_for(seconds(1));
    const std::string job = pool.pushJob(third);
    while (pool.verified(job) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(pool.verified(job), 2) << miner.text();
    EXPECT_EQ(pool.refused(), 0) << (pool.refusals().empty() ? "" : pool.refusals()[0]);
    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
}


namespace {

// CPU seconds a running process has used, all its threads; -1 when unknown.
double cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text) || text.rfind(')') == std::string::npos) {
        return -1;
    }
    unsigned long long utime = 0, stime = 0;
    // After the name: state, then utime and stime are the 12th and 13th fields.
    if (sscanf(text.c_str() + text.rfind(')') + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
               &stime) != 2) {
        return -1;
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}


// CPU seconds of every child this process has reaped.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// SIGTERM while the 2 GB dataset is built: the build stops between batches
// of items and the miner exits at once, not after the whole build (a minute
// or more on two threads).
TEST(Corvex, SigtermStopsADatasetBuild)
{
    VerifyingPool pool("rx/0", 3);
    MinerProcess miner(minerArgs(pool.port(), "rx/0", { "--randomx-mode=fast", "--randomx-init=1", "-t", "1" }));
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(randomx +init dataset)"), seconds(60))) << miner.text();
    std::this_thread::sleep_for(seconds(3));   // past the cache, into the items
    ASSERT_TRUE(miner.matching(std::regex(R"(randomx +dataset ready)")).empty()) << miner.text();

    // Measured in the miner's CPU time, which load does not stretch: the
    // build it would finish is CPU work (20 s only catch a hang).
    const double before = cpuSeconds(miner.pid());
    const double reaped = childrenCpuSeconds();
    const auto start    = std::chrono::steady_clock::now();
    EXPECT_EQ(miner.stop(SIGTERM, seconds(20)), 0) << miner.text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const double cpu = childrenCpuSeconds() - reaped - before;
    printf("SIGTERM to exit: %lld ms, %.2f s of CPU time\n", static_cast<long long>(took.count()), cpu);
    ASSERT_GE(before, 0);
    EXPECT_LT(cpu, 3.0 * qs_test::timeScale() + qs_test::datasetFreeSeconds()) << miner.text();
    EXPECT_TRUE(miner.matching(std::regex(R"(switching to slow mode)")).empty()) << miner.text();
    EXPECT_TRUE(miner.matching(std::regex(R"(randomx +dataset ready)")).empty()) << miner.text();
}


// A CryptoNight job that comes while the dataset of the login's RandomX job
// is built needs none of it: the build stops, so that its threads do not
// slow the job's own, and the job is mined at once. When the RandomX job
// comes back its dataset is built again (fast mode on one thread: minutes,
// so the first build was surely under way).
TEST(Corvex, ACryptoNightJobStopsAnUnneededRandomXBuild)
{
    VerifyingPool pool("rx/0", 3);
    const std::string rxSeed = std::string(62, '0') + "5a";   // the login job's
    const std::string cnSeed(64, '0');
    pool.prepare("cn/r", cnSeed);
    MinerProcess miner(minerArgs(pool.port(), "rx/0", { "--randomx-mode=fast", "--randomx-init=1", "-t", "2" }));
    const std::regex init(R"(randomx +init dataset algo rx/0 \(1 threads\) seed 0000000000000000\.\.\.)");
    ASSERT_TRUE(miner.waitForLine(init, seconds(60))) << miner.text();

    const std::string job = pool.pushJob(cnSeed, "cn/r", 20);
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(cpu +READY threads 2/2)"), seconds(60))) << miner.text();
    const auto deadline = std::chrono::steady_clock::now() + qs_test::scaled(seconds(120));
    while (pool.verified(job) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(pool.verified(job), 2) << miner.text();

    pool.pushJob(rxSeed, "rx/0", 3);
    EXPECT_TRUE(miner.waitForLines(init, 2, seconds(60))) << miner.text();
    EXPECT_EQ(pool.refused(), 0) << (pool.refusals().empty() ? "" : pool.refusals()[0]);
    EXPECT_TRUE(miner.matching(std::regex(R"(randomx +dataset ready)")).empty()) << miner.text();
    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
}


TEST(Corvex, MinesCryptoNightSharesThePoolVerifies)
{
    VerifyingPool pool("cn/r", 20);
    MinerProcess miner(minerArgs(pool.port(), "cn/r", { "-t", "2", "--print-time=1" }), "", true);

    // Console keys through the pipe: pause, resume, the hash-rate table.
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(cpu +READY threads 2/2)"), seconds(120))) << miner.text();
    miner.send("p");
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(miner +paused, press  r  to resume$)"), seconds(10))) << miner.text();
    miner.send("r");
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(miner +resumed$)"), seconds(10))) << miner.text();
    miner.send("h");
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(^\|    CPU # \| AFFINITY \| 10s H/s \| 60s H/s \| 15m H/s \|$)"), seconds(10)))
        << miner.text();
    EXPECT_TRUE(miner.waitForLine(std::regex(R"(^\|        1 \|       -1 \| +(\d+\.\d+|n/a) \|)"), seconds(10)));

    mineAndStop(pool, miner);
    EXPECT_TRUE(miner.matching(std::regex("randomx")).empty());
}


// Workers of several lanes (each lane's nonce goes with its own hash) and an
// Argon2 worker.
TEST(Corvex, LanesAndFamiliesSubmitSharesThePoolVerifies)
{
    const struct
    {
        const char *algorithm;
        const char *av;
        const char *lanes;
    } cases[] = { { "cn-pico/tlo", "--av=2", "2" }, { "cn-pico/tlo", "--av=7", "5" }, { "argon2/chukwav2", "--av=1", "1" } };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " " + c.av);
        VerifyingPool pool(c.algorithm, 10);
        MinerProcess miner(minerArgs(pool.port(), c.algorithm, { "-t", "1", c.av }));
        ASSERT_TRUE(miner.waitForLine(std::regex(std::string(R"(cpu +READY threads 1/1 \()") + c.lanes + R"(\))"), seconds(120)))
            << miner.text();
        ASSERT_TRUE(miner.waitForLines(std::regex(R"(cpu +accepted \(\d+/0\))"), 4, seconds(240))) << miner.text();
        EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
        EXPECT_GE(pool.verified(), 4);
        EXPECT_EQ(pool.refused(), 0) << (pool.refusals().empty() ? "" : pool.refusals()[0]);
    }
}


// The subscribe/notify dialect: eight lanes per thread, the sub-variants of
// the job's previous hash named once, every share checked by the pool with
// the header it builds itself.
TEST(Corvex, MinesGhostRiderSharesTheNotifyPoolVerifies)
{
    VerifyingPool pool("ghostrider", 500);
    MinerProcess miner(minerArgs(pool.port(), "gr", { "-t", "2", "--print-time=1" }));
    mineAndStop(pool, miner, 16, R"( avg \d+\.\d+ H/s$)");

    expectInOrder(miner, { R"(^ \* POOL #1 +127\.0\.0\.1:\d+ algo ghostrider)",
                           R"(net +use pool 127\.0\.0\.1:\d+  127\.0\.0\.1$)",
                           R"(net +new job from 127\.0\.0\.1:\d+ diff 500 algo ghostrider height 100000)",
                           R"(cpu +use profile +\S+ +\(2 threads\) scratchpad 2048 KB)",
                           R"(cpu +GhostRider algo 1: cn/turtle \(256 KB\)$)",
                           R"(cpu +GhostRider algo 2: cn/turtle-lite \(128 KB\)$)",
                           R"(cpu +GhostRider algo 3: cn/dark-lite \(256 KB\)$)",
                           R"(cpu +accepted \(1/0\) diff 500 )" });
    // Sixteen 2 MB scratchpads (a thread that started first may name the sub-variants before this line).
    const std::vector<std::string> lines = miner.lines();
    EXPECT_LT(indexOf(lines, std::regex(R"(cpu +READY threads 2/2 \(16\) huge pages \d+% \d+/\d+ memory 32768 KB)")),
              lines.size());
    // One job, one triple: named once, not per round or per thread.
    EXPECT_EQ(miner.matching(std::regex("GhostRider algo")).size(), 3u) << miner.text();
}


// The plug-in proposes batches of one nonce: its "GPU" hashes on the CPU,
// and on a busy machine a batch of eight lasted 11 s, longer than the 8 s of
// counts the GPU total is smoothed over, so the speed stayed n/a.
TEST(Corvex, MinesCryptoNightOnTheCudaBackendSharesThePoolVerifies)
{
    VerifyingPool pool("cn/r", 20);
    setenv("FAKE_CUDA_PROPOSAL", "cn/2 1 1 6 0", 1);   // for the miner only
    MinerProcess miner(minerArgs(pool.port(), "cn/r",
                                 { "--no-cpu", "--cuda", std::string("--cuda-loader=") + CORVEX_FAKE_CUDA, "--print-time=1" }));
    unsetenv("FAKE_CUDA_PROPOSAL");
    mineAndStop(pool, miner, 0, "$", "nvidia", R"(READY threads 1/1 \(\d+ ms\))");

    // The plug-in proposed the profile (the environment's); the CPU backend stayed off.
    expectInOrder(miner, { R"(^ \* CUDA +11\.4/12\.2/6\.21\.0-fake$)",
                           R"(^ \* CUDA GPU +#0 01:00\.0 Fake GPU 0 1695/7001 MHz smx:28 arch:86 mem:7168/8192 MB$)",
                           R"(nvidia +use profile +cn/2 +\(1 thread\) scratchpad 2048 KB$)",
                           R"(^\| +0 \| +0 \| 01:00\.0 \| +1 \| +1 \| +1 \| +6 \| +0 \| +2 \| Fake GPU 0$)",
                           R"(nvidia +READY threads 1/1)" });
    EXPECT_TRUE(miner.matching(std::regex("cpu +(READY|use profile)")).empty()) << miner.text();
}


// The OpenCL backend alone, through the "loader" setting, with a profile of
// one small thread: the device is a CPU, so the automatic rounds would last
// minutes (and rounds of more than 4 s leave the total speed at n/a: the GPU
// total is fed from counts smoothed over the last 8 s).
TEST(Corvex, MinesCryptoNightOnOpenClSharesThePoolVerifies)
{
    char dir[] = "/tmp/corvex-opencl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string config = std::string(dir) + "/config.json";
    std::ofstream(config) << R"({"opencl":{"enabled":true,"cache":false,"loader":")" QS_FAKE_GPU_OPENCL R"(",)"
                             R"("cn/r":[{"index":0,"intensity":16,"worksize":8,"strided_index":[1,2],"threads":[-1]}]}})";
    setenv("POCL_CACHE_DIR", (std::string(QS_BINARY_DIR) + "/pocl-cache").c_str(), 1);

    VerifyingPool pool("cn/r", 5);
    MinerProcess miner(minerArgs(pool.port(), "cn/r", { "--no-cpu", "-c", config, "--print-time=1" }));

    ASSERT_TRUE(miner.waitForLine(std::regex(R"(opencl +use profile +cn/r +\(1 thread\))"), seconds(60))) << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(opencl +READY threads 1/1)"), seconds(300))) << miner.text();
    ASSERT_TRUE(miner.waitForLines(std::regex(R"(opencl +accepted \(\d+/0\) diff \d+ \(\d+ ms\))"), 3, seconds(300)))
        << miner.text();
    EXPECT_EQ(miner.stop(SIGTERM, seconds(120)), 0) << miner.text();
    EXPECT_GE(pool.verified(), 3);
    EXPECT_EQ(pool.refused(), 0) << (pool.refusals().empty() ? "" : pool.refusals()[0]);

    EXPECT_FALSE(miner.matching(std::regex(R"(^ \* OPENCL GPU +#0 )")).empty()) << miner.text();
    EXPECT_TRUE(miner.matching(std::regex(R"(cpu +READY)")).empty()) << miner.text();
    EXPECT_FALSE(miner.matching(std::regex(R"(opencl +stopped \(\d+ ms\))")).empty()) << miner.text();
    unlink(config.c_str());
    rmdir(dir);
}


// The lines a person sees after the time stamp, in order, that name what
// cannot work; runs without a usable configuration end with 2.
TEST(Corvex, MessagesNameTheCause)
{
    char dir[] = "/tmp/corvex-noconf-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("HOME", dir, 1);
    const std::string file = std::string(dir) + "/typed.json";
    std::ofstream(file) << R"({"pools": "127.0.0.1:3341"})";

    const std::string none = "no valid configuration found, see corvex --help for the options";
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { {}, 2, { " config   no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array", none } },
        { { "-c", file }, 2,
          { " config   \"pools\" in \"" + file + "\" is \"127.0.0.1:3341\", expected an array; it is not used",
            " config   no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array", none } },
        { { "-o", "127.0.0.1:abc" }, 2,
          { " config   pool 1 on the command line: \"url\" \"127.0.0.1:abc\": the port is not a number, expected 1 to "
            "65535; it is left out",
            none } },
        { { "--bench=100K" }, 2,
          { " config   --bench is \"100K\", expected 250K, 500K or 1M to 10M (--bench=1M); no benchmark is run", none } },
        { { "-t", "abc", "-a", "foo", "-o", "127.0.0.1:99999", "-o", "127.0.0.1", "-a", "rx/9", "--dry-run" }, 2,
          { " config   -t/--threads \"abc\" is not a whole number; 0 is used",
            " config   -o/--url \"127.0.0.1:99999\" has no host or no usable port; the next -o/--url \"127.0.0.1\" "
            "takes its place",
            " config   -a/--algo \"foo\" is not a known algorithm; the algorithm the pool names will be used",
            " config   pool 1 on the command line: \"url\" \"127.0.0.1\" gives no port; port 3333 is used",
            " config   pool 1 on the command line: -a/--algo is \"rx/9\", expected a known algorithm, such as rx/0; the "
            "algorithm the pool names will be used",
            " config   not OK: 4 problems above" } },
    };

    for (const Case &c : cases) {
        std::vector<std::string> args = { corvexPath(), "--no-color" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        MinerProcess miner(args, dir);
        EXPECT_EQ(miner.wait(seconds(30)), c.code) << miner.text();

        // The lines with a time stamp, without it; the default files' "unable to open" lines left out.
        std::vector<std::string> seen;
        for (const std::string &line : miner.lines()) {
            const size_t stamp = line.rfind("] ", 26);
            if (line.rfind("[", 0) == 0 && stamp != std::string::npos && line.find("unable to open") == std::string::npos) {
                seen.push_back(line.substr(stamp + 2));
            }
        }
        EXPECT_EQ(seen, c.lines) << miner.text();
    }
    unlink(file.c_str());
    rmdir(dir);
}


// Without the CPU backend and with no GPU in use, the pool's jobs are refused
// in a loop; the cause is said once.
TEST(Corvex, NoBackendIsSaidOnce)
{
    VerifyingPool pool("cn/r", 3);
    MinerProcess miner(minerArgs(pool.port(), "cn/r", { "--no-cpu" }));
    ASSERT_TRUE(miner.waitForLines(std::regex("incompatible/disabled algorithm"), 2, seconds(30))) << miner.text();
    EXPECT_EQ(miner.stop(SIGTERM, seconds(10)), 0);
    const std::regex said(R"(^\[[^\]]+\]  miner    no backend can mine: the CPU backend is off \(--no-cpu or "cpu" )"
                          R"("enabled": false\) and no OpenCL or CUDA device is in use$)");
    EXPECT_EQ(miner.matching(said).size(), 1u) << miner.text();
}


TEST(Corvex, DryRunEndsAfterTheSummary)
{
    VerifyingPool pool("cn/r", 3);
    MinerProcess miner(minerArgs(pool.port(), "rx/0", { "--dry-run" }));
    EXPECT_EQ(miner.wait(seconds(30)), 0);
    const std::vector<std::string> lines = miner.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" config   OK"), std::string::npos) << miner.text();
    EXPECT_LT(indexOf(lines, std::regex(R"(^ \* COMMANDS)")), lines.size());
    EXPECT_EQ(pool.logins(), 0);
    EXPECT_EQ(pool.pool().connections(), 0);
}


TEST(Corvex, PrintPlatformsListsTheOpenClPlatforms)
{
    setenv("POCL_CACHE_DIR", (std::string(QS_BINARY_DIR) + "/pocl-cache").c_str(), 1);
    MinerProcess miner({ corvexPath(), "--print-platforms" });
    EXPECT_EQ(miner.wait(seconds(60)), 0);
    EXPECT_FALSE(miner.matching(std::regex(R"(^Number of platforms: +[1-9])")).empty()) << miner.text();
    EXPECT_FALSE(miner.matching(std::regex(R"(^  Name: +\S)")).empty()) << miner.text();
}
