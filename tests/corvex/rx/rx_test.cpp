#include "RxTestSupport.h"

#include "corvex/backend/CpuConfig.h"
#include "corvex/network/Job.h"
#include "corvex/network/LogCapture.h"
#include "corvex/rx/IRxListener.h"
#include "corvex/rx/Rx.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxConfig.h"
#include "corvex/rx/RxDataset.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using corvex::Algorithm;
using corvex::Rx;

namespace {

class Listener : public corvex::IRxListener
{
public:
    void onDatasetReady() override { threads.push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id> threads;
};

template<typename T>
T section(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    T config;
    config.read(doc);
    return config;
}

} // namespace

TEST(Rx, SeedsABAEndWithAReadyOnTheLoopThread)
{
    const auto rx  = section<corvex::RxConfig>(R"({"mode": "light", "init": 2})");
    const auto cpu = section<corvex::CpuConfig>(R"({"huge-pages": false, "hw-aes": true})");
    const corvex::Job a = corvex::test::rxJob(Algorithm::RX_0, '0');
    const corvex::Job b = corvex::test::rxJob(Algorithm::RX_0, 'f');

    Listener listener;
    corvex::test::LogCapture log;
    Rx::create(&listener);

    // Another family needs no dataset and asks for nothing.
    EXPECT_TRUE(Rx::init(corvex::test::rxJob(Algorithm::CN_R, '0'), rx, cpu));

    EXPECT_FALSE(Rx::init(a, rx, cpu));
    EXPECT_FALSE(Rx::init(b, rx, cpu));
    EXPECT_FALSE(Rx::init(a, rx, cpu));
    EXPECT_EQ(Rx::dataset(a, 0), nullptr);
    EXPECT_EQ(Rx::hugePages().size, 0u);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (listener.threads.empty() && std::chrono::steady_clock::now() < deadline) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Huge-page figures come only once nothing is left to build, when every
    // wake-up has been sent: a late one is delivered here.
    while (Rx::hugePages().size == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);

    ASSERT_EQ(listener.threads.size(), 1u);
    EXPECT_EQ(listener.threads[0], std::this_thread::get_id());
    EXPECT_TRUE(Rx::isReady(a));
    EXPECT_FALSE(Rx::isReady(b));

    // A was taken at once or after the three requests; B only when this
    // thread was held up between two requests (a busy machine), and then it
    // was overtaken: A is the one that is ready.
    size_t builds = 0;
    for (const std::string &line : log.plain()) {
        if (line.find("init dataset") != std::string::npos) {
            EXPECT_TRUE(line.find("algo rx/0 (2 threads) seed 0000000000000000...") != std::string::npos ||
                        line.find("algo rx/0 (2 threads) seed ffffffffffffffff...") != std::string::npos)
                << line;
            ++builds;
        }
    }
    EXPECT_GE(builds, 1u);
    EXPECT_LE(builds, 3u);

    // Ready: no further request.
    EXPECT_TRUE(Rx::init(a, rx, cpu));
    EXPECT_EQ(Rx::hugePages().size, corvex::RxCache::kSize);

    // The dataset it hands out hashes the benchmark job (light mode: the cache alone).
    corvex::RxDataset *dataset = Rx::dataset(a, 0);
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->raw(), nullptr);
    corvex::test::expectBenchmarkHash(dataset);

    Rx::destroy();
    EXPECT_EQ(Rx::dataset(a, 0), nullptr);
    EXPECT_FALSE(Rx::isReady(a));
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    EXPECT_EQ(uv_loop_close(uv_default_loop()), 0) << "a handle was leaked";
}
