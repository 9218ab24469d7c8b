// KawPow on OpenCL: the period programs' text against a period-0 sample and
// the CPU hash's program, and the runner on a DAG cut to 4 MiB: its DAG items
// and its hits equal the CPU reference over that DAG. No period program is
// published; the sample is what a separate implementation of the ProgPoW
// program generator (KISS99 on the period seed, as EIP-1057 describes it)
// gives for period 0.

#include "corvex/gpu/Ethash.h"
#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/KawPowHash.h"
#include "corvex/gpu/KawPowMath.h"
#include "corvex/gpu/opencl/OclKawPow.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/runners/OclKawPowRunner.h"
#include "corvex/network/Job.h"

#include "corvex/network/LogCapture.h"
#include "FakeGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace corvex;
using test::FakeGpu;

namespace {

constexpr uint64_t kSmallDag = 4 * 1024 * 1024;


// The runner over the first 4 MiB of each epoch's DAG.
class SmallDagRunner : public OclKawPowRunner
{
public:
    using OclKawPowRunner::OclKawPowRunner;
    uint64_t dagSize(uint32_t) const override { return kSmallDag; }
};


// What the CPU program of the hash says, in the source's forms.
std::string cpuProgramText(uint64_t period, std::string &loads)
{
    const kawpow::Program program(period);
    auto reg = [](uint32_t i) { return "mix[" + std::to_string(i) + "]"; };
    auto merge = [](const std::string &a, const std::string &b, uint32_t r) {
        const std::string x = std::to_string(((r >> 16) % 31) + 1);
        switch (r % 4) {
        case 0: return a + " = (" + a + " * 33) + " + b + ";\n";
        case 1: return a + " = (" + a + " ^ " + b + ") * 33;\n";
        case 2: return a + " = ROTL32(" + a + ", " + x + ") ^ " + b + ";\n";
        default: return a + " = ROTR32(" + a + ", " + x + ") ^ " + b + ";\n";
        }
    };
    static const char *const forms[11] = { "A + B", "A * B", "mul_hi(A, B)", "min(A, B)", "ROTL32(A, B % 32)",
                                           "ROTR32(A, B % 32)", "A & B", "A | B", "A ^ B", "clz(A) + clz(B)",
                                           "popcount(A) + popcount(B)" };

    std::string text;
    for (int i = 0; i < kawpow::kMathOps; ++i) {
        if (i < kawpow::kCacheOps) {
            const auto &op = program.cache[i];
            text += "offset = " + reg(op.src) + " % PROGPOW_CACHE_WORDS;\ndata = c_dag[offset];\n";
            text += merge(reg(op.dst), "data", op.sel);
        }
        const auto &op = program.math[i];
        std::string form = forms[op.sel1 % 11];
        for (size_t at; (at = form.find('A')) != std::string::npos;) {
            form.replace(at, 1, reg(op.src1));
        }
        for (size_t at; (at = form.find('B')) != std::string::npos;) {
            form.replace(at, 1, reg(op.src2));
        }
        text += "data = " + form + ";\n";
        text += merge(reg(op.dst), "data", op.sel2);
    }
    loads.clear();
    for (int i = 0; i < kawpow::kDagLoads; ++i) {
        loads += merge(reg(program.dag[i].dst), "data_dag.s[" + std::to_string(i) + "]", program.dag[i].sel);
    }
    return text;
}


uint64_t headOf(const uint8_t *hash)
{
    uint64_t head = 0;
    for (int i = 0; i < 8; ++i) {
        head = (head << 8) | hash[i];
    }
    return head;
}


Job kawpowJob(const std::vector<uint8_t> &blob, uint32_t height, uint64_t target)
{
    return test::makeJob(Algorithm::KAWPOW_RVN, blob, target, height);
}


class KawPowRunnerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FakeGpu::load());
        std::lock_guard<std::mutex> lock(KawPowCache::mutex);
        ASSERT_TRUE(KawPowCache::instance.init(0));
    }

    static void TearDownTestSuite() { OclKawPow::clear(); }

    // A set-up runner of intensity nonces for the job.
    static std::unique_ptr<SmallDagRunner> runner(const OclLaunchData &data, const Job &job, std::vector<uint8_t> &blob)
    {
        auto r = std::make_unique<SmallDagRunner>(0, data);
        r->init();
        r->build();
        blob.resize(Job::kMaxBlobSize);
        r->set(job, blob.data());
        return r;
    }
};

} // namespace


