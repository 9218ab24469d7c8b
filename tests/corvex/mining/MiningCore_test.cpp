// The mining core without hashing threads: when a job source's nonce counter
// restarts, the pause flag through keys, hand-overs, battery power and user
// activity (read from a fake /sys and /dev tree), jobs that ask for a miner
// signature this build cannot make, the stop, and the speed line's numbers
// and unit.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>
#include <uv.h>

#include "../network/LogCapture.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/IBackend.h"
#include "corvex/backend/IBenchmarkListener.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/backend/ThreadLauncher.h"
#include "corvex/chain/CryptoNoteKeys.h"
#include "corvex/app/Controller.h"
#include "corvex/mining/MiningCore.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/ProcessInfo.h"

using namespace corvex;

namespace {

Job makeJob(const char *id, const char *blobByte, const char *algorithm = "cn/r")
{
    Job job(false, Algorithm(algorithm), String("client"));
    job.setId(String(id));
    job.setBlob((std::string(blobByte) + std::string(150, '0')).c_str());
    job.setTarget("b88d0600");
    return job;
}

// A controller over a command line whose CPU backend is off (unless a test
// asks otherwise): no thread hashes.
class MiningCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *a : { "corvex", "-o", "127.0.0.1:1", "-u", "x", "--no-color" }) {
            m_args.emplace_back(a);
        }
        for (const char *a : extraArgs()) {
            m_args.emplace_back(a);
        }
        for (std::string &a : m_args) {
            m_argv.push_back(a.data());
        }
        m_argv.push_back(nullptr);
        m_process.reset(new ProcessInfo(static_cast<int>(m_args.size()), m_argv.data()));
        m_controller.reset(new Controller(*m_process));
        ASSERT_TRUE(m_controller->isReady());
        m_log.reset(new test::LogCapture());
        m_controller->init();
        m_core.reset(new MiningCore(m_controller.get()));
    }

    void TearDown() override
    {
        m_core->stop();
        m_core.reset();
        m_controller->stop();
        m_controller.reset();
        m_log.reset();
    }

    virtual std::vector<const char *> extraArgs() const { return { "--no-cpu" }; }

    // The miner's lines from here on, from its tag; the --no-cpu fixture's
    // "no backend can mine" line left out.
    std::vector<std::string> minerLines() const
    {
        std::vector<std::string> lines;
        for (const std::string &line : m_log->plain()) {
            if (line.find("miner") != std::string::npos && line.find("no backend can mine") == std::string::npos) {
                lines.push_back(line.substr(line.find("miner")));
            }
        }
        return lines;
    }

    // Takes a block of the user source's nonces, as a worker would.
    void work()
    {
        uint8_t nonce[4] = {};
        NonceAllocator::next(0, nonce, 0x8000, 0xFFFFFFFF);
    }

    std::vector<std::string> m_args;
    std::vector<char *> m_argv;
    std::unique_ptr<ProcessInfo> m_process;
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<MiningCore> m_core;
};

} // namespace


TEST_F(MiningCoreTest, NonceRestartRules)
{
    const Job a = makeJob("a", "01");
    const Job donation = makeJob("d", "02");

    m_core->setJob(a, false);
    EXPECT_EQ(NonceAllocator::counter(0), 0u);
    EXPECT_FALSE(NonceAllocator::isPaused());
    EXPECT_EQ(m_core->job().index(), 0);
    work();

    // A donation job uses its own counter and leaves the user's alone.
    m_core->setJob(donation, true);
    EXPECT_EQ(m_core->job().index(), 1);
    EXPECT_EQ(NonceAllocator::counter(0), 0x8000u);

    // The same user job back after the donation: its counter goes on.
    m_core->setJob(a, false);
    EXPECT_EQ(NonceAllocator::counter(0), 0x8000u);

    // A job with the same blob never restarts it, even under another id.
    m_core->setJob(makeJob("a2", "01"), false);
    EXPECT_EQ(NonceAllocator::counter(0), 0x8000u);

    // A new user job does.
    m_core->setJob(makeJob("b", "03"), false);
    EXPECT_EQ(NonceAllocator::counter(0), 0u);
}


