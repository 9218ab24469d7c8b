// The CryptoNight runner on the POCL device: every variant's states and final
// hashes equal the CPU hash of the same blob and nonce, in each scratchpad
// layout; the four final kernels at their exact target boundaries; cn/r per
// height.

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnFinal.h"
#include "corvex/cryptonight/CnHashFn.h"
#include "corvex/cryptonight/CnR.h"
#include "corvex/gpu/opencl/OclCnR.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/runners/OclCnRunner.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/Keccak.h"

#include "FakeGpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace corvex;
using test::FakeGpu;
using test::makeJob;

namespace {

// Reads bytes 24..31 of a 32-byte hash as a 64-bit word in host byte order; this word is what
// these tests compare with a job's 64-bit target.
uint64_t lastWord(const uint8_t *hash)
{
    uint64_t value = 0;
    memcpy(&value, hash + 24, 8);
    return value;
}


// The nonce sits at bytes 39..42 of the blob and is read in host order, so rounds start from the
// blob's own nonce.
uint32_t nonceOf(const std::vector<uint8_t> &blob)
{
    uint32_t nonce = 0;
    memcpy(&nonce, blob.data() + 39, 4);
    return nonce;
}


// CPU hashes of blob with the nonces start .. start + count - 1: final states and hashes.
struct CpuHashes
{
    // The 200-byte context state after each hash, one entry per nonce in nonce order.
    std::vector<std::vector<uint8_t>> states;
    // The 32-byte final hash for each nonce, in the same order as states.
    std::vector<std::vector<uint8_t>> hashes;
};


CpuHashes cpuHashes(uint32_t id, std::vector<uint8_t> blob, uint32_t start, uint32_t count, uint64_t height = 0)
{
    // The scratchpad is sized by the algorithm's own memory parameter, and the one context reuses
    // it for every nonce.
    const size_t memory = cnParams(id).memory;
    std::vector<uint8_t> pad(memory);
    cryptonight_ctx *ctx[1] = {};
    CnCtx::create(ctx, pad.data(), memory, 1);
    // Uses the hardware-AES hash function when the CPU has AES and the software one otherwise, one
    // hash per call.
    const CnHashFn fn = (cnaes::hasHardwareAes() ? cnhw::hashFn : cnsoft::hashFn)(id, 1);

    CpuHashes out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t nonce = start + i;
        // The blob is taken by value, so writing each nonce into bytes 39..42 leaves the caller's
        // blob unchanged.
        memcpy(blob.data() + 39, &nonce, 4);
        uint8_t hash[32];
        fn(blob.data(), blob.size(), hash, ctx, height);
        // The state is copied straight after each hash because the next nonce overwrites
        // ctx[0]->state.
        out.states.emplace_back(ctx[0]->state, ctx[0]->state + 200);
        out.hashes.emplace_back(hash, hash + 32);
    }
    CnCtx::release(ctx, 1);
    return out;
}


class CnRunnerTest : public testing::Test
{
protected:
    // Every test in the suite needs the POCL-backed loader; a failed load stops the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(FakeGpu::load()); }

    // Runs one round of count hashes from the blob's own nonce and compares
    // every state with the CPU's, and the found set with the CPU's hashes at
    // the target of the first hash.
    static void checkRound(const Algorithm &algorithm, const OclThread &thread, const char *vendor,
                           const std::vector<uint8_t> &blob)
    {
        // Each call builds a fresh runner; init and build run before the round, as they do in
        // every test here.
        const OclLaunchData data = FakeGpu::launch(algorithm, thread, vendor);
        OclCnRunner runner(0, data);
        runner.init();
        runner.build();
        checkRound(runner, blob, 0);
    }

