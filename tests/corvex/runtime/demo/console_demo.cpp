// A small console program for the console tests (ConsoleDemo_test.cpp), which
// run it as a child: it logs through the console sink, reports each key it
// reads and stops on SIGHUP, SIGINT or SIGTERM. "--no-color" turns colours off.
#include "corvex/runtime/ConsoleSink.h"
#include "corvex/runtime/ISignalListener.h"
#include "corvex/runtime/IStdinListener.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SignalWatcher.h"
#include "corvex/runtime/StdinConsole.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <uv.h>

using namespace corvex;

namespace {

class Demo : public ISignalListener, public IStdinListener
{
public:
    Demo() : m_signals(new SignalWatcher(this)), m_console(new StdinConsole(this)) {}

    void onKeyPressed(char key) override
    {
        Logger::print(LogLevel::INFO, "%s key pressed: \x1b[1;37m0x%02x\x1b[0m", LogTag::miner(),
                      static_cast<unsigned char>(key));
    }

    void onSignalReceived(int signum) override
    {
        if (signum == SIGHUP || signum == SIGINT || signum == SIGTERM) {
            m_console.reset();
            m_signals.reset();
        }
    }

private:
    std::unique_ptr<SignalWatcher> m_signals;
    std::unique_ptr<StdinConsole> m_console;
};

} // namespace

int main(int argc, char **argv)
{
    Logger::init();
    Logger::add(new ConsoleSink());
    if (argc > 1 && strcmp(argv[1], "--no-color") == 0) {
        Logger::colorsEnabled = false;
    }
    {
        Demo demo;
        Logger::print(LogLevel::NOTICE, "%s \x1b[1;32mready\x1b[0m pid %d", LogTag::miner(), static_cast<int>(getpid()));
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    }
    Logger::print(LogLevel::INFO, "%s stopped", LogTag::miner());
    Logger::destroy();
    uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    return uv_loop_close(uv_default_loop()) == 0 ? 0 : 1;
}
