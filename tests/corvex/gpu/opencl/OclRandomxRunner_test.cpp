// The RandomX VM runner on the POCL device, held against the CPU: each
// AES and BLAKE2b kernel against the CPU's function of the same step, and
// whole rounds against the CPU virtual machine for the published known
// answer and a few nonces of several variants and launch splits. Light
// inputs: the CPU light VM computes the dataset items it reads and writes
// them into a sparse mapping of the dataset's size, over which the device's
// dataset buffer lies (dataset_host), so the device reads the same items.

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

const char *const kKnownAnswer = "639183aae1bf4c9a35884cb46b09cad9175f04efd7684e7262a0ac1c2f0b4e3f";

uint8_t *sparseDataset = nullptr;

const void *sparseSource(const Job &)
{
    return sparseDataset;
}


// A light VM that writes every dataset item it computes into the sparse dataset.
class FillingLightVm : public randomx::InterpretedLightVm<1>
{
public:
    void datasetRead(uint64_t address, uint64_t (&r)[8]) override
    {
        uint64_t item[8];
        randomx::computeDatasetItem(static_cast<randomx_cache *>(cacheOrDataset), reinterpret_cast<uint8_t *>(item),
                                    address / randomx::CacheLineSize);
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
    LightCpu(Algorithm::Id id, const std::string &key) : m_memory(randomx::CacheSize)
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
    randomx_cache *m_cache = nullptr;
};


Job makeJob(const Algorithm &algorithm, const std::vector<uint8_t> &blob, uint64_t target, const std::string &seed)
{
    Job job(false, algorithm, String("test"));
    job.setBlob(test::toHex(blob.data(), blob.size()).c_str());
    uint8_t bytes[8];
    memcpy(bytes, &target, 8);
    job.setTarget(test::toHex(bytes, 8).c_str());
    std::vector<uint8_t> seedBytes(Job::kSeedSize, 0);
    memcpy(seedBytes.data(), seed.data(), std::min(seed.size(), seedBytes.size()));
    job.setSeedHash(test::toHex(seedBytes.data(), seedBytes.size()).c_str());
    return job;
}


uint64_t lastWord(const std::string &hex)
{
    const std::vector<uint8_t> bytes = test::fromHex(hex);
    uint64_t value = 0;
    memcpy(&value, bytes.data() + 24, 8);
    return value;
}


// The VM runner, and a raw input of any size written as set() writes a blob
// (a job's blob has at least 43 bytes).
class TestRunner : public OclRandomxVmRunner
{
public:
    using OclRandomxVmRunner::OclRandomxVmRunner;

    void setInput(const std::vector<uint8_t> &input)
    {
        std::vector<uint8_t> blob(kInputSize, 0);
        memcpy(blob.data(), input.data(), input.size());
        enqueueWriteBuffer(m_input, CL_TRUE, 0, kInputSize, blob.data());
        m_blake2bInitialHash->setBlobSize(input.size());
    }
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

        cl_int status = CL_SUCCESS;
        const char *source = "__kernel void copy(__global const ulong *src, __global ulong *dst)"
                             "{ dst[get_global_id(0)] = src[get_global_id(0)]; }";
        copyProgram        = OclLib::createProgramWithSource(FakeGpu::context(), 1, &source, nullptr, &status);
        cl_device_id device = FakeGpu::device().id();
        ASSERT_EQ(OclLib::buildProgram(copyProgram, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    }

    static void TearDownTestSuite()
    {
        OclSharedData::setDatasetSource(nullptr);
        OclLib::releaseProgram(copyProgram);
        munmap(sparseDataset, OclSharedData::kDatasetSize);
    }

    void TearDown() override
    {
        OclSharedData::release();
        // Drop the items written so far: their pages go back to zero.
        madvise(sparseDataset, OclSharedData::kDatasetSize, MADV_DONTNEED);
    }

    // A runner over the sparse dataset, built.
    static std::unique_ptr<TestRunner> makeRunner(const OclLaunchData &data, const Job &job)
    {
        // Map every page (the shared zero page until written): items no CPU
        // hash wrote are read by the batch's other hashes, and a fault per
        // read on the device's threads would cost more than the round.
        volatile uint8_t sink = 0;
        for (size_t at = 0; at < OclSharedData::kDatasetSize; at += 4096) {
            sink = sink + sparseDataset[at];
        }
        OclSharedData::get(data.device.index()).createDataset(data.ctx, job, true);
        auto runner = std::make_unique<TestRunner>(0, data);
        runner->init();
        runner->build();
        return runner;
    }

    // size bytes of a buffer the host may not read, through a copy on the device.
    static std::vector<uint8_t> read(OclBaseRunner &runner, cl_mem buffer, size_t size)
    {
        cl_int status = CL_SUCCESS;
        cl_mem staging = OclLib::createBuffer(FakeGpu::context(), CL_MEM_READ_WRITE, size, nullptr, &status);
        OclKernel copy(copyProgram, "copy");
        copy.setArg(0, buffer);
        copy.setArg(1, staging);
        const size_t words = size / 8;
        copy.enqueueNDRange(runner.queue(), 1, nullptr, &words, nullptr);
        std::vector<uint8_t> out(size);
        EXPECT_EQ(OclLib::enqueueReadBuffer(runner.queue(), staging, CL_TRUE, 0, size, out.data()), CL_SUCCESS);
        OclLib::releaseMemObject(staging);
        return out;
    }

    static void write(OclBaseRunner &runner, cl_mem buffer, const std::vector<uint8_t> &data)
    {
        cl_int status = CL_SUCCESS;
        cl_mem staging = OclLib::createBuffer(FakeGpu::context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                              data.size(), const_cast<uint8_t *>(data.data()), &status);
        OclKernel copy(copyProgram, "copy");
        copy.setArg(0, staging);
        copy.setArg(1, buffer);
        const size_t words = data.size() / 8;
        copy.enqueueNDRange(runner.queue(), 1, nullptr, &words, nullptr);
        OclLib::finish(runner.queue());
        OclLib::releaseMemObject(staging);
    }

    static cl_program copyProgram;
};

cl_program RandomxRunnerTest::copyProgram = nullptr;

} // namespace


namespace {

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


std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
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
    auto runner              = makeRunner(data, makeJob(Algorithm::RX_0, pattern(76, 1), 1, "seed"));
    cl_command_queue queue   = runner->queue();
    cl_program program      = runner->program();
    randomx::selectConfig(Algorithm::RX_0);

