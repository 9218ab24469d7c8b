/*
 * Runs the default libuv loop in non-blocking passes 2 ms apart until the condition holds,
 * returning true, or the deadline passes, returning false.
 */
#include "KernelTestSupport.h"

#include <chrono>
#include <thread>

#include <uv.h>

namespace corvex {
namespace test {

bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace test
} // namespace corvex
