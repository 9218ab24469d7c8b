#pragma once

#include <functional>

namespace corvex {
namespace test {

// Runs the default loop until the condition holds (true) or the seconds
// pass (false); a 5 ms timer keeps it turning meanwhile.
bool runLoopUntil(const std::function<bool()> &condition, int seconds = 20);
// Runs the default loop for a fixed time (for checks that nothing more arrives).
void runLoopFor(int ms);
// Lets closed handles and finished work settle.
void drainLoop();

} // namespace test
} // namespace corvex
