// The OpenCL backend on the POCL device as the chain moves to new RandomX
// seeds: a job whose dataset is still being built is waited for (the thread
// does not end), each seed's results are hashed over that seed's dataset
// (every nonce is hashed again on the CPU over the dataset of the job's
// seed: one over another dataset is a "COMPUTE ERROR"), a seed that comes
// back is mined again, and light mode, which leaves the GPU no dataset, is
// said in one line. The datasets are FakeRxDataset stand-ins (2 MiB each),
// lying under the device's buffer with dataset_host.

#include "corvex/backend/IMiner.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclMiningBackend.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/JobResults.h"
#include "corvex/randomx/variant_config.h"

#include "corvex/gpu/FakeRxDataset.h"
#include "corvex/network/LogCapture.h"
#include "corvex/network/LoopRunner.h"
#include "FakeGpu.h"
#include "OclBackendRig.h"
#include "RxGpuTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

using namespace corvex;
using test::FakeGpu;
using test::FakeRxDatasets;
using test::countLines;

namespace {

OclSharedData::DatasetView fakeView(const Job &job)
{
    const uint8_t *memory = nullptr;
    const FakeRxDatasets::State state = FakeRxDatasets::find(job.seed(), &memory);
    return { state == FakeRxDatasets::kReady || state == FakeRxDatasets::kLight, memory };
}


// The RandomX checks over the fake datasets and CryptoNight's from the CPU hashes.
GpuShareHashing checks()
{
    GpuShareHashing s = test::fakeRxShareHashing();
    s.cnCtxCreate     = [](void **ctx, uint8_t *memory, size_t size, size_t count) {
        CnCtx::create(reinterpret_cast<cryptonight_ctx **>(ctx), memory, size, count);
    };
    s.cnCtxRelease = [](void **ctx, size_t count) { CnCtx::release(reinterpret_cast<cryptonight_ctx **>(ctx), count); };
    s.cnHashFind   = [](const Algorithm &algorithm, int kind, int assembly) -> GpuShareHashing::CnHashFn {
        return reinterpret_cast<GpuShareHashing::CnHashFn>(CnHashRegistry::find(algorithm, kind, assembly));
    };
    return s;
}


std::string section()
{
    return std::string("{\"enabled\":true,\"cache\":false,\"loader\":\"") + QS_FAKE_GPU_OPENCL +
           "\",\"rx\":[{\"index\":0,\"intensity\":64,\"worksize\":8,\"bfactor\":0,"
           "\"gcn_asm\":false,\"dataset_host\":true}],"
           "\"cn/upx2\":[{\"index\":0,\"intensity\":64,\"worksize\":8}]}";
}


Job rxJob(const char *id, const char *seed)
{
    Job job = test::makeRxJob(Algorithm::RX_0, test::pattern(76, 7), std::numeric_limits<uint64_t>::max() / 8, seed);
    job.setId(id);
    return job;
}

} // namespace


TEST(OclRandomxSeedChange, WaitsForEachSeedsDatasetAndHashesOverIt)
{
    ASSERT_TRUE(FakeGpu::load());
    randomx::selectConfig(Algorithm::RX_0);
    OclSharedData::setDatasetSource(fakeView);
    FakeRxDatasets::set('a', FakeRxDatasets::kReady);
    {
        test::OclBackendRig rig(section(), checks());
        const test::LogCapture &log = rig.log;
        rig.start();
        ASSERT_TRUE(rig.mines(rxJob("a1", "a")));

        // A new seed whose dataset is being built: the thread waits for it
        // (it asks again and again; the backend asked once).
        FakeRxDatasets::set('b', FakeRxDatasets::kPending);
        rig.hand(rxJob("b1", "b"));
        test::runLoopUntil([&] {
            return FakeRxDatasets::pendingFinds('b') >= 4 || countLines(log, "failed with error") > 0;
        }, 240);
        EXPECT_EQ(countLines(log, "failed with error"), 0u);

        // Built: the same thread mines it over the new dataset.
        FakeRxDatasets::set('b', FakeRxDatasets::kReady);
        ASSERT_TRUE(rig.mines(rxJob("b1", "b")));

        // Two seeds 0.3 s apart, the second an earlier one whose dataset is
        // there: the thread leaves its wait for the newer job.
        FakeRxDatasets::set('c', FakeRxDatasets::kPending);
        rig.hand(rxJob("c1", "c"));
        test::runLoopFor(300);
        ASSERT_TRUE(rig.mines(rxJob("a2", "a")));

        EXPECT_EQ(countLines(log, "failed with error"), 0u);
        EXPECT_EQ(countLines(log, "COMPUTE ERROR"), 0u);
        EXPECT_EQ(countLines(log, "use profile"), 1u);

        // Light mode: no dataset for the GPU, said once; the threads stop.
        FakeRxDatasets::set('d', FakeRxDatasets::kLight);
        rig.hand(rxJob("d1", "d"));
        rig.hand(rxJob("d2", "d"));
        EXPECT_EQ(countLines(log, "disabled (RandomX light mode: the GPU needs the full dataset)"), 1u);
        EXPECT_EQ(countLines(log, " opencl   stopped ("), 1u);
        EXPECT_EQ(rig.backend().hashrate(), nullptr);

        // A seed with a dataset again: the threads come back.
        rig.hand(rxJob("a3", "a"));
        EXPECT_EQ(countLines(log, "use profile"), 2u);
    }
    OclSharedData::setDatasetSource(nullptr);
    FakeRxDatasets::clear();
}


// rx/0 -> cn/upx2 -> rx/0: each switch stops and starts the threads, the
// device's dataset buffer is made again, and every result verifies.
TEST(OclRandomxSeedChange, AlgorithmSwitchesKeepMining)
{
    ASSERT_TRUE(FakeGpu::load());
    randomx::selectConfig(Algorithm::RX_0);
    OclSharedData::setDatasetSource(fakeView);
    FakeRxDatasets::set('a', FakeRxDatasets::kReady);
    {
        test::OclBackendRig rig(section(), checks());
        rig.start();
        ASSERT_TRUE(rig.mines(rxJob("r1", "a")));

        Job cn = test::makeJob(Algorithm::CN_UPX2, test::fromHex(test::kCnBlob), std::numeric_limits<uint64_t>::max() / 4);
        cn.setId("c1");
        ASSERT_TRUE(rig.mines(cn));
        ASSERT_TRUE(rig.mines(rxJob("r2", "a")));

        EXPECT_EQ(countLines(rig.log, "use profile"), 3u);
        EXPECT_EQ(countLines(rig.log, " opencl   stopped ("), 2u);
        EXPECT_EQ(countLines(rig.log, "failed with error"), 0u);
        EXPECT_EQ(countLines(rig.log, "COMPUTE ERROR"), 0u);
    }
    OclSharedData::setDatasetSource(nullptr);
    FakeRxDatasets::clear();
}
