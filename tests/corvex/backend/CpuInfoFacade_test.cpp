#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"

using namespace corvex;

// Worker threads may be the first to ask: they must all get one instance (the
// sanitizer builds also see the race and the leaked extra objects).
TEST(CpuInfoFacade, ThreadsAskingAtOnceShareOneInstance)
{
    for (int round = 0; round < 4; ++round) {
        CpuInfoFacade::release();

        constexpr int kThreads = 8;
        std::atomic<int> waiting{kThreads};
        std::vector<ICpuInfo *> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                seen[i] = CpuInfoFacade::info();
                EXPECT_GE(seen[i]->threads(), 1u);
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }

        EXPECT_EQ(std::set<ICpuInfo *>(seen.begin(), seen.end()).size(), 1u) << "round " << round;
        EXPECT_EQ(seen[0], CpuInfoFacade::info());
    }
    CpuInfoFacade::release();
}
