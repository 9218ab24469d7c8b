// The window's rule for loading its page again after the page's web process
// ended: at most three reloads in any minute; and what it says meanwhile.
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

// The seconds go down as a person counts them: "in 39 s" until 38 s are left,
// never "in 0 s" while the reload is still due.
TEST(PageNotice, SaysWhenThePageLoadsAgain) {
    const std::string stopped = "The page stopped (its web process ended). ";
    const struct {
        std::string name;
        std::optional<std::chrono::milliseconds> left;
        std::string text;
        std::chrono::milliseconds tick;  // until the seconds shown change
    } cases[] = {
        {"Quarrow", 39000ms, stopped + "Quarrow loads it again in 39 s.", 1000ms},
        {"Quarrow", 38001ms, stopped + "Quarrow loads it again in 39 s.", 1ms},
        {"Quarrow", 38000ms, stopped + "Quarrow loads it again in 38 s.", 1000ms},
        {"Quarrow", 1500ms, stopped + "Quarrow loads it again in 2 s.", 500ms},
        {"Quarrow", 400ms, stopped + "Quarrow loads it again in 1 s.", 400ms},
        {"Quarrow", 0ms, stopped + "Quarrow loads it again in 1 s.", 1000ms},
        {"", 5000ms, stopped + "The window loads it again in 5 s.", 1000ms},
        {"Quarrow", std::nullopt, stopped + "Loading the page again\u2026", 0ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_detail::pageNotice(c.name, c.left), c.text);
        if (c.left) {
            EXPECT_EQ(window_detail::noticeTick(*c.left), c.tick) << c.left->count() << " ms";
        }
    }
}

}  // namespace