TEST(OclKawPowSource, PeriodZeroSample)
{
    const std::string math = OclKawPow::randomMath(0);

    // i = 0: the cache load of mix[29] into mix[18] (ROTR by 6), then
    // min(mix[21], mix[14]) into mix[31] (a * 33 + b).
    EXPECT_EQ(math.rfind("offset = mix[29] % PROGPOW_CACHE_WORDS;\n"
                         "data = c_dag[offset];\n"
                         "mix[18] = ROTR32(mix[18], 6) ^ data;\n"
                         "data = min(mix[21], mix[14]);\n"
                         "mix[31] = (mix[31] * 33) + data;\n"
                         "offset = mix[8] % PROGPOW_CACHE_WORDS;\n"
                         "data = c_dag[offset];\n"
                         "mix[13] = ROTR32(mix[13], 20) ^ data;\n"
                         "data = mix[22] & mix[16];\n"
                         "mix[19] = ROTR32(mix[19], 14) ^ data;\n",
                         0),
              0u)
        << math;
    // i = 17, the last math operation.
    const std::string last = "data = mix[6] & mix[24];\nmix[29] = ROTR32(mix[29], 12) ^ data;\n";
    EXPECT_EQ(math.size() - math.rfind(last), last.size());

    EXPECT_EQ(OclKawPow::dataLoads(0), "mix[0] = ROTR32(mix[0], 17) ^ data_dag.s[0];\n"
                                       "mix[15] = ROTL32(mix[15], 4) ^ data_dag.s[1];\n"
                                       "mix[2] = ROTR32(mix[2], 29) ^ data_dag.s[2];\n"
                                       "mix[30] = ROTR32(mix[30], 22) ^ data_dag.s[3];\n");

    const std::string source = OclKawPow::source(0);
    EXPECT_NE(source.find(math), std::string::npos);
    EXPECT_EQ(source.find("CORVEX_INCLUDE"), std::string::npos);
}


TEST(OclKawPowSource, SameOperationsAsTheCpuProgram)
{
    for (uint64_t period : { uint64_t(1), uint64_t(600), uint64_t(9999), uint64_t(10000), uint64_t(0x123456789ULL) }) {
        std::string loads;
        EXPECT_EQ(OclKawPow::randomMath(period), cpuProgramText(period, loads)) << period;
        EXPECT_EQ(OclKawPow::dataLoads(period), loads) << period;
    }
}


TEST_F(KawPowRunnerTest, DagAndHitsMatchTheCpu)
{
    std::mt19937 random(11);
    std::vector<uint8_t> blob(40);
    for (uint8_t &b : blob) {
        b = static_cast<uint8_t>(random());
    }
    const uint32_t height = 2;
    const uint32_t start  = 1000;

    // The CPU hashes of the round's 256 nonces over the same DAG; the target
    // lets the ten smallest through.
    std::vector<uint64_t> heads;
    {
        std::lock_guard<std::mutex> lock(KawPowCache::mutex);
        for (uint32_t i = 0; i < 256; ++i) {
            uint64_t nonce = 0;
            memcpy(&nonce, blob.data() + 32, 8);
            nonce = (nonce & 0xFFFFFFFF00000000ULL) | (start + i);
            uint8_t output[32];
            uint8_t mix[32];
            KawPowHash::calculate(KawPowCache::instance.view(), KawPowCache::instance.dagItems.data(), kSmallDag, height,
                                  blob.data(), nonce, output, mix);
            heads.push_back(headOf(output));
        }
    }
    std::vector<uint64_t> sorted = heads;
    std::sort(sorted.begin(), sorted.end());
    const uint64_t target = sorted[9];
    std::set<uint32_t> expected;
    for (uint32_t i = 0; i < 256; ++i) {
        if (heads[i] <= target) {
            expected.insert(start + i);
        }
    }

    test::LogCapture log;
    const OclLaunchData data = FakeGpu::launch(Algorithm::KAWPOW_RVN, OclThread::kawpow(0, 256, 256));
    std::vector<uint8_t> work = blob;
    auto r = runner(data, kawpowJob(blob, height, target), work);
    EXPECT_EQ(r->workGroupSize(), 256u);

    // The DAG items the device computed.
    std::vector<uint8_t> dag(kSmallDag);
    ASSERT_EQ(OclLib::enqueueReadBuffer(r->queue(), r->dag(), CL_TRUE, 0, dag.size(), dag.data()), CL_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(KawPowCache::mutex);
        const LightCacheView view = KawPowCache::instance.view();
        for (uint32_t index : { 0u, 1u, 255u, 256u, 4097u, 65535u }) {
            uint8_t item[64];
            ethash::calculateDagItem(item, index, KawPowCache::kDagParents, view);
            EXPECT_EQ(test::toHex(dag.data() + 64 * size_t(index), 64), test::toHex(item, 64)) << index;
        }
    }

    uint32_t results[256] = {};
    r->run(start, results);
    EXPECT_EQ(results[255], expected.size());
    EXPECT_EQ(std::set<uint32_t>(results, results + results[255]), expected);
    EXPECT_EQ(r->processedHashes(), 256u);

    // Every nonce a hit: 15 of them come back.
    r->set(kawpowJob(blob, height, UINT64_MAX), work.data());
    r->run(start, results);
    EXPECT_EQ(results[255], 15u);

    const std::vector<std::string> lines = log.plain();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind(" opencl   KawPow DAG for epoch 0 calculated (", 0) == 0;
    }));
}


