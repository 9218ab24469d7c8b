// The RandomX VM runner on the POCL device, held against the CPU: each
// AES and BLAKE2b kernel against the CPU's function of the same step, and
// whole rounds against the CPU virtual machine for the published known
// answer and a few nonces of several variants and launch splits. Light
// inputs: the CPU light VM computes the dataset items it reads and writes
// them into a sparse mapping of the dataset's size, over which the device's
// dataset buffer lies (dataset_host), so the device reads the same items.
// Every page of the mapping that is read or written costs memory here (no
// shared zero page on this kernel), so a round reads only written items.

#include "corvex/gpu/opencl/OclError.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/gpu/opencl/OclWorker.h"
#include "corvex/gpu/opencl/runners/OclRandomxVmRunner.h"
#include "corvex/network/Job.h"
#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/blake2.h"
#include "corvex/randomx/dataset.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm_interpreted.h"

#include "FakeGpu.h"
#include "RxGpuTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace corvex;
using test::FakeGpu;

namespace {

uint8_t *sparseDataset = nullptr;

OclSharedData::DatasetView sparseSource(const Job &)
{
    return { true, sparseDataset };
}


// A light VM that writes every dataset item it computes into the sparse dataset.
class FillingLightVm : public randomx::InterpretedLightVm<1>
{
public:
    void datasetRead(uint64_t address, uint64_t (&r)[8]) override
    {
        uint64_t item[8];
        randomx::computeDatasetItem(static_cast<randomx::Cache *>(cacheOrDataset), reinterpret_cast<uint8_t *>(item),
                                    address / randomx::kCacheLineSize);
        memcpy(sparseDataset + address, item, sizeof(item));
        for (int i = 0; i < 8; ++i) {
            r[i] ^= item[i];
        }
    }
};


// The cache of one variant and key, and CPU hashes through the filling VM.
class LightCpu
{
public:
    LightCpu(Algorithm::Id id, const std::string &key) : m_memory(randomx::kCacheSize)
    {
        randomx::selectConfig(id);
        m_cache = randomx::createCache(0, m_memory.data());
        randomx::initCache(m_cache, key.data(), key.size());
    }
    ~LightCpu() { randomx::releaseCache(m_cache); }

    std::string hash(const std::vector<uint8_t> &input)
    {
        std::vector<uint8_t> scratchpad(randomx::currentConfig.scratchpadL3);
        void *place = aligned_alloc(4096, (sizeof(FillingLightVm) + 4095) / 4096 * 4096);
        auto *vm    = new (place) FillingLightVm();
        vm->setCache(m_cache);
        vm->setScratchpad(scratchpad.data());
        uint8_t out[32];
        randomx::calculateHash(vm, input.data(), input.size(), out);
        vm->~FillingLightVm();
        free(place);
        return test::toHex(out, 32);
    }

private:
    std::vector<uint8_t> m_memory;
    randomx::Cache *m_cache = nullptr;
};


class RandomxRunnerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(FakeGpu::load());
        void *p = mmap(nullptr, OclSharedData::kDatasetSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        // Each touched page must stay one small page: a hash touches thousands.
        madvise(p, OclSharedData::kDatasetSize, MADV_NOHUGEPAGE);
        sparseDataset = static_cast<uint8_t *>(p);
        OclSharedData::setDatasetSource(sparseSource);
    }

    static void TearDownTestSuite()
    {
        OclSharedData::setDatasetSource(nullptr);
        munmap(sparseDataset, OclSharedData::kDatasetSize);
    }

    void TearDown() override
    {
        OclSharedData::release();
        // Drop the items written so far: their pages go back to zero.
        madvise(sparseDataset, OclSharedData::kDatasetSize, MADV_DONTNEED);
    }

    // A runner over the sparse dataset, built.
    static std::unique_ptr<test::RxTestRunner> makeRunner(const OclLaunchData &data, const Job &job)
    {
        OclSharedData::get(data.device.index()).createDataset(data.ctx, job, true);
        auto runner = std::make_unique<test::RxTestRunner>(0, data);
        runner->init();
        runner->build();
        return runner;
    }

};


// A plain buffer the test can read and write.
cl_mem makeBuffer(size_t size, const void *data = nullptr)
{
    cl_int status = CL_SUCCESS;
    return OclLib::createBuffer(FakeGpu::context(), CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0), size,
                                const_cast<void *>(data), &status);
}


std::vector<uint8_t> readBuffer(cl_command_queue queue, cl_mem buffer, size_t size)
{
    std::vector<uint8_t> out(size);
    EXPECT_EQ(OclLib::enqueueReadBuffer(queue, buffer, CL_TRUE, 0, size, out.data()), CL_SUCCESS);
    return out;
}

} // namespace


