// The window's rule for loading its page again after the page's web process
// ended: at most three reloads in any minute; what it says meanwhile; and
// how it learns which web process is the page's.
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

// Only a process alive at every answer of the page since its commit can be
// the page's; the window looks at a process only once it alone is left.
TEST(PageProcess, KnownOnceOneAloneWasAliveAtEveryAnswer) {
    using P = window_detail::WebProcess;
    const P page{102, 520}, other{107, 560}, later{102, 900};
    const struct {
        const char* name;
        std::vector<std::vector<P>> answers;  // the web processes alive at each answer
        std::optional<P> known;
    } cases[] = {
        {"no answer yet", {}, std::nullopt},
        {"one web process", {{page}}, page},
        {"two, both alive since", {{page, other}, {page, other}}, std::nullopt},
        {"two, then the other gone", {{page, other}, {page}}, page},
        {"two, then a third comes", {{page, other}, {page, later}}, page},
        {"an answer taken in after the page's process ended", {{page}, {}}, std::nullopt},
        {"the pid taken by a later process: the search starts again", {{page}, {later}}, later},
    };
    for (const auto& c : cases) {
        window_detail::PageProcess p;
        for (const auto& alive : c.answers) p.answered(alive);
        EXPECT_EQ(p.known(), c.known) << c.name;
    }
    window_detail::PageProcess p;
    p.answered({page});
    p.forget();
    EXPECT_EQ(p.known(), std::nullopt) << "a new page was committed";
    p.answered({page, other});
    EXPECT_EQ(p.known(), std::nullopt) << "a new page was committed";
}

}  // namespace
