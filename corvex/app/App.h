#pragma once

#include <memory>

#include "corvex/runtime/ISignalListener.h"
#include "corvex/runtime/IStdinListener.h"

namespace corvex {

class Controller;
class ProcessInfo;
class SignalWatcher;
class StdinConsole;

// The running program: checks that a usable configuration exists (exit code
// 2 otherwise), watches signals, optionally detaches into the background,
// initialises the controller, prints the start-up summary, stops there in a
// dry run (exit code 0), otherwise starts mining and runs the event loop
// until SIGHUP, SIGINT, SIGTERM or Ctrl+C closes everything in order:
// signals, console, controller (network, backends), log. Main thread, which
// is the event loop's.
class App : public IStdinListener, public ISignalListener
{
public:
    explicit App(const ProcessInfo &process);
    ~App() override;

    App(const App &)            = delete;
    App &operator=(const App &) = delete;

    // The process exit code.
    int exec();

    void onKeyPressed(char key) override;
    void onSignalReceived(int signum) override;

private:
    void close();

    std::shared_ptr<StdinConsole> m_console;
    std::shared_ptr<Controller> m_controller;
    std::shared_ptr<SignalWatcher> m_signals;
};

// The start-up summary (version lines, huge pages, CPU, memory, donation,
// pools, console commands), as raw lines.
void printSummary(const Controller &controller);

} // namespace corvex