    static void checkRound(OclCnRunner &runner, const std::vector<uint8_t> &blob, uint64_t height)
    {
        const Algorithm &algorithm = runner.algorithm();
        const uint32_t count  = runner.intensity();
        // The round covers nonces start .. start + intensity - 1, the same nonces the CPU hashes.
        const uint32_t start  = nonceOf(blob);
        const CpuHashes cpu   = cpuHashes(algorithm.id(), blob, start, count, height);
        // With the first hash's last word as the target, the start nonce always qualifies, since
        // its word is equal; other nonces qualify only when their word is at or below it.
        const uint64_t target = lastWord(cpu.hashes[0].data());

        Job job = makeJob(algorithm, blob, target, height);
        // Checks that makeJob's hex turns back into the same 64-bit target, so the GPU compares
        // against exactly this value.
        ASSERT_EQ(job.target(), target);
        // set gets a buffer of Job::kMaxBlobSize bytes rather than the blob's own storage, because
        // padding is written in place past the blob's end (see pad in SizesAndOptions).
        std::vector<uint8_t> work(Job::kMaxBlobSize);
        memcpy(work.data(), blob.data(), blob.size());
        runner.set(job, work.data());

        // Results come back as up to 255 nonces with their count in the last slot, results[255];
        // the array starts zeroed.
        uint32_t results[256] = {};
        runner.run(start, results);

        std::vector<uint8_t> states(size_t(count) * 200);
        // A blocking read (CL_TRUE) of every hash's 200-byte state from the runner's states
        // buffer, in nonce order.
        ASSERT_EQ(OclLib::enqueueReadBuffer(runner.queue(), runner.states(), CL_TRUE, 0, states.size(), states.data()),
                  CL_SUCCESS);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(test::toHex(states.data() + 200 * i, 200), test::toHex(cpu.states[i].data(), 200))
                << algorithm.name() << " hash " << i << " height " << height;
        }

        std::set<uint32_t> expected;
        for (uint32_t i = 0; i < count; ++i) {
            // A nonce is expected when its CPU last word is at or below the target, the same rule
            // FinalKernelsAtTheirBoundaries checks on the kernels.
            if (lastWord(cpu.hashes[i].data()) <= target) {
                expected.insert(start + i);
            }
        }
        // Built from the first results[255] entries, so the order in which the GPU reported them
        // does not matter.
        const std::set<uint32_t> found(results, results + results[255]);
        EXPECT_EQ(found, expected) << algorithm.name() << " height " << height;
        EXPECT_EQ(found.count(start), 1u) << algorithm.name();
    }
};

} // namespace


// One row per CryptoNight algorithm: the CPU registry's known answer for
// the blob, and the scratchpad layout the round runs with (NVIDIA: one piece
// per hash; AMD: the thread's strided index).
struct Variant
{
    Algorithm::Id id;
    const char *answer;
    const char *vendor;
    // 0 in every NVIDIA row and 1 or 2 in the AMD rows; passed to OclThread::cn together with
    // memChunk.
    uint32_t stridedIndex;
    uint32_t memChunk;
};

