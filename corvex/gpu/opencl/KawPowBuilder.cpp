/*
 * Runs queued tasks on one libuv thread that is started lazily. add() creates the loop and thread
 * on first use under the mutex, queues the task and wakes the loop. onBuild drains the queue,
 * setting m_running so that discard() can wait for the task under way. The destructor signals
 * shutdown, whose handler closes both async handles so that uv_run returns and the thread can be
 * joined.
 */
#include "corvex/gpu/opencl/KawPowBuilder.h"

namespace corvex {

KawPowBuilder &KawPowBuilder::instance()
{
    static KawPowBuilder builder;
    return builder;
}


KawPowBuilder::~KawPowBuilder()
{
    // No task was ever added, so there is no loop or thread to stop.
    if (!m_loop) {
        return;
    }

    // The handles are closed on the loop's own thread; only after uv_run returns can the thread be
    // joined and the loop closed.
    uv_async_send(&m_shutdown);
    uv_thread_join(&m_thread);
    uv_loop_close(m_loop);
    delete m_loop;
}


void KawPowBuilder::add(Task task)
{
    std::lock_guard<std::mutex> lock(m_mutex);

    if (!m_loop) {
        m_loop = new uv_loop_t;
        uv_loop_init(m_loop);
        uv_async_init(m_loop, &m_shutdown, onShutdown);
        uv_async_init(m_loop, &m_build, onBuild);
        m_shutdown.data = this;
        m_build.data    = this;
        uv_thread_create(&m_thread, loop, this);
    }

    m_tasks.push_back(std::move(task));
    // Several sends before the loop wakes may merge into one callback; the while loop in onBuild
    // still drains every queued task.
    uv_async_send(&m_build);
}


void KawPowBuilder::discard()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tasks.clear();
    m_idle.wait(lock, [this] { return !m_running; });
}


void KawPowBuilder::loop(void *builder)
{
    uv_run(static_cast<KawPowBuilder *>(builder)->m_loop, UV_RUN_DEFAULT);
}


void KawPowBuilder::onBuild(uv_async_t *handle)
{
    auto *builder = static_cast<KawPowBuilder *>(handle->data);

    // One task at a time out of the list, so that discard() drops every one
    // that has not started.
    std::unique_lock<std::mutex> lock(builder->m_mutex);
    while (!builder->m_tasks.empty()) {
        Task task = std::move(builder->m_tasks.front());
        builder->m_tasks.erase(builder->m_tasks.begin());
        builder->m_running = true;
        // The mutex is free while the task runs, so add() can queue and discard() can clear the
        // queue during a long build.
        lock.unlock();

        task();

        lock.lock();
        builder->m_running = false;
        builder->m_idle.notify_all();
    }
}


void KawPowBuilder::onShutdown(uv_async_t *handle)
{
    auto *builder = static_cast<KawPowBuilder *>(handle->data);
    uv_close(reinterpret_cast<uv_handle_t *>(&builder->m_shutdown), nullptr);
    uv_close(reinterpret_cast<uv_handle_t *>(&builder->m_build), nullptr);
}

} // namespace corvex
