// The share queue checks GPU candidates with the hashing the application
// installs: a CryptoNight candidate is re-hashed by the registry's function,
// and a RandomX candidate without a ready dataset counts as an error.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <uv.h>

#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/mining/ShareHashing.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/JobResults.h"

using namespace corvex;

namespace {

class Recorder : public IJobResultListener
{
public:
    void onJobResult(const JobResult &result) override { results.push_back(result); }
    std::vector<JobResult> results;
};

bool runUntil(const std::function<bool()> &condition)
{
    uv_timer_t tick;
    uv_timer_init(uv_default_loop(), &tick);
    uv_timer_start(&tick, [](uv_timer_t *) {}, 5, 5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        uv_run(uv_default_loop(), UV_RUN_ONCE);
    }
    uv_close(reinterpret_cast<uv_handle_t *>(&tick), nullptr);
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    return condition();
}

Job makeJob(const char *algorithm)
{
    Job job(false, Algorithm(algorithm), String("client"));
    job.setBlob(("07" + std::string(150, '0')).c_str());
    job.setId(String("gpu"));
    job.setDiff(1);       // every hash meets it
    job.setBackend(1);
    return job;
}

} // namespace


TEST(ShareHashing, GpuCandidatesAreCheckedWithTheInstalledHashing)
{
    Recorder recorder;
    JobResults::setListener(&recorder, false);
    installShareHashing();

    const Job cn = makeJob("cn/r");
    const uint32_t nonces[] = { 5, 6 };
    JobResults::submitBundle(cn, nonces, 2, 0);
    ASSERT_TRUE(runUntil([&] { return recorder.results.size() == 2; }));

    // The same hashes, computed here with the software one-lane function.
    std::vector<uint8_t> memory(2 * 1024 * 1024);
    cryptonight_ctx *ctx[1] = {};
    CnCtx::create(ctx, memory.data(), memory.size(), 1);
    for (size_t i = 0; i < 2; ++i) {
        Job job = cn;
        memcpy(job.blob() + 39, &nonces[i], 4);
        uint8_t hash[32];
        CnHashRegistry::find(cn.algorithm(), 3, 0)(job.blob(), job.size(), hash, ctx, job.height());
        EXPECT_EQ(recorder.results[i].nonce, nonces[i]);
        EXPECT_EQ(memcmp(recorder.results[i].result, hash, 32), 0) << i;
        EXPECT_EQ(recorder.results[i].backend, 1u);
    }
    CnCtx::release(ctx, 1);

    // No RandomX dataset is ready in this process: nothing is delivered.
    JobResults::submitBundle(makeJob("rx/0"), nonces, 2, 0);
    JobResults::submitBundle(cn, nonces, 1, 0);
    ASSERT_TRUE(runUntil([&] { return recorder.results.size() == 3; }));
    EXPECT_EQ(recorder.results.back().nonce, nonces[0]);

    JobResults::stop();
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
}