// Each algorithm gets one row and so runs under one vendor and one scratchpad layout.
const Variant kVariants[] = {
    { Algorithm::CN_0, "1a3ffbee909b420d91f7be6e5fb56db71b3110d886011e877ee5786afd080100", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_1, "f22d3d6203d2a08b41d9027278d8bcc983acada9b68e52e3c689692a50e921d9", FakeGpu::kAmd, 1, 2 },
    { Algorithm::CN_2, "97378282cf10e7ad033f7b8074c40e14d06e7f609dddda787680b58c05f43d21", FakeGpu::kAmd, 2, 1 },
    { Algorithm::CN_FAST, "3c7a61084c5eb865b498ab2f5a1ac52c49c177c2d0133442d65ed514335c82c5", FakeGpu::kAmd, 2, 2 },
    { Algorithm::CN_HALF, "5d4fbc356097ea6440b0888edeb635ddc84a0e397c868456895c3f29be7312a7", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_XAO, "9a29d0c4afdc639b6553b1c83735114c5d77162142975cb850c0a51f6407bd33", FakeGpu::kAmd, 1, 2 },
    { Algorithm::CN_RTO, "82661e1c6e6436668406327a9bb11319a5561615dfec1c9ee3884a6c1ceb76a5", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_RWZ, "5f56c6b0996ba23e0bba0729c99074855a10e3087fdbfe947533547376f075b8", FakeGpu::kAmd, 2, 0 },
    { Algorithm::CN_ZLS, "516e33c6e446abbccdad18c04cd9a25e64102853b20a42dfdeaa8b599ecf40e2", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_DOUBLE, "aefbb3f0cc88046d119f6c54b96d90c9e884ea3b5983a60d50a42d7d3ebe4821", FakeGpu::kAmd, 1, 2 },
    { Algorithm::CN_LITE_0, "3695b4b53bb00358b0ad38dc160feb9e004eece09b83a72ef6ba9864d3510c88", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_LITE_1, "6d8cdc444e9bbbfd68fc43fcd4855b228c8a1bd91d9d00285bec02b7ca2d6741", FakeGpu::kAmd, 2, 2 },
    { Algorithm::CN_HEAVY_0, "9983f21bdf2010a8d707bb2f14d78664bbe1187f55014b39e5f3d69328e48fc2", FakeGpu::kAmd, 1, 2 },
    { Algorithm::CN_HEAVY_XHV, "5ac3f785c490c58550ec95d2726563577e7c1c212d0cde591273201e44fdd5b6", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_HEAVY_TUBE, "fe53352076eae689fa3b4fda614634cfc312ee0c387df2b8b74da2a159741235", FakeGpu::kAmd, 2, 1 },
    { Algorithm::CN_PICO_0, "08f421d7833117300eda66e98f4a2569093df300500173944efc401e9a4a17af", FakeGpu::kAmd, 1, 2 },
    { Algorithm::CN_PICO_TLO, "9975f2c1b3b45434a49386213097f31bb4b9a6586a7e81f4429f6d5f65c38d1a", FakeGpu::kNvidia, 0, 0 },
    { Algorithm::CN_UPX2, "aabbb8ed14a835fa22cfb1b5dea872b0a1d6cbd846f4391c0f01f3875e3a3761", FakeGpu::kAmd, 2, 2 },
    { Algorithm::CN_CCX, "b3a16786d2c985ecadc45f910527c7a196f0e1e97c8709381d7d419335f81672", FakeGpu::kAmd, 2, 1 },
};

class CnVariant : public CnRunnerTest, public testing::WithParamInterface<Variant> {};


TEST_P(CnVariant, RoundMatchesCpuKnownAnswer)
{
    const Variant &v = GetParam();
    const std::vector<uint8_t> blob = test::fromHex(test::kCnBlob);

    // The CPU hash that the round is held against gives the published answer.
    EXPECT_EQ(test::toHex(cpuHashes(v.id, blob, nonceOf(blob), 1).hashes[0].data(), 32), v.answer);

    // Runs the round on the row's vendor with the row's strided index and memory chunk.
    checkRound(v.id, OclThread::cn(0, 4, 4, v.stridedIndex, v.memChunk, 1, 2), v.vendor, blob);
}

INSTANTIATE_TEST_SUITE_P(CryptoNight, CnVariant, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant> &info) {
                             char name[16];
                             // Test names are built from the algorithm id as eight hex digits;
                             // "id" plus eight digits and the terminator fit in 16 bytes.
                             snprintf(name, sizeof(name), "id%08x", static_cast<unsigned>(info.param.id));
                             return std::string(name);
                         });


