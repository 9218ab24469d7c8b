/*
 * Helpers that turn the default libuv loop from test code until a condition holds, a fixed time
 * passes, or pending work is processed.
 */
#include "LoopRunner.h"

#include <chrono>

#include <uv.h>

namespace corvex {
namespace test {

bool runLoopUntil(const std::function<bool()> &condition, int seconds)
{
    uv_timer_t tick;
    uv_timer_init(uv_default_loop(), &tick);
    // The repeating 5 ms timer wakes UV_RUN_ONCE, so the deadline is checked even when no other
    // handle has work.
    uv_timer_start(&tick, [](uv_timer_t *) {}, 5, 5);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool met            = condition();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        uv_run(uv_default_loop(), UV_RUN_ONCE);
        met = condition();
    }

    uv_close(reinterpret_cast<uv_handle_t *>(&tick), nullptr);
    // This pass lets the loop finish closing the timer, whose storage lives on this stack frame.
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    return met;
}


void runLoopFor(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // With the default 20 s limit, an ms above 20000 stops after 20 s.
    runLoopUntil([deadline] { return std::chrono::steady_clock::now() >= deadline; });
}


void drainLoop()
{
    for (int i = 0; i < 10; ++i) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
}

} // namespace test
} // namespace corvex