    // BLAKE2b-512 of the blob with each hash's nonce at byte 39; blobs longer
    // than one block are hashed whole.
    {
        cl_mem hashes = makeBuffer(64 * kHashes);
        Blake2bInitialHashKernel kernel(program);
        for (size_t size : { size_t(14), size_t(76), size_t(128), size_t(129), size_t(300), size_t(408) }) {
            std::vector<uint8_t> blob = pattern(Job::kMaxBlobSize, uint32_t(size));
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
    const std::vector<uint8_t> seeds = pattern(64 * kAes, 7);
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
        const std::vector<uint8_t> regs = pattern(2048 * kHashes, 3);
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
    auto runner              = makeRunner(data, makeJob(Algorithm::RX_0, pattern(76, 1), 1, "seed"));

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


// Whole rounds against the CPU VM: the published known answer (a 14-byte
// input leaves the nonce out, so every hash of the batch is that answer), and
// nonces of a 76-byte blob, the bytes past it in the worker's copy being junk,
// for several variants, work-item counts and launch splits.
struct Round
{
    Algorithm::Id id;
    uint32_t worksize;
    uint32_t bfactor;
};

class RandomxRound : public RandomxRunnerTest, public testing::WithParamInterface<Round> {};

TEST_P(RandomxRound, HashesEqualCpuVm)
{
    const Round &round = GetParam();
    const std::string key = "test key 000";
    LightCpu cpu(round.id, key);

    const OclLaunchData data =
        FakeGpu::launch(round.id, OclThread::randomx(0, 64, round.worksize, 1, false, true, round.bfactor));
    std::vector<uint8_t> blob = pattern(76, 5);
    auto runner = makeRunner(data, makeJob(round.id, blob, 1, key));

    auto roundOf = [&](const std::vector<uint8_t> &input, uint32_t start, uint64_t target, uint32_t *results) {
        std::vector<uint8_t> work = pattern(Job::kMaxBlobSize, 99);
        memcpy(work.data(), input.data(), input.size());
        runner->set(makeJob(round.id, blob, target, key), work.data());
        if (input.size() < 43) {
            runner->setInput(input);
        }
        runner->run(start, results);
        return read(*runner, runner->hashes(), 64 * 64);
    };

    uint32_t results[256] = {};
    if (round.id == Algorithm::RX_0) {
        const std::string text = "This is a test";
        const std::vector<uint8_t> input(text.begin(), text.end());
        const std::string want = cpu.hash(input);
        EXPECT_EQ(want, kKnownAnswer);
        const std::vector<uint8_t> hashes = roundOf(input, 0, lastWord(want) + 1, results);
        for (uint32_t i : { 0u, 63u }) {
            EXPECT_EQ(test::toHex(hashes.data() + 64 * i, 32), want) << i;
        }
        EXPECT_EQ(results[255], 64u);
    }

    const uint32_t start = 0x7FFFFFE0u;
    std::vector<std::string> want;
    for (uint32_t i : { 5u, 63u }) {
        const uint32_t nonce = start + i;
        memcpy(blob.data() + 39, &nonce, 4);
        want.push_back(cpu.hash(blob));
    }

    const std::vector<uint8_t> hashes = roundOf(blob, start, lastWord(want[0]) + 1, results);
    size_t k = 0;
    for (uint32_t i : { 5u, 63u }) {
        EXPECT_EQ(test::toHex(hashes.data() + 64 * i, 32), want[k++]) << Algorithm(round.id).name() << " #" << i;
    }
    const std::set<uint32_t> found(results, results + results[255]);
    EXPECT_EQ(found.count(start + 5), 1u);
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

    // Without a dataset buffer on the device the runner cannot start.
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, false, true, 6));
    OclRandomxVmRunner runner(0, data);
    try {
        runner.init();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "RandomX dataset is not available");
    }
}


// An OpenCL worker of a RandomX job makes the VM runner; without a dataset
// buffer on the device its self-test fails.
TEST_F(RandomxRunnerTest, WorkerMakesTheVmRunner)
{
    const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, true, true, 6));
    {
        OclWorker worker(0, data);
        EXPECT_FALSE(worker.selfTest());
    }

    OclSharedData::get(data.device.index()).createDataset(data.ctx, makeJob(Algorithm::RX_0, pattern(76, 1), 1, "s"), true);
    OclWorker worker(0, data);
    ASSERT_TRUE(worker.selfTest());
    EXPECT_NE(dynamic_cast<const OclRandomxVmRunner *>(worker.runner()), nullptr);
    EXPECT_EQ(worker.intensity(), 64u);
}
