// The CPU worker's self-test over its own lanes and AES kind, which checks
// the published answers of every algorithm of its family, a worker that gets
// no hashing memory, and the READY line of a launch.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "../network/LogCapture.h"
#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/IWorker.h"
#include "corvex/backend/MemoryBlock.h"
#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/mining/CpuLaunchStatus.h"
#include "corvex/mining/CpuWorker.h"

using namespace corvex;

namespace {

CpuConfig configWithAes(bool hardware)
{
    rapidjson::Document doc;
    doc.Parse(hardware ? R"({"hw-aes": true})" : R"({"hw-aes": false})");
    CpuConfig config;
    config.read(doc);
    return config;
}

bool selfTest(const char *algorithm, uint32_t lanes, bool hardwareAes)
{
    const CpuConfig config = configWithAes(hardwareAes);
    const CpuLaunchData data(nullptr, Algorithm(algorithm), config, CpuThread(lanes, -1), 1, { -1 });
    std::unique_ptr<IWorker> worker(createCpuWorker(0, data));
    return worker && worker->selfTest();
}

} // namespace


TEST(CpuWorker, SelfTestByFamilyLanesAndAes)
{
    CpuInfoFacade::replace(new TopologyCpuInfo("pack:1 core:2 pu:1"));

    struct Case
    {
        const char *algorithm;
        uint32_t lanes;
        bool hardwareAes;
        bool passes;
    };
    const bool aes = CpuInfoFacade::info()->hasAES();
    const Case cases[] = {
        { "rx/0", 1, true, true },               // no RandomX hash is tested
        { "cn/r", 1, aes, true },                // the twelve 2 MB variants, cn/r by height
        { "cn/r", 3, false, true },              // three lanes, software AES
        { "cn/half", 5, aes, true },
        { "cn-lite/1", 2, aes, true },
        { "cn-heavy/xhv", 4, false, true },
        { "cn-pico/tlo", 2, aes, true },
        { "cn/upx2", 5, aes, true },
        { "argon2/ninja", 1, aes, true },        // also runs chukwav2, which needs 1 MB
        { "ghostrider", 8, aes, true },          // both runs over all eight lanes, and block 1
        { "kawpow", 1, aes, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(selfTest(c.algorithm, c.lanes, c.hardwareAes), c.passes) << c.algorithm << " x" << c.lanes;
    }

    // Only the instances of 1 to 5 and 8 lanes exist; a RandomX worker of
    // more than one lane would not be made by the launch clamp and fails.
    const CpuConfig config = configWithAes(aes);
    CpuLaunchData seven(nullptr, Algorithm("cn/r"), config, CpuThread(5, -1), 1, { -1 });
    seven.intensity = 7;
    EXPECT_EQ(createCpuWorker(0, seven), nullptr);
    CpuLaunchData wideRx(nullptr, Algorithm("rx/0"), config, CpuThread(1, -1), 1, { -1 });
    wideRx.intensity = 2;
    std::unique_ptr<IWorker> worker(createCpuWorker(0, wideRx));
    EXPECT_FALSE(worker->selfTest());
    // GhostRider needs all eight lanes; a narrower worker neither tests nor counts a helper thread.
    CpuLaunchData narrowGr(nullptr, Algorithm("gr"), config, CpuThread(8, -1), 1, { -1 });
    narrowGr.intensity = 4;
    worker.reset(createCpuWorker(0, narrowGr));
    EXPECT_FALSE(worker->selfTest());
    EXPECT_EQ(worker->threads(), 1u);

    CpuInfoFacade::release();
}


// In a child process whose address space has no room left for the scratchpads:
// the worker says so and fails its self-test, touching no memory it lacks.
TEST(CpuWorkerDeathTest, NoHashingMemoryFailsTheSelfTest)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        CpuInfoFacade::replace(new TopologyCpuInfo("pack:1 core:2 pu:1"));
        test::LogCapture log;
        long pages = 0;
        if (FILE *statm = fopen("/proc/self/statm", "r")) {
            if (fscanf(statm, "%ld", &pages) != 1) {
                pages = 0;
            }
            fclose(statm);
        }
        // 4 MB to spare; four lanes of cn-heavy need 16 MB.
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (4 << 20);
        const rlimit rl{ limit, limit };
        setrlimit(RLIMIT_AS, &rl);

        const bool passed = selfTest("cn-heavy/0", 4, false);
        for (const std::string &line : log.plain()) {
            fprintf(stderr, "%s\n", line.c_str());
        }
        _exit(passed ? 0 : 3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), "cpu      thread #0 can't get 16384 KB of hashing memory");
}


TEST(CpuLaunchStatus, ReadyLine)
{
    class Fake : public IWorker
    {
    public:
        explicit Fake(const MemoryBlock *block) : m_block(block) {}
        bool selfTest() override                                     { return true; }
        const MemoryBlock *memory() const override                   { return m_block; }
        size_t id() const override                                   { return 0; }
        uint32_t intensity() const override                          { return 1; }
        size_t threads() const override                              { return 1; }
        void hashrateData(uint64_t &, uint64_t &, uint64_t &) const override {}
        void jobEarlyNotification(const Job &) override              {}
        void start() override                                        {}

    private:
        const MemoryBlock *m_block;
    };

    std::vector<std::unique_ptr<MemoryBlock>> blocks;
    std::vector<std::unique_ptr<Fake>> workers;
    for (int i = 0; i < 4; ++i) {
        blocks.emplace_back(new MemoryBlock(2 * 1024 * 1024, false, false, false));
        workers.emplace_back(new Fake(blocks.back().get()));
    }

    test::LogCapture log;
    CpuLaunchStatus status;
    status.reset(Algorithm("rx/0"), 4, 1000);
    for (auto &worker : workers) {
        status.report(worker.get(), true);
    }
    ASSERT_TRUE(status.isComplete());
    status.printReady(1250);

    status.reset(Algorithm("cn/r"), 4, 0);
    status.report(workers[0].get(), true);
    status.report(workers[0].get(), true);      // the same block counts once
    status.report(nullptr, false);
    EXPECT_FALSE(status.isComplete());
    status.report(workers[3].get(), true);
    status.printReady(7);

    status.reset(Algorithm("cn/r"), 2, 0);
    status.report(nullptr, false);
    status.report(nullptr, false);
    status.printReady(7);

    const std::vector<std::string> lines = log.plain();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(lines[0].find(" cpu ")), " cpu      READY threads 4/4 (4) huge pages 0% 0/4 memory 8192 KB (250 ms)");
    EXPECT_EQ(lines[1].substr(lines[1].find(" cpu ")), " cpu      READY threads 3/4 (3) huge pages 0% 0/2 memory 6144 KB (7 ms)");
    EXPECT_EQ(lines[2].substr(lines[2].find(" cpu ")), " cpu      disabled (failed to start threads)");
    const std::vector<std::string> colored = log.colored();
    EXPECT_NE(colored[0].find("threads \x1b[1;36m4/4 (4)"), std::string::npos);
    EXPECT_NE(colored[1].find("threads \x1b[1;33m3/4 (3)"), std::string::npos);
    EXPECT_NE(colored[0].find("huge pages \x1b[1;31m0%"), std::string::npos);
}
