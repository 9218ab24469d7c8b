/*
 * Runs a derived class's workLoop on one thread that lives until destruction and is reused across
 * restarts. All control passes through the atomic state. Callers move it to Starting, Stopping or
 * Killing under the mutex and poll until the thread answers. The thread moves Starting to Started,
 * marks Stopped after each run of the loop, and then parks until it is asked to start again or to
 * exit.
 */
#include "vashmore/libdevcore/Worker.h"

#include "vashmore/libdevcore/Log.h"

#include <csignal>
#include <chrono>
#include <exception>
#include <system_error>

namespace dev
{
bool g_exitOnError = false;

namespace
{
// Changes the state only if it still holds from, so a request never overwrites a change the other
// side made in the meantime.
bool casState(std::atomic<WorkerState>& state, WorkerState from, WorkerState to)
{
    return state.compare_exchange_strong(from, to);
}
}  // namespace

void Worker::startWorking()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_workerThread)
    {
        // A thread exists: a Stopped loop is woken. In any other state nothing changes, and the
        // wait below ends at once unless the state is Starting.
        casState(m_state, WorkerState::Stopped, WorkerState::Starting);
    }
    else
    {
        m_state = WorkerState::Starting;
        try
        {
            m_workerThread = std::make_unique<std::thread>([this] { threadBody(); });
        }
        catch (const std::system_error& e)
        {
            throw std::system_error(e.code(), "thread constructor failed");
        }
    }
    while (m_state == WorkerState::Starting)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

void Worker::triggerStopWorking()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_workerThread)
        casState(m_state, WorkerState::Started, WorkerState::Stopping);
}

void Worker::stopWorking()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (!m_workerThread)
        return;
    casState(m_state, WorkerState::Started, WorkerState::Stopping);
    while (m_state != WorkerState::Stopped)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

bool Worker::stopWorkingUntil(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (!m_workerThread)
        return true;
    casState(m_state, WorkerState::Started, WorkerState::Stopping);
    while (m_state != WorkerState::Stopped)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Worker::~Worker()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_workerThread)
    {
        // Killing ends the thread both while it is parked as Stopped and, through shouldStop,
        // while its loop runs.
        m_state.exchange(WorkerState::Killing);
        m_workerThread->join();
        m_workerThread.reset();
    }
}

void Worker::threadBody()
{
    setThreadName(m_workerName);
    if (m_state == WorkerState::Killing)
        return;
    while (true)
    {
        casState(m_state, WorkerState::Starting, WorkerState::Started);
        try
        {
            workLoop();
        }
        catch (const std::exception& e)
        {
            WarnLog() << "Exception thrown in Worker thread: " << e.what();
            if (g_exitOnError)
            {
                WarnLog() << "Terminating due to --exit";
                std::raise(SIGTERM);
            }
        }
        catch (...)
        {
            std::terminate();
        }
        // A Starting or Killing request found here is put back, so it is not lost to Stopped.
        WorkerState old = m_state.exchange(WorkerState::Stopped);
        if (old == WorkerState::Starting || old == WorkerState::Killing)
            m_state = old;
        while (m_state == WorkerState::Stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (m_state == WorkerState::Killing)
            return;
    }
}

}  // namespace dev