// Each step's kernel against the CPU's function on the same data: BLAKE2b of
// blobs across block edges (with the nonce), the two AES generators (both key
// sets of the 4-round one), the AES hash, BLAKE2b of register files.
TEST_F(RandomxRunnerTest, KernelsMatchCpuSteps)
{
    constexpr uint32_t kHashes = 64;
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, kHashes, 8, 1, false, true, 0));
    auto runner              = makeRunner(data, test::makeRxJob(Algorithm::RX_0, test::pattern(76, 1), 1, "seed"));
    cl_command_queue queue   = runner->queue();
    cl_program program      = runner->program();
    randomx::selectConfig(Algorithm::RX_0);

    // BLAKE2b-512 of the blob with each hash's nonce at byte 39; blobs longer
    // than one block are hashed whole.
    {
        cl_mem hashes = makeBuffer(64 * kHashes);
        Blake2bInitialHashKernel kernel(program);
        for (size_t size : { size_t(14), size_t(76), size_t(128), size_t(129), size_t(300), size_t(408) }) {
            std::vector<uint8_t> blob = test::pattern(Job::kMaxBlobSize, uint32_t(size));
            cl_mem input              = makeBuffer(blob.size(), blob.data());
            kernel.setArgs(hashes, input);
            kernel.setBlobSize(size);
            kernel.setNonce(0xFFFFFFF0u);
            kernel.enqueue(queue, kHashes);
            const std::vector<uint8_t> got = readBuffer(queue, hashes, 64 * kHashes);
            for (uint32_t i : { 0u, 15u, 16u, 63u }) {
                const uint32_t nonce = 0xFFFFFFF0u + i;
                std::vector<uint8_t> in(blob.begin(), blob.begin() + size);
                for (size_t k = 0; k < 4 && 39 + k < size; ++k) {
                    in[39 + k] = static_cast<uint8_t>(nonce >> (8 * k));
                }
                uint8_t want[64];
                randomx::blake2bHashImpl(want, 64, in.data(), in.size());
                EXPECT_EQ(test::toHex(got.data() + 64 * i, 64), test::toHex(want, 64)) << "size " << size << " #" << i;
            }
            OclLib::releaseMemObject(input);
        }
        OclLib::releaseMemObject(hashes);
    }

    // The AES generators and hash on 16 hashes (64 work-items).
    constexpr uint32_t kAes = 16;
    const size_t stride     = randomx::currentConfig.scratchpadL3 + 64;
    const std::vector<uint8_t> seeds = test::pattern(64 * kAes, 7);
    {
        cl_mem state = makeBuffer(seeds.size(), seeds.data());
        cl_mem pads  = makeBuffer(stride * kAes);
        FillAesKernel fill(program, "fillAes1Rx4_scratchpad");
        fill.setArgs(state, pads, kAes, 104);
        fill.enqueue(queue, kAes);
        const std::vector<uint8_t> gotState = readBuffer(queue, state, seeds.size());
        const std::vector<uint8_t> gotPads  = readBuffer(queue, pads, stride * kAes);

        // The AES hash of those scratchpads into register areas 256 bytes apart.
        cl_mem regs = makeBuffer(256 * kAes);
        HashAesKernel hash(program);
        hash.setArgs(pads, regs, 192, 256, kAes);
        hash.enqueue(queue, kAes);
        const std::vector<uint8_t> gotHash = readBuffer(queue, regs, 256 * kAes);

        for (uint32_t h : { 0u, 9u, 15u }) {
            std::vector<uint8_t> s(seeds.begin() + 64 * h, seeds.begin() + 64 * h + 64);
            std::vector<uint8_t> pad(randomx::currentConfig.scratchpadL3);
            randomx::fillAes1Rx4<1>(s.data(), pad.size(), pad.data());
            EXPECT_EQ(memcmp(gotPads.data() + stride * h, pad.data(), pad.size()), 0) << "scratchpad " << h;
            EXPECT_EQ(test::toHex(gotState.data() + 64 * h, 64), test::toHex(s.data(), 64)) << "state " << h;

            uint8_t want[64];
            randomx::hashAes1Rx4<1>(pad.data(), pad.size(), want);
            EXPECT_EQ(test::toHex(gotHash.data() + 256 * h + 192, 64), test::toHex(want, 64)) << "hash " << h;
        }
        OclLib::releaseMemObject(state);
        OclLib::releaseMemObject(pads);
        OclLib::releaseMemObject(regs);
    }

    // The 4-round generator: the current keys (104) and the older set (103, rx/wow's).
    for (const Algorithm::Id id : { Algorithm::RX_0, Algorithm::RX_WOW }) {
        randomx::selectConfig(id);
        const size_t size = 128 + 8 * randomx::currentConfig.programSize;
        cl_mem state      = makeBuffer(seeds.size(), seeds.data());
        cl_mem entropy    = makeBuffer(OclRandomxBaseRunner::kEntropySize * kAes);
        FillAesKernel fill(program, "fillAes4Rx4_entropy");
        fill.setArgs(state, entropy, kAes, randomx::versionOf(id));
        fill.enqueue(queue, kAes);
        std::vector<uint8_t> got = readBuffer(queue, entropy, OclRandomxBaseRunner::kEntropySize * kAes);
        for (uint32_t h : { 0u, 15u }) {
            // The CPU keeps only the register bits of each instruction's dst and src bytes.
            for (size_t at = OclRandomxBaseRunner::kEntropySize * h + 128; at < OclRandomxBaseRunner::kEntropySize * h + size;
                 at += 8) {
                uint64_t word = 0;
                memcpy(&word, got.data() + at, 8);
                word &= randomx::ProgramMask;
                memcpy(got.data() + at, &word, 8);
            }
            std::vector<uint8_t> s(seeds.begin() + 64 * h, seeds.begin() + 64 * h + 64);
            std::vector<uint8_t> want(size);
            randomx::fillAes4Rx4<1>(s.data(), size, want.data());
            EXPECT_EQ(test::toHex(got.data() + OclRandomxBaseRunner::kEntropySize * h, size),
                      test::toHex(want.data(), size))
                << Algorithm(id).name() << " " << h;
        }
        OclLib::releaseMemObject(state);
        OclLib::releaseMemObject(entropy);
    }
    randomx::selectConfig(Algorithm::RX_0);

    // BLAKE2b-256 and -512 of register files 2048 bytes apart.
    {
        const std::vector<uint8_t> regs = test::pattern(2048 * kHashes, 3);
        cl_mem in  = makeBuffer(regs.size(), regs.data());
        cl_mem out = makeBuffer(64 * kHashes);
        for (const size_t digest : { size_t(32), size_t(64) }) {
            Blake2bHashRegistersKernel kernel(program, digest == 32 ? "blake2b_hash_registers_32"
                                                                    : "blake2b_hash_registers_64");
            kernel.setArgs(out, in, 2048);
            kernel.enqueue(queue, kHashes);
            const std::vector<uint8_t> got = readBuffer(queue, out, 64 * kHashes);
            for (uint32_t h : { 0u, 63u }) {
                uint8_t want[64];
                randomx::blake2bHashImpl(want, digest, regs.data() + 2048 * h, 256);
                EXPECT_EQ(test::toHex(got.data() + 64 * h, digest), test::toHex(want, digest)) << digest << " " << h;
            }
        }
        OclLib::releaseMemObject(in);
        OclLib::releaseMemObject(out);
    }
}