// The four final kernels on states of our own: for each state, the target
// equal to its hash's last word finds exactly the states at or below it.
TEST_F(CnRunnerTest, FinalKernelsAtTheirBoundaries)
{
    constexpr uint32_t kStates = 8;
    const OclLaunchData data = FakeGpu::launch(Algorithm::CN_0, OclThread::cn(0, kStates, 8, 0, 0, 1, 1),
                                               FakeGpu::kNvidia);
    OclCnRunner runner(0, data);
    runner.init();
    runner.build();

    // The fixed seed 7 gives the same random states on every run.
    std::mt19937_64 random(7);
    // 25 64-bit words make one 200-byte state.
    std::vector<uint64_t> states(kStates * 25);
    for (uint64_t &word : states) {
        word = random();
    }
    ASSERT_EQ(OclLib::enqueueWriteBuffer(runner.queue(), runner.states(), CL_TRUE, 0, states.size() * 8, states.data()),
              CL_SUCCESS);

    cl_int status = CL_SUCCESS;
    // Room for kStates state indices plus two words; slot kStates holds the count, as set below.
    cl_mem branch = OclLib::createBuffer(FakeGpu::context(), CL_MEM_READ_WRITE, (kStates + 2) * 4, nullptr, &status);
    // 1024 bytes are the 256 result words: 255 nonce slots and the count.
    cl_mem output = OclLib::createBuffer(FakeGpu::context(), CL_MEM_READ_WRITE, 1024, nullptr, &status);
    std::vector<uint32_t> list(kStates + 2, 0);
    for (uint32_t i = 0; i < kStates; ++i) {
        // Every state is listed, in order, so each kernel finishes all of them.
        list[i] = i;
    }
    list[kStates] = kStates;
    ASSERT_EQ(OclLib::enqueueWriteBuffer(runner.queue(), branch, CL_TRUE, 0, list.size() * 4, list.data()), CL_SUCCESS);

    const uint32_t start = 1000;
    for (size_t f = 0; f < 4; ++f) {
        // f picks one of the four final kernels, and finalHashes[f] is its CPU counterpart.
        CnBranchKernel kernel(f, runner.program());
        kernel.setArgs(runner.states(), branch, output, kStates);

        std::vector<uint64_t> last(kStates);
        for (uint32_t i = 0; i < kStates; ++i) {
            uint8_t hash[32];
            // The CPU final hash over state i's 200 bytes gives the last word the kernel will
            // compare.
            finalHashes[f](reinterpret_cast<const uint8_t *>(states.data() + 25 * i), 200, hash);
            last[i] = lastWord(hash);
        }

        for (uint32_t i = 0; i < kStates; ++i) {
            uint32_t results[256] = {};
            // The zeroed array is written back before each pass, which resets the count in
            // results[255].
            ASSERT_EQ(OclLib::enqueueWriteBuffer(runner.queue(), output, CL_TRUE, 0, 1024, results), CL_SUCCESS);
            // Targeting state i's own last word means state i must be found, along with every
            // state whose word is no larger, so each boundary is hit exactly.
            kernel.setTarget(last[i]);
            // Enqueued with a nonce base of 1000, so a found state j reports nonce 1000 + j.
            kernel.enqueue(runner.queue(), start, kStates, 8);
            ASSERT_EQ(OclLib::enqueueReadBuffer(runner.queue(), output, CL_TRUE, 0, 1024, results), CL_SUCCESS);

            std::set<uint32_t> expected;
            for (uint32_t j = 0; j < kStates; ++j) {
                if (last[j] <= last[i]) {
                    expected.insert(start + j);
                }
            }
            EXPECT_EQ(std::set<uint32_t>(results, results + results[255]), expected) << kernel.name().data() << " " << i;
        }
    }

    OclLib::releaseMemObject(branch);
    OclLib::releaseMemObject(output);
}


TEST_F(CnRunnerTest, AtMost255NoncesPerRound)
{
    const OclLaunchData data = FakeGpu::launch(Algorithm::CN_UPX2, OclThread::cn(0, 320, 8, 0, 0, 1, 1),
                                               FakeGpu::kNvidia);
    OclCnRunner runner(0, data);
    runner.init();
    runner.build();

    std::vector<uint8_t> blob = test::fromHex(test::kCnBlob);
    // UINT64_MAX as the target makes every hash qualify, so 320 nonces compete for 255 result
    // slots.
    Job job = makeJob(Algorithm::CN_UPX2, blob, UINT64_MAX);
    // Resized after makeJob, so the job carries the 76-byte blob while set gets a kMaxBlobSize
    // buffer to pad in.
    blob.resize(Job::kMaxBlobSize);
    runner.set(job, blob.data());

    uint32_t results[256] = {};
    runner.run(0, results);
    EXPECT_EQ(results[255], 255u);
    // The 255 kept nonces are all different.
    EXPECT_EQ(std::set<uint32_t>(results, results + 255).size(), 255u);
}


