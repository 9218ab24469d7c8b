#pragma once
// A named, restartable thread running a derived class's work loop.
// startWorking and stopWorking are synchronous: they return once the thread
// has reacted. Exceptions from the loop are logged; with --exit (g_exitOnError)
// the process is asked to stop through SIGTERM.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace dev
{
extern bool g_exitOnError;

enum class WorkerState : int32_t { Starting = 0, Started = 1, Stopping = 2, Stopped = 3, Killing = 4 };

class Worker
{
public:
    explicit Worker(std::string name) : m_workerName(std::move(name)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    virtual ~Worker();

    // Starts, or restarts a stopped loop, and waits until it runs.
    void startWorking();
    // Asks a running loop to stop; returns at once.
    void triggerStopWorking();
    // Asks the loop to stop and waits until it has stopped.
    void stopWorking();
    // Asks the loop to stop and waits for it until deadline: false when it
    // is still running then (it stops by itself once its current call ends).
    bool stopWorkingUntil(std::chrono::steady_clock::time_point deadline);

    WorkerState state() const { return m_state.load(); }
    bool shouldStop() const { return m_state.load() != WorkerState::Started; }
    const std::string& name() const { return m_workerName; }

protected:
    // The loop body, on the worker thread; must return soon after the state
    // is no longer Started.
    virtual void workLoop() = 0;

private:
    void threadBody();

    std::string m_workerName;
    std::mutex m_workerMutex;
    std::unique_ptr<std::thread> m_workerThread;
    std::atomic<WorkerState> m_state{WorkerState::Starting};
};

}  // namespace dev