// A hit ends the round: the work-groups that start after it are skipped and
// not counted. A new job raises the same flag through the control queue (on
// this device the write waits for the running search, so it is read back).
TEST_F(KawPowRunnerTest, HitOrNewJobStopsTheRound)
{
    constexpr uint32_t kRound = 64 * 256;
    std::vector<uint8_t> blob(40, 0x42);
    const OclLaunchData data = FakeGpu::launch(Algorithm::KAWPOW_RVN, OclThread::kawpow(0, kRound, 64));
    std::vector<uint8_t> work = blob;
    auto r = runner(data, kawpowJob(blob, 2, UINT64_MAX), work);

    uint32_t results[256] = {};
    r->run(0, results);
    EXPECT_EQ(results[255], 15u);
    EXPECT_LT(r->processedHashes(), kRound / 2);
    EXPECT_GT(r->processedHashes(), 0u);
    EXPECT_EQ(r->processedHashes() % 64, 0u);

    uint32_t stop[2] = {};
    r->jobEarlyNotification(Job());
    ASSERT_EQ(OclLib::enqueueReadBuffer(r->queue(), r->stopFlag(), CL_TRUE, 0, sizeof(stop), stop), CL_SUCCESS);
    EXPECT_EQ(stop[0], 1u);

    // The next round starts with the flag down.
    r->set(kawpowJob(blob, 2, 0), work.data());
    r->run(0, results);
    EXPECT_EQ(results[255], 0u);
    EXPECT_EQ(r->processedHashes(), kRound);
}


// One program per period, work-group size and device; threads share it;
// a new period drops those before the previous one; a program that does
// not compile leaves nothing and fails the round.
TEST_F(KawPowRunnerTest, ProgramCache)
{
    OclKawPow::clear();
    std::vector<uint8_t> blob(40, 7);

    const OclLaunchData wide = FakeGpu::launch(Algorithm::KAWPOW_RVN, OclThread::kawpow(0, 256, 256));
    std::vector<uint8_t> w1 = blob, w2 = blob, w3 = blob;
    auto first  = runner(wide, kawpowJob(blob, 0, 0), w1);
    auto second = runner(wide, kawpowJob(blob, 1, 0), w2);   // the same period
    EXPECT_TRUE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 0, 256));

    // The next period is compiled on the builder thread (minutes on a busy machine).
    for (int i = 0; i < 6000 && !OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 1, 256); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 1, 256));

    const OclLaunchData narrow = FakeGpu::launch(Algorithm::KAWPOW_RVN, OclThread::kawpow(0, 128, 64));
    auto third = runner(narrow, kawpowJob(blob, 0, 0), w3);
    EXPECT_TRUE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 0, 64));

    // Period 3: periods 0 and 1 go, of every work-group size.
    first->set(kawpowJob(blob, 9, 0), w1.data());
    EXPECT_TRUE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 3, 256));
    EXPECT_FALSE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 0, 256));
    EXPECT_FALSE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 1, 256));
    EXPECT_FALSE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 0, 64));

    // The shared program stays usable by a runner that took it before.
    uint32_t results[256] = {};
    second->run(0, results);
    EXPECT_EQ(results[255], 0u);

    third.reset();   // a runner's end empties the cache
    EXPECT_EQ(OclKawPow::cacheSize(), 0u);

    class Broken : public SmallDagRunner
    {
    public:
        using SmallDagRunner::SmallDagRunner;
        const char *buildOptions() const override { return " -Dkeccak_f800=+"; }
    };
    Broken broken(0, wide);
    broken.init();
    broken.build();
    testing::internal::CaptureStdout();
    std::vector<uint8_t> w4 = blob;
    w4.resize(Job::kMaxBlobSize);
    broken.set(kawpowJob(blob, 300, 0), w4.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("BUILD LOG:\n", 0), 0u);
    EXPECT_FALSE(OclKawPow::isCached(Algorithm::KAWPOW_RVN, 0, 100, 256));

    test::LogCapture log;
    EXPECT_THROW(broken.run(0, results), std::runtime_error);
    ASSERT_FALSE(log.plain().empty());
    EXPECT_EQ(log.plain().back(), " opencl   error CL_INVALID_KERNEL when calling clEnqueueNDRangeKernel for kernel progpow_search");
}