TEST_F(MiningCoreTest, PauseByKeyBeforeTheFirstJob)
{
    const uint64_t sequence = NonceAllocator::sequence(NonceAllocator::CPU);
    m_core->execCommand('p');
    EXPECT_FALSE(m_core->isEnabled());

    m_core->setJob(makeJob("a", "01"), false);
    EXPECT_TRUE(NonceAllocator::isPaused());
    EXPECT_GT(NonceAllocator::sequence(NonceAllocator::CPU), sequence);

    m_core->execCommand('R');
    EXPECT_TRUE(m_core->isEnabled());
    EXPECT_FALSE(NonceAllocator::isPaused());

    m_core->pause();    // no active pool
    EXPECT_TRUE(NonceAllocator::isPaused());
    m_core->execCommand('p');
    m_core->execCommand('r');
    EXPECT_TRUE(NonceAllocator::isPaused());    // still no job to resume
    m_core->setJob(makeJob("b", "02"), false);
    EXPECT_FALSE(NonceAllocator::isPaused());

    const std::vector<std::string> expected = { "miner    paused, press  r  to resume", "miner    resumed",
                                                "miner    paused, press  r  to resume", "miner    resumed" };
    EXPECT_EQ(minerLines(), expected);
}


namespace {

// A miner that pauses on battery power and while the user was active in the
// last minute, on a machine whose power supply and terminals are files of a
// fake root: one battery, and one terminal whose access time is the last input.
class AutomaticPauseTest : public MiningCoreTest
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/corvex-pause-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_root = dir;
        std::filesystem::create_directories(m_root + "/sys/class/power_supply/BAT0");
        std::filesystem::create_directories(m_root + "/dev/pts");
        std::ofstream(m_root + "/sys/class/power_supply/BAT0/type") << "Battery\n";
        std::ofstream(m_root + "/dev/pts/0") << "";
        setBattery(false);
        setLastInput(std::chrono::minutes(10));
        OsPlatform::setRootForTests(m_root.c_str());
        MiningCoreTest::SetUp();
    }

    void TearDown() override
    {
        MiningCoreTest::TearDown();
        OsPlatform::setRootForTests("");
        std::filesystem::remove_all(m_root);
    }

    std::vector<const char *> extraArgs() const override
    {
        return { "--no-cpu", "--pause-on-battery", "--pause-on-active=60" };
    }

    void setBattery(bool discharging)
    {
        std::ofstream(m_root + "/sys/class/power_supply/BAT0/status") << (discharging ? "Discharging\n" : "Charging\n");
    }

    void setLastInput(std::chrono::milliseconds ago)
    {
        const auto at = std::chrono::system_clock::now().time_since_epoch() - ago;
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        timespec times[2];
        times[0].tv_sec  = ms / 1000;
        times[0].tv_nsec = (ms % 1000) * 1000000;
        times[1].tv_sec  = 0;
        times[1].tv_nsec = UTIME_OMIT;
        ASSERT_EQ(utimensat(AT_FDCWD, (m_root + "/dev/pts/0").c_str(), times, 0), 0);
    }

    std::string m_root;
};

} // namespace


TEST_F(AutomaticPauseTest, BatteryAndUserActivityPauseUntilBothEnd)
{
    m_core->setJob(makeJob("a", "01"), false);
    m_core->onTimeout(nullptr);
    EXPECT_FALSE(NonceAllocator::isPaused());
    EXPECT_TRUE(minerLines().empty());

    // Each step: what changes, whether the workers are held afterwards, and the lines it adds.
    const struct
    {
        const char *step;
        std::function<void()> act;
        bool paused;
        std::vector<std::string> lines;
    } steps[] = {
        { "key p", [&] { m_core->execCommand('p'); }, true, { "miner    paused, press  r  to resume" } },
        { "on battery while paused by key: no second paused line",
          [&] { setBattery(true); m_core->onTimeout(nullptr); }, true, { "miner    on battery power" } },
        { "key r on battery is refused", [&] { m_core->execCommand('r'); }, true,
          { "miner    can't resume while on battery power" } },
        { "the user types", [&] { setLastInput(std::chrono::seconds(1)); m_core->onTimeout(nullptr); }, true,
          { "miner    user active" } },
        { "AC power while the user is still active", [&] { setBattery(false); m_core->onTimeout(nullptr); }, true,
          { "miner    on AC power" } },
        { "nothing changed", [&] { m_core->onTimeout(nullptr); }, true, {} },
        { "the user went away", [&] { setLastInput(std::chrono::minutes(2)); m_core->onTimeout(nullptr); }, false,
          { "miner    user inactive", "miner    resumed" } },
        { "on battery alone", [&] { setBattery(true); m_core->onTimeout(nullptr); }, true,
          { "miner    on battery power", "miner    paused" } },
        { "back on AC", [&] { setBattery(false); m_core->onTimeout(nullptr); }, false,
          { "miner    on AC power", "miner    resumed" } },
    };

    size_t seen = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_EQ(NonceAllocator::isPaused(), s.paused);
        EXPECT_EQ(m_core->isEnabled(), !s.paused);
        const std::vector<std::string> lines = minerLines();
        ASSERT_GE(lines.size(), seen);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + seen, lines.end()), s.lines);
        seen = lines.size();
    }
}