TEST_F(CnRunnerTest, SizesAndOptions)
{
    // Keccak padding in place.
    const struct { size_t size; uint32_t padded; } pads[] = { { 76, 136 }, { 135, 136 }, { 136, 272 }, { 404, 408 } };
    // Padding goes to a multiple of 136 bytes. Size 76 pads to 136, with 0x01 at byte 76 and 0x80
    // set in byte 135. Size 135 leaves one byte, which takes both marks as 0x81. Size 136 needs a
    // whole new block, giving 272, and 404 rounds up to 408.
    for (const auto &p : pads) {
        std::vector<uint8_t> blob(Job::kMaxBlobSize, 0xEE);
        EXPECT_EQ(OclCnRunner::pad(blob.data(), p.size), p.padded) << p.size;
        EXPECT_EQ(blob[p.size], p.size + 1 == p.padded ? 0x81 : 0x01) << p.size;
        EXPECT_EQ(blob[p.padded - 1] & 0x80, 0x80) << p.size;
        // The byte before the last is checked for zero only when there are at least two pad bytes.
        if (p.size + 1 < p.padded) {
            EXPECT_EQ(blob[p.padded - 2], 0) << p.size;
        }
    }

    // globalSize rounds up to a multiple of the work size: 1000 is already a multiple of 8, while
    // with 64 it rises to 16 × 64 = 1024.
    EXPECT_EQ(OclCnRunner::globalSize(1000, 8), 1000u);
    EXPECT_EQ(OclCnRunner::globalSize(1000, 64), 1024u);

    // The compile-time definitions; cn-pico on AMD moves strided index 1 to 2.
    const OclLaunchData pico = FakeGpu::launch(Algorithm::CN_PICO_0, OclThread::cn(0, 64, 64, 1, 1, 1, 4), FakeGpu::kAmd);
    // In these two cases WORKSIZE follows the third argument of OclThread::cn and CN_UNROLL
    // follows the last one; the strings are compared as exact text.
    EXPECT_STREQ(OclCnRunner(0, pico).buildOptions(),
                 " -DITERATIONS=65536U -DMASK=131056U -DWORKSIZE=64U -DSTRIDED_INDEX=2U -DMEM_CHUNK_EXPONENT=2U"
                 " -DMEMORY=262144LU -DALGO=1662124544 -DALGO_BASE=1662321152 -DALGO_FAMILY=1662124032 -DCN_UNROLL=4");
    const OclLaunchData heavy = FakeGpu::launch(Algorithm::CN_HEAVY_TUBE, OclThread::cn(0, 8, 8, 1, 2, 1, 8), FakeGpu::kNvidia);
    // On the NVIDIA vendor the requested strided index 1 shows as STRIDED_INDEX=0.
    EXPECT_STREQ(OclCnRunner(0, heavy).buildOptions(),
                 " -DITERATIONS=262144U -DMASK=4194288U -DWORKSIZE=8U -DSTRIDED_INDEX=0U -DMEM_CHUNK_EXPONENT=4U"
                 " -DMEMORY=4194304LU -DALGO=1662386546 -DALGO_BASE=1662320896 -DALGO_FAMILY=1662386176 -DCN_UNROLL=8");

    // A blob of more than 404 bytes fails the job.
    const OclLaunchData data = FakeGpu::launch(Algorithm::CN_UPX2, OclThread::cn(0, 8, 8, 0, 0, 1, 1), FakeGpu::kNvidia);
    OclCnRunner runner(0, data);
    runner.init();
    runner.build();
    // 405 bytes, one past the 404-byte limit, so set throws before any round.
    std::vector<uint8_t> blob(405, 1);
    Job job = makeJob(Algorithm::CN_UPX2, blob, 1);
    blob.resize(Job::kMaxBlobSize);
    try {
        runner.set(job, blob.data());
        // Reached only if set returns normally.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "job size too big");
    }
}


