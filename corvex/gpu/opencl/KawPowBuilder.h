#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <uv.h>

namespace corvex {

// The background thread that compiles the next KawPow period's program: a
// libuv loop of its own, started with the first task and ended at exit.
// add() and discard() may be called from any thread but the builder's;
// tasks run one after another on the builder thread in the order they were
// added.
class KawPowBuilder
{
public:
    using Task = std::function<void()>;

    static KawPowBuilder &instance();

    ~KawPowBuilder();

    void add(Task task);
    // Drops the tasks that have not started and waits for the one that runs:
    // afterwards no task added before runs (what they use may then go).
    void discard();

private:
    KawPowBuilder() = default;

    static void loop(void *builder);
    static void onBuild(uv_async_t *handle);
    static void onShutdown(uv_async_t *handle);

    std::mutex m_mutex;
    std::condition_variable m_idle;   // signalled when a task ends
    bool m_running = false;
    uv_loop_t *m_loop = nullptr;
    uv_thread_t m_thread{};
    uv_async_t m_shutdown{};
    uv_async_t m_build{};
    std::vector<Task> m_tasks;
};

} // namespace corvex
