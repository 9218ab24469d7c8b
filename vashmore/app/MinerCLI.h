#pragma once
// The command-line front end of the GPU miner: parses the arguments into the
// settings records, enumerates and selects devices, and runs the mining loop
// until a signal clears g_running. Owns the event-loop thread from construction
// to destruction; one instance exists at a time. Errors: exceptions only,
// std::invalid_argument for a command line that breaks a rule and
// std::runtime_error for everything else; main turns them into exit codes.

#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/mining/ClDevices.h"
#include "vashmore/mining/Settings.h"
#include "vashmore/pool/PoolSettings.h"
#include "vashmore/pool/URI.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dev
{
namespace eth
{
extern std::atomic<bool> g_running;          // true while mining, cleared by an interrupt
extern std::condition_variable g_shouldstop;  // doMiner waits on it

class MinerCLI
{
public:
    enum class RunMode { None = 0, Simulation = 1, Mining = 2 };

    // Builds the defaults and starts the event-loop thread.
    MinerCLI();
    virtual ~MinerCLI();
    MinerCLI(const MinerCLI&) = delete;
    MinerCLI& operator=(const MinerCLI&) = delete;

    // False after a help page or -V; throws std::invalid_argument for rule
    // violations and std::runtime_error (parser errors, bad pool URL) otherwise.
    bool validateArgs(int argc, const char* const* argv);
    // Enumerates, lists or selects devices, then mines. Throws std::runtime_error
    // for the device errors and when no pool could be reached. Without a usable
    // device, the devices found are listed with the reason each is not used
    // (on standard output under --list-devices, else on standard error).
    void execute();
    // The mining run; returns after an interrupt. Throws std::runtime_error
    // "No pool could be reached" when the pool side ended the run because no
    // pool could be reached.
    void doMiner();

    // Reaction to SIGINT or SIGTERM, called outside signal context.
    static void signalHandler(int sig);
    // Sets g_running and installs the signal handling.
    static void installSignalHandlers();

    void help();
    void helpExt(const std::string& context);

    // "address:port"; throws std::invalid_argument ("Invalid syntax",
    // "Invalid Ip Address", or the port range message for a port that is not
    // a non-zero number from -65535 to 65535).
    static void ParseBind(const std::string& in, std::string& address, int& port);

    const FarmSettings& farmSettings() const { return m_farmSettings; }
    const PoolSettings& poolSettings() const { return m_poolSettings; }
    const CLSettings& clSettings() const { return m_clSettings; }
    DeviceTypeFilter deviceTypeFilter() const { return m_deviceTypeFilter; }
    RunMode runMode() const { return m_runMode; }
    bool listDevices() const { return m_listDevices; }
    unsigned displayInterval() const { return m_displayInterval; }
    const std::string& apiAddress() const { return m_apiAddress; }
    int apiPort() const { return m_apiPort; }
    const std::string& apiPassword() const { return m_apiPassword; }

    // Display interval, for runs driven without a command line.
    void setDisplayInterval(unsigned seconds) { m_displayInterval = seconds; }

private:
    void cliDisplayInterval_elapsed(const boost::system::error_code& ec);
    void armDisplayTimer();

    std::thread m_ioThread;
    boost::asio::deadline_timer m_displayTimer;
    boost::asio::io_context::strand m_ioStrand;
    DeviceMap m_devices;
    DeviceTypeFilter m_deviceTypeFilter = DeviceTypeFilter::Mixed;
    RunMode m_runMode = RunMode::None;
    bool m_listDevices = false;
    FarmSettings m_farmSettings;
    PoolSettings m_poolSettings;
    CLSettings m_clSettings;
    CUSettings m_cuSettings;
    CPSettings m_cpSettings;
    unsigned m_displayInterval = 5;
    std::string m_apiBind;
    std::string m_apiAddress = "0.0.0.0";
    int m_apiPort = 0;
    std::string m_apiPassword;

    static std::mutex s_waitMutex;  // held while waiting on g_shouldstop
};

}  // namespace eth
}  // namespace dev
