/*
 * Drives one run of the miner: exec takes the controller through its readiness check, optional
 * detaching, init, summary and start, then blocks in the default libuv loop. Key presses and
 * signals arrive through the listener callbacks, and both end in close. close stops the signal
 * watcher, the console, the controller and the logger, in that order. The destructor repeats those
 * resets, which do nothing on pointers already cleared, and then releases the CPU info facade.
 * printSummary reads the configuration and the CPU info facade and writes the start-up lines raw.
 */
#include "corvex/app/App.h"

#include <csignal>

#include <uv.h>

#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/ConfigCheck.h"
#include "corvex/app/Controller.h"
#include "corvex/mining/ShareHashing.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsMemory.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/SignalWatcher.h"
#include "corvex/runtime/StdinConsole.h"

#ifndef CORVEX_CONFIG_WIZARD_URL
// A build may define the URL; when it does not, printNoConfig receives an empty string.
#define CORVEX_CONFIG_WIZARD_URL ""
#endif

namespace corvex {

namespace {

// Each summary line uses this: a green star, a bold white label padded to 13 columns, then the
// value as given, which carries its own colours.
constexpr const char *kLabel = "\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m%s";

} // namespace


// The controller exists from construction, so exec can ask whether it is ready before anything
// else is built.
App::App(const ProcessInfo &process) :
    m_controller(std::make_shared<Controller>(process))
{}


App::~App()
{
    m_signals.reset();
    m_console.reset();
    m_controller.reset();
    CpuInfoFacade::release();
}


int App::exec()
{
    if (!m_controller->isReady()) {
        ConfigCheck::printNoConfig(CORVEX_CONFIG_WIZARD_URL);
        return 2;
    }

    m_signals = std::make_shared<SignalWatcher>(this);

    int exitCode = 0;
    // When detach reports true, this process returns the exit code that detach set instead of
    // going on to mine.
    if (m_controller->isBackground() && OsPlatform::detach(exitCode)) {
        return exitCode;
    }

    installShareHashing();

    // A non-zero result from init becomes the process exit code as it stands, and nothing has been
    // started yet.
    const int rc = m_controller->init();
    if (rc != 0) {
        return rc;
    }

    // The keyboard is read only in the foreground; a background run has no console listener.
    if (!m_controller->isBackground()) {
        m_console = std::make_shared<StdinConsole>(this);
    }

    printSummary(*m_controller);

    if (m_controller->appConfig()->isDryRun()) {
        // OK only when nothing above said that a value, option or file is
        // not used as written.
        const size_t problems = m_controller->configProblems();
        if (problems == 0) {
            Logger::print(LogLevel::NOTICE, "%s \x1b[1;37mOK\x1b[0m", LogTag::config());
        }
        else {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mnot OK: %zu %s above\x1b[0m", LogTag::config(), problems,
                          problems == 1 ? "problem" : "problems");
        }
        // A dry run closes right after the summary, without start, so no connection or worker is
        // ever made.
        close();
        return problems == 0 ? 0 : 2;
    }

    m_controller->start();

    // Blocks until close has stopped the handles. libuv returns non-zero if the loop was stopped
    // while handles were still active.
    const int result = uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    uv_loop_close(uv_default_loop());
    return result;
}


void App::onKeyPressed(char key)
{
    // Byte 3 is Ctrl+C read as a key from a raw terminal, so it closes like SIGINT does.
    if (key == 3) {
        Logger::print(LogLevel::WARNING, "%s \x1b[0;33mCtrl+C received, exiting\x1b[0m", LogTag::signal());
        close();
        return;
    }
    // Every other key goes to the controller, which passes it to the mining core and the network
    // when they exist.
    m_controller->execCommand(key);
}


void App::onSignalReceived(int signum)
{
    // Any other signal is ignored.
    if (signum == SIGHUP || signum == SIGINT || signum == SIGTERM) {
        close();
    }
}


void App::close()
{
    m_signals.reset();
    m_console.reset();
    m_controller->stop();
    // The logger goes last, so messages written while the controller stops can still be printed.
    Logger::destroy();
}


void printSummary(const Controller &controller)
{
    const AppConfig &config = *controller.appConfig();
    const ICpuInfo *cpu     = CpuInfoFacade::info();

    RuntimeConfig::printVersions(cpu->backend());

    // Three states: turned off in the configuration, on and offered by the system, or on but not
    // offered.
    const char *hugePages = !config.cpu().isHugePages()          ? "\x1b[1;31mdisabled\x1b[0m"
                            : OsMemory::isHugePagesAvailable()   ? "\x1b[1;32msupported\x1b[0m"
                                                                 : "\x1b[1;31munavailable\x1b[0m";
    Logger::printRaw(kLabel, "HUGE PAGES", hugePages);
    Logger::printRaw(kLabel, "1GB PAGES", "\x1b[1;33munavailable\x1b[0m");

    Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s%s (%zu)\x1b[0m %s %sAES%s", "CPU", cpu->brand(), cpu->packages(),
                     "\x1b[1;32m64-bit\x1b[0m", cpu->hasAES() ? "\x1b[1;32m" : "\x1b[1;31m-", cpu->isVM() ? "\x1b[1;31m VM" : "");
    // Cache sizes arrive in bytes and are shown in MB. A source that reports no caches, cores or
    // nodes prints zeros here.
    Logger::printRaw("\x1b[1;37m   %-13s\x1b[0m\x1b[0;37mL2:\x1b[0m\x1b[1;37m%.1f MB\x1b[0m\x1b[0;37m L3:\x1b[0m\x1b[1;37m%.1f "
                     "MB\x1b[0m\x1b[1;36m %zu\x1b[0mC\x1b[0;37m/\x1b[0m\x1b[1;36m%zu\x1b[0mT\x1b[0;37m NUMA:\x1b[0m\x1b[1;36m%zu\x1b[0m",
                     "", cpu->L2() / 1048576.0, cpu->L3() / 1048576.0, cpu->cores(), cpu->threads(), cpu->nodes());

    const double total = static_cast<double>(uv_get_total_memory());
    const double free  = static_cast<double>(uv_get_free_memory());
    // For example, 16 GiB in total with 4 GiB free prints 12.0/16.0 GB (75%).
    const double used  = total - free;
    Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;36m%.1f/%.1f\x1b[0m\x1b[0;36m GB\x1b[0m\x1b[0;37m (%.0f%%)\x1b[0m",
                     "MEMORY", used / 1073741824.0, total / 1073741824.0, free == 0 ? 100.0 : used * 100.0 / total);

    const int donate = config.pools().donateLevel();
    // A donation level of 0 is printed in red.
    Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;37m%s%d%%\x1b[0m", "DONATE", donate == 0 ? "\x1b[1;31m" : "",
                     donate);

    config.pools().print();

    // With colours, the command letters are highlighted; without them they are quoted in a plain
    // line.
    if (Logger::colorsEnabled) {
        Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37mCOMMANDS     \x1b[0m\x1b[45;1mh\x1b[0m\x1b[1;37mashrate, \x1b[0m\x1b[45;1mp\x1b[0m"
                         "\x1b[1;37mause, \x1b[0m\x1b[45;1mr\x1b[0m\x1b[1;37mesume, \x1b[0m\x1b[1;37mre\x1b[0m\x1b[45m\x1b[1;37ms"
                         "\x1b[0m\x1b[1;37mults, \x1b[0m\x1b[45;1mc\x1b[0m\x1b[1;37monnection\x1b[0m");
    }
    else {
        Logger::printRaw(" * COMMANDS     'h' hashrate, 'p' pause, 'r' resume, 's' results, 'c' connection");
    }
}

} // namespace corvex
