// The window's rule for loading its page again after the page's web process
// ended: at most three reloads in any minute.
#include "quarrow/window.h"

#include <gtest/gtest.h>

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

TEST(PageReload, AtMostThreeInAnyMinute) {
    const auto now = std::chrono::steady_clock::time_point{} + 1h;
    const struct {
        std::vector<std::chrono::seconds> ago;  // earlier reloads, oldest first
        std::chrono::milliseconds wait;
        size_t kept;
    } cases[] = {
        {{}, 0ms, 0},
        {{30s, 10s}, 0ms, 2},
        {{50s, 30s, 10s}, 10000ms, 3},  // the oldest leaves the minute in 10 s
        {{60s, 30s, 10s}, 0ms, 2},      // a minute ago no longer counts
        {{70s, 59s, 58s, 1s}, 1000ms, 3},
    };
    for (const auto& c : cases) {
        std::deque<std::chrono::steady_clock::time_point> reloads;
        for (auto a : c.ago) reloads.push_back(now - a);
        EXPECT_EQ(window_detail::reloadDelay(reloads, now), c.wait) << c.ago.size() << " reloads";
        EXPECT_EQ(reloads.size(), c.kept) << c.ago.size() << " reloads";
    }
}

}  // namespace
