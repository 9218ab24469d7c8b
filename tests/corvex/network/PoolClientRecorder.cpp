/*
 * Implements the recording listener and loop helpers for pool client tests. Each callback appends
 * what it receives to a public field or counter, and some also call a hook. runLoopUntil polls the
 * default libuv loop without blocking, optionally ticking a client, until a predicate holds or
 * time runs out.
 */
#include "PoolClientRecorder.h"

#include <chrono>
#include <thread>

#include <uv.h>

#include "corvex/network/IPoolClient.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {
namespace test {

void PoolClientRecorder::onClose(IPoolClient *client, int failures)
{
    // The close is recorded before the hook runs, so a hook already sees it in closes.
    closes.push_back(failures);
    if (onCloseHook) {
        onCloseHook(client, failures);
    }
}


void PoolClientRecorder::onJobReceived(IPoolClient *, const Job &job, const rapidjson::Value &)
{
    jobs.push_back(job);
}


void PoolClientRecorder::onLogin(IPoolClient *, rapidjson::Document &doc, rapidjson::Value &params)
{
    ++logins;
    if (onLoginHook) {
        onLoginHook(doc, params);
    }
}


void PoolClientRecorder::onLoginSuccess(IPoolClient *)
{
    ++loginSuccesses;
}


void PoolClientRecorder::onResultAccepted(IPoolClient *, const ShareSubmission &result, const char *error)
{
    // accepted is true exactly when error is null; the message is copied into a string so it
    // outlives the caller's buffer.
    results.push_back({ result, error == nullptr, error ? error : "" });
}


void PoolClientRecorder::onVerifyAlgorithm(const IPoolClient *, const Algorithm &, bool *ok)
{
    // Leaves *ok as the caller set it unless refusing.
    if (refuseAlgorithms) {
        *ok = false;
    }
}


bool runLoopUntil(const std::function<bool()> &pred, uint64_t timeoutMs, IPoolClient *tickClient)
{
    const auto start = std::chrono::steady_clock::now();
    auto lastTick    = start;

    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        // The timeout is checked before anything else, so a predicate that never holds returns
        // false after about timeoutMs.
        if (now - start > std::chrono::milliseconds(timeoutMs)) {
            return false;
        }

        if (tickClient && now - lastTick >= std::chrono::milliseconds(20)) {
            lastTick = now;
            tickClient->tick(static_cast<uint64_t>(SteadyClock::milliseconds()));
            // A tick iteration skips the loop run and goes straight back to the predicate.
            continue;
        }

        // UV_RUN_NOWAIT returns 0 once nothing active is left, and only then is the longer 2 ms
        // sleep taken; otherwise 200 µs keeps polling quick.
        if (uv_run(uv_default_loop(), UV_RUN_NOWAIT) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    return true;
}


void runLoopFor(uint64_t ms, IPoolClient *tickClient)
{
    // The predicate never holds, so it always runs the full ms, and the false result is dropped.
    runLoopUntil([] { return false; }, ms, tickClient);
}


std::vector<std::string> linesWith(const std::vector<std::string> &lines, const std::string &text)
{
    std::vector<std::string> out;
    for (const auto &line : lines) {
        if (line.find(text) != std::string::npos) {
            out.push_back(line);
        }
    }

    return out;
}

} // namespace test
} // namespace corvex