TEST_F(MiningCoreTest, JobThatNeedsASignatureThatCannotBeMadeIsNotMined)
{
    // The network installs the signing; take it away.
    Job::setSignatureFunction(nullptr);
    m_core->setJob(makeJob("a", "01"), false);
    EXPECT_FALSE(NonceAllocator::isPaused());

    Job job = makeJob("signed", "02");
    job.setSigKey(std::string(2 * Job::kSignatureKeysSize, '1').c_str());
    ASSERT_TRUE(job.hasMinerSignature());

    // Said once per job, and nothing hashes it.
    m_core->setJob(job, false);
    m_core->setJob(job, false);
    EXPECT_TRUE(NonceAllocator::isPaused());
    const std::vector<std::string> expected = {
        "miner    the pool asks for miner signatures, which this build cannot make: job signed is not mined"
    };
    EXPECT_EQ(minerLines(), expected);

    // A job without one is mined again.
    m_core->setJob(makeJob("b", "03"), false);
    EXPECT_FALSE(NonceAllocator::isPaused());
    Job::setSignatureFunction(CryptoNoteKeys::generateSignature);
}


TEST_F(MiningCoreTest, StopEndsEveryLoop)
{
    m_core->setJob(makeJob("a", "01"), false);
    m_core->stop();
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::CPU), 0u);
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::OPENCL), 0u);
    EXPECT_FALSE(NonceAllocator::isPaused());
}


namespace {

// Two CPU threads that pass their self-tests and then wait, paused by key.
class CpuLaunchTest : public MiningCoreTest
{
protected:
    std::vector<const char *> extraArgs() const override { return { "-t", "2" }; }

    std::vector<std::string> cpuLines() const
    {
        std::vector<std::string> lines;
        for (const std::string &line : m_log->plain()) {
            if (line.find(" cpu ") != std::string::npos && line.find("argon2") == std::string::npos) {
                lines.push_back(std::regex_replace(line.substr(line.find("cpu")), std::regex(R"(\(\d+ ms\))"), "(T ms)"));
            }
        }
        return lines;
    }

    bool waitForLines(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (cpuLines().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return cpuLines().size() >= count;
    }

    rapidjson::Value backendJSON(rapidjson::Document &doc) const { return m_core->backends()[0]->toJSON(doc); }
};

} // namespace


TEST_F(CpuLaunchTest, ThreadsRestartOnlyWhenTheLaunchChanges)
{
    m_core->execCommand('p');
    m_core->setJob(makeJob("a", "01", "cn/r"), false);
    ASSERT_TRUE(waitForLines(2));

    // cn/2 has the same launch entry by entry: nothing restarts, the backend still names cn/r.
    m_core->setJob(makeJob("b", "02", "cn/2"), false);
    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value json = backendJSON(doc);
    EXPECT_STREQ(json["algo"].GetString(), "cn/r");
    EXPECT_STREQ(json["profile"].GetString(), "*");
    EXPECT_EQ(json["memory"].GetUint64(), 2u * 2097152u);
    ASSERT_TRUE(json["threads"].IsArray());
    EXPECT_EQ(json["threads"].Size(), 2u);

    // cn-lite/1 needs 1 MB scratchpads: a new launch.
    m_core->setJob(makeJob("c", "03", "cn-lite/1"), false);
    ASSERT_TRUE(waitForLines(5));
    json = backendJSON(doc);
    EXPECT_STREQ(json["algo"].GetString(), "cn-lite/1");
    EXPECT_EQ(json["memory"].GetUint64(), 2u * 1048576u);
    const std::vector<std::string> members = { "type", "enabled", "algo", "profile", "hw-aes", "priority", "msr", "asm",
                                               "argon2-impl", "hugepages", "memory", "hashrate", "threads" };
    std::vector<std::string> names;
    for (auto it = json.MemberBegin(); it != json.MemberEnd(); ++it) {
        names.emplace_back(it->name.GetString());
    }
    EXPECT_EQ(names, members);

    m_core->stop();
    m_core->stop();    // nothing runs: no second line
    const std::vector<std::string> expected = {
        "cpu      use profile  *  (2 threads) scratchpad 2048 KB",
        "cpu      READY threads 2/2 (2) huge pages 0% 0/2 memory 4096 KB (T ms)",
        "cpu      stopped (T ms)",
        "cpu      use profile  *  (2 threads) scratchpad 1024 KB",
        "cpu      READY threads 2/2 (2) huge pages 0% 0/2 memory 2048 KB (T ms)",
        "cpu      stopped (T ms)",
    };
    EXPECT_EQ(cpuLines(), expected);
}


namespace {

// One light-mode RandomX thread and a benchmark run of the standard job, on
// the started controller's core (the one the threads take their jobs from).
class BenchmarkChainTest : public MiningCoreTest, public IBenchmarkListener
{
protected:
    std::vector<const char *> extraArgs() const override { return { "-t", "1", "--randomx-mode=light" }; }