// "find_shares" on hashes of our own: strictly below the target, at most
// 255 nonces kept of more.
TEST_F(RandomxRunnerTest, FindSharesBoundaryAndCap)
{
    constexpr uint32_t kHashes = 320;
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, false, true, 0));
    auto runner              = makeRunner(data, test::makeRxJob(Algorithm::RX_0, test::pattern(76, 1), 1, "seed"));

    std::vector<uint64_t> words(8 * kHashes);
    for (uint32_t i = 0; i < kHashes; ++i) {
        words[8 * i + 3] = 1000 + (i % 4);
    }
    cl_mem hashes = makeBuffer(words.size() * 8, words.data());
    cl_mem output = makeBuffer(1024);
    FindSharesKernel kernel(runner->program());
    kernel.setArgs(hashes, output);
    kernel.setNonce(500);

    const struct { uint64_t target; uint32_t count; } cases[] = { { 1000, 0 }, { 1001, 80 }, { 1003, 240 }, { 1004, 255 } };
    for (const auto &c : cases) {
        const std::vector<uint32_t> zero(256, 0);
        ASSERT_EQ(OclLib::enqueueWriteBuffer(runner->queue(), output, CL_TRUE, 0, 1024, zero.data()), CL_SUCCESS);
        kernel.setTarget(c.target);
        kernel.enqueue(runner->queue(), kHashes);
        std::vector<uint32_t> results(256);
        ASSERT_EQ(OclLib::enqueueReadBuffer(runner->queue(), output, CL_TRUE, 0, 1024, results.data()), CL_SUCCESS);
        const uint32_t found = std::min(results[255], 255u);
        EXPECT_EQ(found, c.count) << c.target;
        const std::set<uint32_t> nonces(results.begin(), results.begin() + found);
        EXPECT_EQ(nonces.size(), found);
        for (uint32_t nonce : nonces) {
            EXPECT_LT(1000 + ((nonce - 500) % 4), c.target) << nonce;
        }
    }
    OclLib::releaseMemObject(hashes);
    OclLib::releaseMemObject(output);
}


