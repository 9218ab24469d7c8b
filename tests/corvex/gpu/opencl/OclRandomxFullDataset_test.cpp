// The RandomX VM runner with the real rx/0 dataset of "test key 000" (2 GiB,
// built on the CPU) written to the POCL device: the published known answer
// and nonces of a blob equal the CPU full-mode VM, and a second job of the
// same seed does not write the dataset again. Slow: the dataset build and
// 4.5 GB of memory.

#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/network/Job.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"

#include "FakeGpu.h"
#include "RxGpuTestSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace corvex;
using test::FakeGpu;

namespace {

uint8_t *datasetMemory = nullptr;

OclSharedData::DatasetView fullSource(const Job &)
{
    return { true, datasetMemory };
}

} // namespace


TEST(OclRandomxFullDataset, HashesEqualCpuFullVm)
{
    ASSERT_TRUE(FakeGpu::load());

    randomx::selectConfig(Algorithm::RX_0);
    std::vector<uint8_t> cacheMemory(randomx::kCacheSize);
    randomx::Cache *cache = randomx::createCache(0, cacheMemory.data());
    const std::string key = "test key 000";
    randomx::initCache(cache, key.data(), key.size());

    void *p = mmap(nullptr, OclSharedData::kDatasetSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    datasetMemory             = static_cast<uint8_t *>(p);
    randomx::Dataset *dataset = randomx::createDataset(datasetMemory);
    randomx::initDatasetParallel(dataset, cache, 0);
    OclSharedData::setDatasetSource(fullSource);

    std::vector<uint8_t> scratchpad(randomx::currentConfig.scratchpadL3);
    randomx::Vm *vm = randomx::createVm(randomx::kFlagFullMem, nullptr, dataset, scratchpad.data(), 0);
    ASSERT_NE(vm, nullptr);
    auto cpuHash = [&](const std::vector<uint8_t> &input) {
        uint8_t out[32];
        randomx::calculateHash(vm, input.data(), input.size(), out);
        return test::toHex(out, 32);
    };

    {
        // The dataset on the device, written by the runner when the seed is new.
        const OclLaunchData data = FakeGpu::launch(Algorithm::RX_0, OclThread::randomx(0, 64, 8, 1, false, false, 2));
        std::vector<uint8_t> blob = test::pattern(76, 11);
        const Job first           = test::makeRxJob(Algorithm::RX_0, blob, 1, key);
        OclSharedData::get(data.device.index()).createDataset(data.ctx, first, false);
        test::RxTestRunner runner(0, data);
        runner.init();
        runner.build();

        // The worker's copy holds junk past the blob: the runner zeroes it.
        std::vector<uint8_t> work = test::pattern(Job::kMaxBlobSize, 3);
        memcpy(work.data(), blob.data(), blob.size());
        runner.set(first, work.data());
        EXPECT_EQ(runner.datasetWrites(), 1u);

        const std::string text = "This is a test";
        runner.setInput(std::vector<uint8_t>(text.begin(), text.end()));
        uint32_t results[256] = {};
        runner.run(0, results);
        EXPECT_EQ(cpuHash(std::vector<uint8_t>(text.begin(), text.end())), test::kRxKnownAnswer);
        EXPECT_EQ(runner.results()[7], test::kRxKnownAnswer);

        // A second job of the same seed: the blob only.
        const uint32_t start = 1000;
        std::vector<std::string> want;
        for (uint32_t i = 0; i < 64; i += 9) {
            const uint32_t nonce = start + i;
            memcpy(blob.data() + 39, &nonce, 4);
            want.push_back(cpuHash(blob));
        }
        const Job second = test::makeRxJob(Algorithm::RX_0, blob, test::lastWord(want[1]) + 1, key);
        work = test::pattern(Job::kMaxBlobSize, 4);
        memcpy(work.data(), blob.data(), blob.size());
        runner.set(second, work.data());
        EXPECT_EQ(runner.datasetWrites(), 1u);
        runner.run(start, results);
        const std::vector<std::string> got = runner.results();
        for (uint32_t i = 0; i < 64; i += 9) {
            EXPECT_EQ(got[i], want[i / 9]) << i;
        }
        EXPECT_EQ(std::set<uint32_t>(results, results + results[255]).count(start + 9), 1u);
    }

    OclSharedData::release();
    OclSharedData::setDatasetSource(nullptr);
    randomx::destroyVm(vm);
    randomx::releaseDataset(dataset);
    munmap(datasetMemory, OclSharedData::kDatasetSize);
    randomx::releaseCache(cache);
}