    void SetUp() override
    {
        MiningCoreTest::SetUp();
        m_core.reset();
        m_controller->start();
    }

    void TearDown() override
    {
        m_controller->stop();
        m_controller.reset();
        m_log.reset();
    }

    void onBenchmarkDone(uint64_t hashSum, uint64_t, uint64_t) override
    {
        m_sum  = hashSum;
        m_done = true;
    }
    void onBenchmarkStart(uint64_t, uint32_t, IBackend *) override {}
    void onBenchmarkFailed(const char *reason) override { m_failure = reason; }

    bool m_done    = false;
    uint64_t m_sum = 0;
    std::string m_failure;
};


Job benchmarkJob(const char *algorithm)
{
    Job job(false, Algorithm(algorithm), String("benchmark"));
    job.setBlob(std::string(224, '0').c_str());
    job.setDiff(UINT64_MAX);
    job.setHeight(1);
    job.setId("00000000");
    job.setSeedHash(std::string(64, '0').c_str());
    job.setBenchSize(8);
    return job;
}


bool noThread(pthread_t *, int64_t, ThreadLauncher::Body, void *)
{
    return false;
}

} // namespace


// The thread's hashing restarts after its first hashes (as after a pause and a
// resume, or a hand-over of the same job). It used to put the sum into the blob
// it had already started to hash: run on a loaded machine, the benchmark
// reported a mismatch when the thread started before the hand-over was over.
TEST_F(BenchmarkChainTest, ARestartMidRunHashesTheSameChain)
{
    BenchmarkSession::create(this, 8);
    m_controller->core()->setJob(benchmarkJob("rx/0"), false);

    auto runLoopUntil = [](const std::function<bool()> &condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            uv_run(uv_default_loop(), UV_RUN_NOWAIT);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return condition();
    };
    ASSERT_TRUE(runLoopUntil([] { return BenchmarkSession::hashSum() != 0; }));
    NonceAllocator::touch();
    ASSERT_TRUE(runLoopUntil([this] { return m_done; }));

    // What the benchmark's one-thread run of this job gives (bench_test.cpp).
    EXPECT_EQ(m_sum, 0xFA606570CAA9CAD8ull);
}


// A benchmark job the CPU backend cannot run (KawPow, which "-t" turns off)
// or whose threads all fail to start ends the run with the backend's reason
// instead of waiting for threads that never hash.
TEST_F(BenchmarkChainTest, AJobTheCpuCannotRunFailsTheRun)
{
    struct Case
    {
        const char *algorithm;
        ThreadLauncher::Start start;
        const char *reason;
    };
    const Case cases[] = {
        { "kawpow", nullptr, "cpu disabled for kawpow (no suitable configuration found)" },
        { "cn/r", noThread, "cpu disabled (failed to start threads)" },
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.algorithm);
        m_failure.clear();
        BenchmarkSession::create(this, 8);
        ThreadLauncher::setStartFunction(c.start);
        m_controller->core()->setJob(benchmarkJob(c.algorithm), false);
        ThreadLauncher::setStartFunction(nullptr);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!BenchmarkSession::isFinished() && std::chrono::steady_clock::now() < deadline) {
            uv_run(uv_default_loop(), UV_RUN_NOWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(BenchmarkSession::isFinished());
        EXPECT_EQ(m_failure, c.reason);
        EXPECT_FALSE(m_done);
        m_controller->core()->stop();
    }
}


TEST(SpeedLine, NumbersAndUnit)
{
    struct Case
    {
        double sums[3];
        double max;
        const char *text;
    };
    const Case cases[] = {
        { { NAN, NAN, NAN }, 0.0, "n/a n/a n/a H/s max n/a H/s" },
        { { 0.0, 0.0, 0.0 }, 2000000.0, "n/a n/a n/a MH/s max 2.00 MH/s" },
        { { 99.999, 100.0, 5.5 }, 100.0, "100.00 100.0 5.50 H/s max 100.0 H/s" },
        { { 1500000.0, 1400000.0, NAN }, 1500000.0, "1.50 1.40 n/a MH/s max 1.50 MH/s" },
        { { 1234.56, NAN, NAN }, 1234.56, "1234.6 n/a n/a H/s max 1234.6 H/s" },
    };
    for (const Case &c : cases) {
        const speed_detail::Line line = speed_detail::line(c.sums, c.max);
        const std::string text = line.numbers[0] + " " + line.numbers[1] + " " + line.numbers[2] + " " + line.unit +
                                 " max " + line.max + " " + line.unit;
        EXPECT_EQ(text, c.text);
    }
}