// Whole rounds against the CPU VM for several variants, work-item counts and
// launch splits. Each round hashes an input shorter than the nonce's offset,
// so all 64 hashes of the batch are the CPU's hash of it and read only the
// items the CPU wrote: the published known answer, then 39 bytes of our own
// with the target at the hash's last word (nothing found). Nonces in the blob
// are the initial-hash kernel's (above) and the full-dataset test's.
struct Round
{
    Algorithm::Id id;
    uint32_t worksize;
    uint32_t bfactor;
};

class RandomxRound : public RandomxRunnerTest, public testing::WithParamInterface<Round> {};

TEST_P(RandomxRound, HashesEqualCpuVm)
{
    const Round &round    = GetParam();
    const std::string key = "test key 000";
    LightCpu cpu(round.id, key);

    const OclLaunchData data =
        FakeGpu::launch(round.id, OclThread::randomx(0, 64, round.worksize, 1, false, true, round.bfactor));
    const std::vector<uint8_t> blob = test::pattern(76, 5);
    auto runner = makeRunner(data, test::makeRxJob(round.id, blob, 1, key));

    const std::string text = "This is a test";
    const struct { std::vector<uint8_t> input; uint64_t above; size_t found; } inputs[] = {
        { std::vector<uint8_t>(text.begin(), text.end()), 1, 64 },
        { test::pattern(39, 5), 0, 0 },
    };
    for (const auto &in : inputs) {
        const std::string want = cpu.hash(in.input);
        if (round.id == Algorithm::RX_0 && in.input.size() == text.size()) {
            EXPECT_EQ(want, test::kRxKnownAnswer);
        }

        std::vector<uint8_t> work = test::pattern(Job::kMaxBlobSize, 99);
        runner->set(test::makeRxJob(round.id, blob, test::lastWord(want) + in.above, key), work.data());
        runner->setInput(in.input);
        uint32_t results[256] = {};
        runner->run(0x7FFFFFE0u, results);

        const std::vector<std::string> hashes = runner->results();
        EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), std::set<std::string>{ want })
            << Algorithm(round.id).name() << " " << in.input.size();
        EXPECT_EQ(results[255], in.found);
        EXPECT_EQ(std::set<uint32_t>(results, results + results[255]).size(), in.found);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, RandomxRound,
                         testing::Values(Round{ Algorithm::RX_0, 16, 3 }, Round{ Algorithm::RX_WOW, 8, 10 },
                                         Round{ Algorithm::RX_GRAFT, 4, 1 }, Round{ Algorithm::RX_ARQMA, 8, 0 }),
                         [](const testing::TestParamInfo<Round> &info) {
                             std::string name = Algorithm(info.param.id).name();
                             for (char &c : name) {
                                 if (c == '/') {
                                     c = '_';
                                 }
                             }
                             return name + "_ws" + std::to_string(info.param.worksize) + "_bf" +
                                    std::to_string(info.param.bfactor);
                         });