// cn/r: the published answers at their heights, one program per ten heights,
// the next period built ahead at the last height of one, old periods dropped.
TEST_F(CnRunnerTest, CnRProgramsPerHeight)
{
    const std::string t1 = "This is a test This is a test This is a test";
    const std::string t2 = "Lorem ipsum dolor sit amet, consectetur adipiscing";
    // Text blobs of 44 and 50 bytes, long enough to hold the nonce at bytes 39..42; the nonce is
    // whatever those characters hold.
    const std::vector<uint8_t> b1(t1.begin(), t1.end());
    const std::vector<uint8_t> b2(t2.begin(), t2.end());

    // The CPU hashes are checked first, so a later mismatch points at the GPU rather than the
    // reference.
    EXPECT_EQ(test::toHex(cpuHashes(Algorithm::CN_R, b1, nonceOf(b1), 1, 1806260).hashes[0].data(), 32),
              "f759588ad57e758467295443a9bd71490abff8e9dad1b95b6bf2f5d0d78387bc");
    EXPECT_EQ(test::toHex(cpuHashes(Algorithm::CN_R, b2, nonceOf(b2), 1, 1806261).hashes[0].data(), 32),
              "5bb833deca2bdd7252a9ccd7b4ce0b6a4854515794b56c207262f7a5b9bdb566");

    {
        const OclLaunchData data = FakeGpu::launch(Algorithm::CN_R, OclThread::cn(0, 4, 4, 2, 1, 1, 2), FakeGpu::kAmd);
        OclCnRunner runner(0, data);
        runner.init();
        runner.build();
        // No cn/r kernel is chosen until a job brings a height.
        EXPECT_EQ(runner.cn1Name(), nullptr);

        // Height 1806260 opens the period 1806260..1806269, whose one program holds the kernels
        // cn1_1806260 onward.
        checkRound(runner, b1, 1806260);
        EXPECT_STREQ(runner.cn1Name(), "cn1_1806260");
        const cl_program period = runner.cnrProgram();

        checkRound(runner, b2, 1806261);
        EXPECT_STREQ(runner.cn1Name(), "cn1_1806261");
        // 1806261 is in the same period, so the program is kept and only the kernel name changes.
        EXPECT_EQ(runner.cnrProgram(), period);

        // The last height of the period starts the next period's build.
        checkRound(runner, b2, 1806269);
        EXPECT_EQ(runner.cnrProgram(), period);
        // The next period, base 1806270, is built in the background; this waits for it for up to
        // 600 × 100 ms.
        for (int i = 0; i < 600 && !OclCnR::isCached(Algorithm::CN_R, 0, 1806270); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(OclCnR::isCached(Algorithm::CN_R, 0, 1806270));

        checkRound(runner, b1, 1806275);
        EXPECT_STREQ(runner.cn1Name(), "cn1_1806275");
        EXPECT_NE(runner.cnrProgram(), period);
        // 1806275 uses the new period's program, and the cache holds both periods.
        EXPECT_EQ(OclCnR::cacheSize(), 2u);

        // A period two ahead drops both: their base + 10 is below its base.
        checkRound(runner, b1, 1806290);
        // Worked: 1806260 + 10 = 1806270 and 1806270 + 10 = 1806280 are both below 1806290, so
        // only the new period remains.
        EXPECT_EQ(OclCnR::cacheSize(), 1u);
        EXPECT_TRUE(OclCnR::isCached(Algorithm::CN_R, 0, 1806290));
    }

    // A cn/r runner's end empties the cache.
    EXPECT_EQ(OclCnR::cacheSize(), 0u);
}


// Every runner asks for the next period at every job of a period's last
// height: one build per program, and the threads of ended builds do not
// pile up until the cache is cleared.
TEST_F(CnRunnerTest, CnRNextPeriodBuiltOnce)
{
    const OclLaunchData data = FakeGpu::launch(Algorithm::CN_R, OclThread::cn(0, 4, 4, 2, 1, 1, 2), FakeGpu::kAmd);
    OclCnRunner runner(0, data);
    runner.init();
    runner.build();

    for (int i = 0; i < 6; ++i) {
        // get at 1806269 returns this period's program, released at once, and asks for base
        // 1806270; six such requests must not start extra builds.
        OclLib::releaseProgram(OclCnR::get(runner, 1806269));
        for (int k = 0; k < 600 && !OclCnR::isCached(Algorithm::CN_R, 0, 1806270); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(OclCnR::isCached(Algorithm::CN_R, 0, 1806270));
    }
    // At most one thread from an ended build may remain.
    EXPECT_LE(OclCnR::backgroundThreads(), 1u);
}


TEST(OclCnR, SourceOfTenHeights)
{
    // Base 1000 gives the kernels cn1_1000 .. cn1_1009.
    const std::string source = OclCnR::source(1000);
    size_t kernels = 0;
    for (size_t at = source.find("__kernel void cn1_"); at != std::string::npos;
         at = source.find("__kernel void cn1_", at + 1)) {
        // 18 is the length of "__kernel void cn1_", so the next four characters must be 1000 plus
        // the kernel's index.
        EXPECT_EQ(source.compare(at + 18, 4, std::to_string(1000 + kernels)), 0);
        ++kernels;
    }
    EXPECT_EQ(kernels, 10u);
    EXPECT_EQ(source.find("KERNEL_NAME"), std::string::npos);
    EXPECT_EQ(source.find("CORVEX_INCLUDE_RANDOM_MATH"), std::string::npos);

    // One statement per instruction of the CPU's program, in its forms.
    for (uint64_t height : { uint64_t(0), uint64_t(1806260), uint64_t(123456789) }) {
        // One extra slot for the Stop instruction that ends the program.
        RandomMathInstruction program[kRandomMathMaxSize + 1];
        generateRandomMath(program, height);
        const std::string math = OclCnR::randomMath(height);

        size_t count = 0;
        size_t line  = 0;
        // Walks the CPU program up to Stop, matching each instruction with the next line of the
        // generated math.
        for (const RandomMathInstruction *ins = program; ins->op != Stop; ++ins, ++count) {
            const size_t end      = math.find('\n', line);
            const std::string got = math.substr(line, end - line);
            line                  = end + 1;

            const std::string d = std::to_string(ins->dst);
            const std::string s = std::to_string(ins->src);
            std::string want;
            switch (ins->op) {
            case Mul: want = "r" + d + "*=r" + s + ";"; break;
            // Add also adds the instruction's immediate, written as an unsigned literal.
            case Add: want = "r" + d + "+=r" + s + "+" + std::to_string(ins->imm) + "U;"; break;
            case Sub: want = "r" + d + "-=r" + s + ";"; break;
            // A right rotation is written as a left rotate by ROT_BITS minus the amount.
            case Ror: want = "r" + d + "=rotate(r" + d + ",ROT_BITS-r" + s + ");"; break;
            case Rol: want = "r" + d + "=rotate(r" + d + ",r" + s + ");"; break;
            // Every other op is expected as xor.
            default: want = "r" + d + "^=r" + s + ";"; break;
            }
            EXPECT_EQ(got, want) << height << " #" << count;
        }
        // The programs at these three heights have 60 to 70 instructions each.
        EXPECT_GE(count, 60u);
        EXPECT_LE(count, 70u);
        // Every line was used: no text follows the last instruction's newline.
        EXPECT_EQ(line, math.size());
    }
}