TEST_F(RandomxRunnerTest, SizesAndOptions)
{
    // The definitions: rx/sfx compiles as rx/0; a worksize of 12 gives 8 work-items, 16 gives 16.
    const struct { Algorithm::Id id; uint32_t worksize; const char *options; } defs[] = {
        { Algorithm::RX_SFX, 12, " -DALGO=1913983488 -DWORKERS_PER_HASH=8 -DGCN_VERSION=12" },
        { Algorithm::RX_WOW, 16, " -DALGO=1913917815 -DWORKERS_PER_HASH=16 -DGCN_VERSION=12" },
    };
    for (const auto &d : defs) {
        const OclLaunchData data = FakeGpu::launch(d.id, OclThread::randomx(0, 64, d.worksize, 1, false, true, 6));
        const OclRandomxVmRunner runner(0, data);
        EXPECT_STREQ(runner.buildOptions(), d.options);
    }

    // A batch is a multiple of 64, at least 64.
    for (const auto &c : { std::pair<uint32_t, uint32_t>{ 100, 64 }, { 8, 64 }, { 1280, 1280 } }) {
        const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, c.first, 8, 1, false, true, 6));
        EXPECT_EQ(OclRandomxVmRunner(0, data).intensity(), c.second) << c.first;
    }

    // A bfactor above 8 counts as 8: 256 launches of 8 iterations for rx/0.
    EXPECT_EQ(OclRandomxVmRunner::launches(10), 256u);
    EXPECT_EQ(OclRandomxVmRunner::iterationsPerLaunch(Algorithm::RX_0, 10), 8u);
    EXPECT_EQ(OclRandomxVmRunner::launches(0), 1u);
    EXPECT_EQ(OclRandomxVmRunner::iterationsPerLaunch(Algorithm::RX_WOW, 6), 16u);

    // The parameters word: L1, L2, L3 and iterations as base-2 logarithms.
    EXPECT_EQ(OclRandomxBaseRunner::parameters(Algorithm::RX_0), 14u | (18u << 5) | (21u << 10) | (11u << 15));
    EXPECT_EQ(OclRandomxBaseRunner::parameters(Algorithm::RX_ARQMA), 14u | (17u << 5) | (18u << 10) | (10u << 15));

    // Without a dataset buffer on the device the runner cannot start; over a
    // host dataset it starts and maps the job's dataset at its first set().
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, false, false, 6));
    OclRandomxVmRunner runner(0, data);
    try {
        runner.init();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "RandomX dataset is not available");
    }

    const OclLaunchData host = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, false, true, 6));
    OclRandomxVmRunner hostRunner(0, host);
    hostRunner.init();
    EXPECT_EQ(hostRunner.datasetBuffer(), nullptr);
}


// An OpenCL worker of a RandomX job makes the VM runner; without a dataset
// buffer on the device its self-test fails.
TEST_F(RandomxRunnerTest, WorkerMakesTheVmRunner)
{
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, true, false, 6));
    {
        OclWorker worker(0, data);
        EXPECT_FALSE(worker.selfTest());
    }

    OclSharedData::get(data.device.index()).createDataset(data.ctx, test::makeRxJob(Algorithm::RX_0, test::pattern(76, 1), 1, "s"), true);
    OclWorker worker(0, data);
    ASSERT_TRUE(worker.selfTest());
    EXPECT_NE(dynamic_cast<const OclRandomxVmRunner *>(worker.runner()), nullptr);
    EXPECT_EQ(worker.intensity(), 64u);
}


namespace {

// A source that holds: counts the holds taken and let go, and answers no
// dataset (its seed's build began) or another dataset when asked to.
struct HoldingSource
{
    static int held;
    static int taken;
    static const void *memory;

    static OclSharedData::DatasetView view(const Job &)
    {
        if (!memory) {
            return {};
        }
        ++held;
        ++taken;
        return { true, memory };
    }

    static void release() { --held; }
};

int HoldingSource::held            = 0;
int HoldingSource::taken           = 0;
const void *HoldingSource::memory  = nullptr;

} // namespace


// With dataset_host the runner reads the host dataset when it maps it (set)
// and while each round's kernels run: both hold it, and let it go after. A
// round whose seed's dataset is gone from the host, or lies elsewhere now,
// finds nothing and counts no hashes.
TEST_F(RandomxRunnerTest, HoldsHostDatasetWhileReadingIt)
{
    HoldingSource::memory = sparseDataset;
    OclSharedData::setDatasetSource(HoldingSource::view, HoldingSource::release);

    const Job job            = test::makeRxJob(Algorithm::RX_0, test::pattern(76, 3), 1, "seed");
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, false, true, 0));
    auto runner              = makeRunner(data, job);
    std::vector<uint8_t> blob(Job::kMaxBlobSize);
    memcpy(blob.data(), job.blob(), job.size());

    HoldingSource::taken = 0;
    runner->set(job, blob.data());
    EXPECT_EQ(HoldingSource::taken, 1);
    EXPECT_EQ(HoldingSource::held, 0);
    EXPECT_NE(runner->datasetBuffer(), nullptr);

    uint32_t results[0x100] = {};
    for (const void *memory : { static_cast<const void *>(nullptr), static_cast<const void *>(sparseDataset + 64) }) {
        HoldingSource::memory = memory;
        HoldingSource::taken  = 0;
        results[0xFF]         = 7;
        runner->run(0, results);
        EXPECT_EQ(HoldingSource::taken, memory ? 1 : 0);
        EXPECT_EQ(HoldingSource::held, 0);
        EXPECT_EQ(results[0xFF], 0u);
        EXPECT_EQ(runner->processedHashes(), 0u);
    }

    OclSharedData::setDatasetSource(sparseSource);
}
