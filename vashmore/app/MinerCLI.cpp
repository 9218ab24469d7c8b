/*
 * Turns the command line into pool, farm, OpenCL and API settings, then runs the miner until a
 * signal ends the wait. validateArgs parses and checks the arguments and returns false when only
 * help or the version was asked for. execute finds OpenCL devices, either lists them or subscribes
 * them, then installs the signal handlers and creates the Farm. doMiner then creates the
 * PoolManager and the optional ApiServer and blocks on g_shouldstop until signalHandler clears
 * g_running. The constructor starts one thread running g_io_service, and all status-line timer
 * work is serialized on m_ioStrand; help, helpExt and the entry helper only print usage text.
 */
#include "vashmore/app/MinerCLI.h"

#include "vashmore/api/ApiServer.h"

#include "vashmore/mining/CLMiner.h"
#include "vashmore/mining/Farm.h"

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/FixedHash.h"
#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/libdevcore/TlsOptions.h"
#include "vashmore/libdevcore/Worker.h"
#include "vashmore/app/SignalWatch.h"
#include "vashmore/pool/PoolManager.h"

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <queue>
#include <regex>
#include <stdexcept>

namespace dev
{
namespace eth
{
// Set true by installSignalHandlers and cleared only by signalHandler under s_waitMutex. doMiner
// waits while it is true, and the status-line handler stops re-arming once it is false.
std::atomic<bool> g_running{false};
// Paired with s_waitMutex; it is signalled once, when g_running turns false.
std::condition_variable g_shouldstop;
std::mutex MinerCLI::s_waitMutex;

// Each instance reports a fresh random 256-bit id, as prefixed hex, as its hashrate id to the
// pool.
MinerCLI::MinerCLI() : m_displayTimer(g_io_service), m_ioStrand(g_io_service)
{
    h256 id;
    id.randomize(s_fixedHashEngine);
    m_poolSettings.hashrateId = id.hex(HexPrefix::Add);

    // A wait that never expires gives the io loop pending work, so run() on the new thread does
    // not return before doMiner arms the real interval. When armDisplayTimer later resets the
    // expiry, this wait completes with operation_aborted, and its handler returns at once.
    m_displayTimer.expires_at(boost::posix_time::pos_infin);
    m_displayTimer.async_wait(boost::asio::bind_executor(
        m_ioStrand, [this](const boost::system::error_code& ec) { cliDisplayInterval_elapsed(ec); }));

    // A previously stopped io_service would make run() return immediately, so it is reset before
    // the thread starts.
    g_io_service.restart();
    m_ioThread = std::thread([] { g_io_service.run(); });
}

MinerCLI::~MinerCLI()
{
    // Stopping the loop before join is required; with the pending timer wait, run() would
    // otherwise never return and join would block forever.
    g_io_service.stop();
    m_ioThread.join();
    // The loop is idle now: cancel the status-line wait and let its aborted
    // handler run while this object still exists.
    m_displayTimer.cancel();
    // stop() left the service in the stopped state; restart is needed before poll can run the
    // aborted handler without blocking.
    g_io_service.restart();
    g_io_service.poll();
}

void MinerCLI::ParseBind(const std::string& in, std::string& address, int& port)
{
    static const std::regex pattern(R"(([\da-fA-F\.\:]*)\:([\d\-]*))");
    std::smatch m;
    if (!std::regex_match(in, m, pattern))
        throw std::invalid_argument("Invalid syntax");
    boost::system::error_code ec;
    std::string addressText;
    // IPv6 is tried first, then IPv4, and the text is stored in its normalized to_string form. An
    // empty address fails both and throws.
    auto v6 = boost::asio::ip::make_address_v6(m[1].str(), ec);
    if (!ec)
        addressText = v6.to_string();
    else
    {
        auto v4 = boost::asio::ip::make_address_v4(m[1].str(), ec);
        if (ec)
            throw std::invalid_argument("Invalid Ip Address");
        addressText = v4.to_string();
    }
    // An optional minus and at most five digits; anything else is no port.
    static const std::regex number(R"(-?\d{1,5})");
    const std::string portText = m[2].str();
    // Five digits at most keeps stoi from overflowing. Text such as "123456" or "" becomes 0 and
    // is rejected below, as is "00000". For example, "-70000" passes the pattern but fails the
    // range check.
    const int value = std::regex_match(portText, number) ? std::stoi(portText) : 0;
    if (value == 0 || value < -65535 || value > 65535)
        throw std::invalid_argument("Invalid port number. Allowed non zero values in range [-65535 .. 65535]");
    address = addressText;
    port = value;
}

// Returns true when the miner should go on, and false after help, extended help or version output.
// Bad input throws, either from CLI11 while parsing or as std::invalid_argument /
// std::runtime_error from the checks below.
bool MinerCLI::validateArgs(int argc, const char* const* argv)
{
    CLI::App app("vashmore");
    // Called with no name, this removes CLI11's built-in help flag, so -h and --help reach
    // helpFlag and print this program's own text.
    app.set_help_flag();

    bool helpFlag = false;
    std::string helpContext;
    bool versionFlag = false;
    bool openclFlag = false;
    bool cudaFlag = false;
    std::vector<std::string> pools;
    std::queue<std::string> warnings;
    unsigned verbosity = 0;

    app.add_flag("-h,--help", helpFlag);
    app.add_option("-H,--help-ext", helpContext)->check(CLI::IsMember({"con", "test", "cl", "api", "misc", "env"}));
    app.add_option("--ergodicity", m_farmSettings.ergodicity)->check(CLI::Range(0, 2));
    app.add_flag("-V,--version", versionFlag);
    app.add_option("-v,--verbosity", verbosity)->check(CLI::Range(0, 511));
    app.add_option("--farm-recheck", m_poolSettings.farmRecheck)->check(CLI::Range(1, 99999));
    app.add_option("--farm-retries", m_poolSettings.farmRetries)->check(CLI::Range(0, 99999));
    app.add_option("--retry-delay", m_poolSettings.retryDelay)->check(CLI::Range(1, 999));
    app.add_option("--work-timeout", m_poolSettings.workTimeout)->check(CLI::Range(180, 99999));
    app.add_option("--response-timeout", m_poolSettings.responseTimeout)->check(CLI::Range(2, 999));
    app.add_flag("-R,--report-hashrate,--report-hr", m_poolSettings.reportHashrate);
    app.add_option("--display-interval", m_displayInterval)->check(CLI::Range(1, 1800));
    app.add_option("--HWMON", m_farmSettings.hwMon)->check(CLI::Range(0, 2));
    app.add_flag("--exit", g_exitOnError);
    app.add_option("-P,--pool", pools);
    app.add_option("--failover-timeout", m_poolSettings.failoverTimeout)->check(CLI::Range(0, 999));
    app.add_flag("--nocolor", g_logNoColor);
    app.add_flag("--syslog", g_logSyslog);
    app.add_flag("--stdout", g_logStdout);
    // The validator does the real parsing: on success it fills m_apiAddress and m_apiPort as a
    // side effect. A non-empty returned string is the error message CLI11 reports for the option.
    app.add_option("--api-bind", m_apiBind)
        ->check(CLI::Validator(
            [this](std::string& text) {
                try
                {
                    ParseBind(text, m_apiAddress, m_apiPort);
                }
                catch (const std::exception& e)
                {
                    return std::string(e.what());
                }
                return std::string();
            },
            "", ""));
    // The text is checked here, before CLI11 converts it into m_apiPort.
    app.add_option("--api-port", m_apiPort)
        ->check(CLI::Validator(
            [](std::string& text) {
                // An optional minus and digits only: the converter would take
                // "0x10", " 1" or "+1" too.
                static const std::regex number(R"(-?\d{1,5})");
                if (!std::regex_match(text, number) || std::abs(std::stoi(text)) > 65535)
                    return "Value " + text + " not in range -65535 to 65535";
                return std::string();
            },
            "", ""));
    app.add_option("--api-password", m_apiPassword);
    app.add_flag("--list-devices", m_listDevices);
    app.add_option("--opencl-device,--opencl-devices,--cl-devices", m_clSettings.devices);
    app.add_option("--cl-global-work", m_clSettings.globalWorkSize);
    app.add_option("--cl-local-work", m_clSettings.localWorkSize)->check(CLI::IsMember({64u, 128u, 256u}));
    app.add_flag("--cl-nobin", m_clSettings.noBinary);
    app.add_flag("--cl-noexit", m_clSettings.noExit);
    app.add_flag("--noeval", m_farmSettings.noEval);
    app.add_option("-L,--dag-load-mode", m_farmSettings.dagLoadMode)->check(CLI::Range(0, 1));
    app.add_flag("-G,--opencl", openclFlag);
    app.add_flag("-U,--cuda", cudaFlag);
    // The option handle is kept because only count() tells whether -Z/-M was given;
    // benchmarkBlock's value alone cannot.
    auto simulation = app.add_option("-Z,--simulation,-M,--benchmark", m_poolSettings.benchmarkBlock);
    app.add_option("--tstop", m_farmSettings.tempStop)->check(CLI::Range(30, 100));
    app.add_option("--tstart", m_farmSettings.tempStart)->check(CLI::Range(30, 100));

    app.parse(argc, argv);
    // Stored before the early returns, so the chosen verbosity is set even when only help is
    // printed.
    g_logOptions = verbosity;

    if (helpFlag)
    {
        help();
        return false;
    }
    if (!helpContext.empty())
    {
        helpExt(helpContext);
        return false;
    }
    if (versionFlag)
        return false;

    // These bits ask for logs this build does not produce; each one only queues a warning and
    // otherwise has no effect here.
    if (verbosity & 32)
        warnings.push("Socket connections won't be logged. Compile with -DDEVBUILD=ON");
    if (verbosity & 64)
        warnings.push("Job switch timings won't be logged. Compile with -DDEVBUILD=ON");
    if (verbosity & 128)
        warnings.push("Solution internal submission timings won't be logged. Compile with -DDEVBUILD=ON");
    if (verbosity & 256)
        warnings.push("Program flow won't be logged. Compile with -DDEVBUILD=ON");

    // -G wins when both -G and -U are given; with neither flag, all device types are allowed.
    m_deviceTypeFilter =
        openclFlag ? DeviceTypeFilter::OpenCL : (cudaFlag ? DeviceTypeFilter::Cuda : DeviceTypeFilter::Mixed);

    // Simulation throws away every -P pool and uses a single simulation URI, so no -P is needed.
    if (simulation->count())
    {
        m_runMode = RunMode::Simulation;
        m_poolSettings.pools.clear();
        m_poolSettings.pools.push_back(std::make_shared<URI>("simulation://localhost:0", true));
    }
    else
        m_runMode = RunMode::Mining;

    // Pools are required only for real mining; listing devices or simulating skips both the check
    // and the parsing.
    if (!m_listDevices && m_runMode != RunMode::Simulation)
    {
        if (pools.empty())
            throw std::invalid_argument("At least one pool definition required. See -P argument.");
        for (size_t i = 0; i < pools.size(); ++i)
        {
            std::shared_ptr<URI> uri;
            // "exit" is not parsed as a URL; it becomes a sentinel entry the pool side treats as
            // the end of the failover list.
            if (pools[i] == "exit")
            {
                if (i == 0)
                    throw std::invalid_argument("'exit' failover directive can't be the first in -P arguments list.");
                // The one entry without a port.
                uri = std::make_shared<URI>("stratum+tcp://-:x@exit:0");
            }
            else
            {
                const std::string problem = URI::Parse(pools[i], uri);
                if (!problem.empty())
                    throw std::runtime_error("Bad URI : " + problem);
            }
            // A certificate is normally issued for a DNS name. With TLS to a host given some other
            // way, for example a bare IP, and verification still on, the connection is kept but a
            // warning is queued.
            if (uri->SecLevel() != TransportSecurity::Plain && uri->HostNameType() != URI::DnsName &&
                !tlsNoVerify())
            {
                warnings.push("You have specified host " + uri->Host() + " with encryption enabled.");
                warnings.push("Certificate validation will likely fail");
            }
            m_poolSettings.pools.push_back(uri);
        }
    }

    // A non-zero tstop turns on temperature control, which needs sensor readings, so monitoring is
    // raised to at least level 1. For example, tstart 40 with tstop 40 throws, because resume must
    // be strictly below suspend.
    if (m_farmSettings.tempStop)
    {
        if (m_farmSettings.hwMon == 0)
            m_farmSettings.hwMon = 1;
        if (m_farmSettings.tempStart >= m_farmSettings.tempStop)
            throw std::invalid_argument("-tstop must be greater than -tstart");
    }

    // Warnings are printed only after all checks pass; a throw above discards them.
    if (!warnings.empty())
    {
        while (!warnings.empty())
        {
            std::cout << warnings.front() << "\n";
            warnings.pop();
        }
        std::cout << "\n";
        std::cout.flush();
    }
    return true;
}

void MinerCLI::installSignalHandlers()
{
    g_running = true;
    installSignalWatch(&MinerCLI::signalHandler);
}

void MinerCLI::execute()
{
    std::vector<UnusedDevice> unused;
    // With the Cuda filter no OpenCL enumeration runs here. unused collects the devices found but
    // rejected.
    if (m_deviceTypeFilter != DeviceTypeFilter::Cuda)
        enumClDevices(m_devices, &unused);
    if (m_devices.empty())
    {
        // What was found, and why it is not used.
        printUnusedDevices(m_listDevices ? std::cout : std::cerr, unused);
        std::cout.flush();
        throw std::runtime_error("No usable mining devices found");
    }

    if (m_listDevices)
    {
        printDeviceTable(std::cout, m_devices, m_deviceTypeFilter);
        printUnusedDevices(std::cout, unused);
        std::cout.flush();
        return;
    }

    // Returns how many devices were selected from the --cl-devices indexes under the type filter;
    // zero aborts the run.
    if (subscribeClDevices(m_devices, m_clSettings.devices, m_deviceTypeFilter) == 0)
        throw std::runtime_error("No mining device selected. Aborting ...");

    // This sets g_running to true; without it, the wait loop in doMiner would fall through at
    // once.
    installSignalHandlers();
    // The farm lives until the process ends.
    new Farm(m_devices, m_farmSettings, m_cuSettings, m_clSettings, m_cpSettings);
    doMiner();
}

void MinerCLI::doMiner()
{
    // The pool manager is the process-wide one and lives until the process ends.
    auto* poolManager = new PoolManager(m_poolSettings);

    if (m_runMode != RunMode::Simulation)
        for (const auto& uri : m_poolSettings.pools)
            NoteLog() << "Configured pool " << uri->Host() << ":" << std::to_string(uri->Port());

    // The server object is always built but only listens when a port was given. A negative port,
    // per the help text, means read-only.
    auto apiServer = std::make_unique<ApiServer>(m_apiAddress, m_apiPort, m_apiPassword);
    if (m_apiPort != 0)
        apiServer->start();

    poolManager->start();
    // Posted onto the strand so that the timer is reset on the io thread, serialized with its own
    // handler, and not touched from this thread.
    boost::asio::post(m_ioStrand, [this] { armDisplayTimer(); });

    {
        // The loop re-checks g_running, so spurious wakeups go back to waiting.
        std::unique_lock<std::mutex> lock(s_waitMutex);
        while (g_running)
            g_shouldstop.wait(lock);
    }

    // The API server is stopped before the pool manager.
    if (apiServer->isRunning())
        apiServer->stop();
    if (poolManager->isRunning())
        poolManager->stop();

    NoteLog() << "Terminated!";
    // Only the API server is destroyed here; the Farm and the PoolManager stay alive.
    apiServer.reset();
    // When every pool failed, the run ends with an error instead of a normal return.
    if (poolManager->gaveUp())
        throw std::runtime_error("No pool could be reached");
}

void MinerCLI::armDisplayTimer()
{
    // Seconds become microseconds in 64-bit arithmetic, e.g. an interval of 5 gives 5,000,000.
    // Resetting the expiry aborts any pending wait, including the one from the constructor.
    m_displayTimer.expires_from_now(boost::posix_time::microseconds(int64_t(m_displayInterval) * 1000000));
    m_displayTimer.async_wait(boost::asio::bind_executor(
        m_ioStrand, [this](const boost::system::error_code& ec) { cliDisplayInterval_elapsed(ec); }));
}

// Runs on m_ioStrand. It logs one status line per interval and re-arms itself, so there is only
// ever one wait outstanding.
void MinerCLI::cliDisplayInterval_elapsed(const boost::system::error_code& ec)
{
    // An aborted wait (cancel, or a reset expiry) or a stopped miner ends the chain without
    // re-arming.
    if (ec || !g_running)
        return;
    // Telemetry needs a live pool connection and a farm; both globals are checked before any
    // dereference.
    if (PoolManager::m_this && PoolManager::p().isConnected() && Farm::m_this)
        MiningLog() << Farm::f().Telemetry().str();
    else
        MiningLog() << "Not connected";
    armDisplayTimer();
}

void MinerCLI::signalHandler(int sig)
{
    setThreadName("main");
    (void)sig;
    // The pool side raises SIGTERM itself when no pool can be reached; it has
    // said why, and no interrupt came.
    if (!PoolManager::m_this || !PoolManager::p().gaveUp())
        NoteLog() << "Got interrupt ...";
    // Notify under the lock: once the main thread wakes it may end the process,
    // and this thread must be done with the condition by then.
    std::lock_guard<std::mutex> lock(s_waitMutex);
    // g_running is cleared under the mutex, so doMiner cannot test it between this store and the
    // notify and then sleep forever.
    g_running = false;
    g_shouldstop.notify_all();
}

namespace
{
// One help entry: names at column 5, description from column 25.
void entry(std::ostream& out, const std::string& names, std::initializer_list<const char*> lines)
{
    // Names start at column 5 and descriptions at column 25. "    --failover-timeout" is 22
    // characters and gets 2 spaces of padding; a head of 24 or more goes on its own line, with
    // every description indented 24 spaces below it.
    std::string head = "    " + names;
    bool first = true;
    if (head.size() >= 24)
    {
        out << head << "\n";
        head.clear();
    }
    for (const char* line : lines)
    {
        // Only the first description shares the line with the names; the size check above keeps
        // the padding count positive.
        if (first && !head.empty())
            out << head << std::string(24 - head.size(), ' ') << line << "\n";
        else
            out << std::string(24, ' ') << line << "\n";
        first = false;
    }
    // With no description lines, the names are still printed on their own.
    if (first)
        out << head << "\n";
}
}  // namespace

// Short usage text. The full per-topic option lists come from helpExt.
void MinerCLI::help()
{
    std::ostream& o = std::cout;
    o << "vashmore - GPU Ethash miner\n\n"
      << "Minimal usage : vashmore [DEVICES_TYPE] [OPTIONS] -P... [-P...]\n\n"
      << "Devices type options :\n\n"
      << "    By default the miner uses all detected device types. Select one with\n\n";
    entry(o, "-G,--opencl", {"Mine/Benchmark using OpenCL only"});
    o << "\nConnection options :\n\n";
    entry(o, "-P,--pool", {"Stratum pool or http (getwork) connection as URL",
                              "scheme://[user[.workername][:password]@]hostname:port[/...]",
                              "For an explained list of schemes see vashmore -H con"});
    o << "\nCommon options :\n\n";
    entry(o, "-h,--help", {"Displays this help text and exits"});
    entry(o, "-H,--help-ext", {"TEXT {'con','test','cl','api','misc','env'}",
                                  "Display help text for one of these contexts:",
                                  "'con'  Connections and their definitions",
                                  "'test' Benchmark/Simulation options",
                                  "'cl'   Extended OpenCL options",
                                  "'api'  API and HTTP monitoring interface",
                                  "'misc' Other miscellaneous options",
                                  "'env'  Environment variables"});
    entry(o, "-V,--version", {"Show program version and exits"});
    o << "\n";
    o.flush();
}

// Prints one help topic. validateArgs restricts ctx to the six known names; any other value prints
// nothing but still flushes.
void MinerCLI::helpExt(const std::string& ctx)
{
    std::ostream& o = std::cout;
    if (ctx == "con")
    {
        // The list of stratum schemes shown is read from URI::KnownSchemes, so it follows what the
        // parser accepts.
        o << "Connections :\n\n"
          << "    Whether you need to connect to a stratum pool or to make use of getwork polling\n"
          << "    mode (generally used to solo mine) you need to specify the connection making use\n"
          << "    of -P command line argument filling up the URL. The URL is in the form :\n\n"
          << "    scheme://[user[.workername][:password]@]hostname:port[/...].\n\n"
          << "    where 'scheme' can be any of :\n\n"
          << "    getwork    for http getwork mode\n"
          << "    stratum    for tcp stratum mode\n"
          << "    stratums   for tcp encrypted stratum mode\n"
          << "    stratumss  for tcp encrypted stratum mode with strong TLS 1.2 validation\n\n"
          << "    Example 1: -P getwork://127.0.0.1:8545\n"
          << "    Example 2: -P stratums://0x012345678901234567890234567890123.miner1@pool.example.org:5555\n"
          << "    Example 3: -P stratum://0x012345678901234567890234567890123.miner1@pool.example.net:9999/john.doe%40gmail.com\n"
          << "    Example 4: -P stratum://0x012345678901234567890234567890123.miner1:x@pool.example.com:4444\n\n"
          << "    Please note: if your user or worker or password do contain characters\n"
          << "    which may impair the correct parsing (namely any of . : @ # ?) you have to\n"
          << "    enclose those values in backticks( ` ASCII 096) or Url Encode them\n"
          << "    Also note that backtick has a special meaning in *nix environments thus\n"
          << "    you need to further escape those backticks with backslash.\n\n"
          << "    Example : -P stratums://\\`account.121\\`.miner1:x@pool.example.org:5555\n"
          << "    Example : -P stratums://account%2e121.miner1:x@pool.example.org:5555\n"
          << "\n"
          << "    Common url encoded chars are\n"
          << "    . (dot)      %2e\n"
          << "    : (column)   %3a\n"
          << "    @ (at sign)  %40\n"
          << "    ? (question) %3f\n"
          << "    # (number)   %23\n"
          << "    / (slash)    %2f\n"
          << "    + (plus)     %2b\n\n"
          << "    You can add as many -P arguments as you want. Every -P argument after the first one\n"
          << "    will act as failover connection in case the former fails. When the list of\n"
          << "    connections is exhausted the miner restarts from the first one.\n"
          << "    --failover-timeout modifies this: after that time on a failover connection the\n"
          << "    miner goes back to the first one.\n"
          << "    To end the loop instead, give -P exit as the last connection.\n\n"
          << "    The stratum flavour is detected automatically. To state it explicitly use one of:\n"
          << "    " << URI::KnownSchemes(ProtocolFamily::STRATUM) << "\n\n"
          << "    where a scheme is made of a variant and a transport:\n"
          << "    variants:   stratum    Stratum\n"
          << "                stratum1   Eth Proxy compatible\n"
          << "                stratum2   EthereumStratum 1.0.0 (nicehash)\n"
          << "                stratum3   EthereumStratum 2.0.0\n"
          << "    transports: tcp        Unencrypted tcp connection\n"
          << "                tls        Encrypted tcp connection (including deprecated TLS 1.1)\n"
          << "                tls12      Encrypted tcp connection with TLS 1.2\n"
          << "                ssl        Encrypted tcp connection with TLS 1.2\n\n";
    }
    else if (ctx == "test")
    {
        o << "Benchmarking / Simulation options :\n\n"
          << "    When playing with benchmark or simulation no connection is needed\n"
          << "    ie. you can omit any -P argument.\n\n";
        entry(o, "-M,--benchmark", {"UINT [0 ..] Default = 0", "Mining test. Used to test hashing speed.",
                                       "Specify the block number to test on."});
        o << "\n";
        entry(o, "-Z,--simulation", {"UINT [0 ..] Default = 0", "Simulated mining without a pool.",
                                        "Specify the block number to test on."});
        o << "\n";
    }
    else if (ctx == "cl")
    {
        // The defaults quoted below are only text; the real defaults come from the settings
        // structures.
        o << "OpenCL Extended Options :\n\n"
          << "    Use this extended OpenCL arguments to fine tune the performance.\n"
          << "    Be advised default values are best generic findings by developers\n\n";
        entry(o, "--cl-devices", {"UINT {} Default not set", "Space separated list of device indexes to use",
                                     "eg --cl-devices 0 2 3", "If not set all available OpenCL devices will be used"});
        entry(o, "--cl-global-work", {"UINT Default = 0", "Set the global work size multiplier",
                                         "Has no effect: the work size follows --cl-local-work"});
        entry(o, "--cl-local-work", {"UINT {64,128,256} Default = 128", "Set the local work size"});
        entry(o, "--cl-nobin", {"FLAG", "Use openCL kernel. Do not load binary kernel"});
        entry(o, "--cl-noexit", {"FLAG", "Don't use fast exit algorithm"});
        o << "\n";
    }
    else if (ctx == "api")
    {
        o << "API Interface Options :\n\n"
          << "    The miner can expose an internal API interface for real-time monitoring\n"
          << "    purposes. The same endpoint accepts HTTP and plain TCP requests; what it\n"
          << "    reports depends on --HWMON.\n\n";
        entry(o, "--api-bind", {"TEXT Default not set", "Set the API address:port the miner should listen on.",
                                   "Use negative port number for readonly mode"});
        entry(o, "--api-port", {"INT [-65535 .. 65535] Default = 0",
                                   "Set the API port, the miner should listen on all bound",
                                   "addresses. Use negative numbers for readonly mode"});
        entry(o, "--api-password", {"TEXT Default not set",
                                       "Set the password to protect interaction with API server.",
                                       "If not set, any connection is granted access.",
                                       "Be advised passwords are sent unencrypted over plain TCP!!"});
        o << "\n";
    }
    else if (ctx == "misc")
    {
        o << "Miscellaneous Options :\n\n"
          << "    This set of options is valid for mining mode independently from\n"
          << "    OpenCL device types\n\n";
        entry(o, "--display-interval", {"INT[1 .. 1800] Default = 5", "Statistic display interval in seconds"});
        entry(o, "--farm-recheck", {"INT[1 .. 99999] Default = 500", "Set polling interval for new work in getWork mode",
                                       "Value expressed in milliseconds", "It has no meaning in stratum mode"});
        entry(o, "--farm-retries", {"INT[0 .. 99999] Default = 3",
                                       "Set number of reconnection retries to same pool"});
        entry(o, "--retry-delay", {"INT[1 .. 999] Default not set (no delay)",
                                      "Delay in seconds before reconnection retry",
                                      "A pool that keeps dropping the connection",
                                      "before it sends work is retried after 1, 2,",
                                      "4 ... up to 30 seconds, or the delay if longer"});
        entry(o, "--failover-timeout", {"INT[0 .. 999] Default = 0",
                                           "Sets the number of minutes the miner can stay",
                                           "connected to a fail-over pool before trying to",
                                           "reconnect to the primary (the first) connection.",
                                           "0 never goes back"});
        entry(o, "--work-timeout", {"INT[180 .. 99999] Default = 180",
                                       "If no new work received from pool after this",
                                       "amount of time the connection is dropped",
                                       "Value expressed in seconds."});
        entry(o, "--response-timeout", {"INT[2 .. 999] Default = 2",
                                           "If no response from pool to a stratum message ",
                                           "after this amount of time the connection is dropped"});
        entry(o, "-R,--report-hr", {"FLAG Notify pool of effective hashing rate"});
        entry(o, "--HWMON", {"INT[0 .. 2] Default = 0", "GPU hardware monitoring level. Can be one of:",
                                "0 No monitoring", "1 Monitor temperature and fan percentage",
                                "2 As 1 plus monitor power drain"});
        entry(o, "--exit", {"FLAG Stop miner whenever an error is encountered"});
        entry(o, "--ergodicity", {"INT[0 .. 2] Default = 0",
                                     "Sets how the miner picks a new nonce search segment:",
                                     "0 A search segment is picked at startup",
                                     "1 A search segment is picked on every pool connection",
                                     "2 A search segment is picked on every new job",
                                     "  that carries no extranonce"});
        entry(o, "--nocolor", {"FLAG Monochrome display log lines"});
        entry(o, "--syslog", {"FLAG Use syslog appropriate output (drop timestamp and",
                                 "channel prefix)"});
        entry(o, "--stdout", {"FLAG Log to stdout instead of stderr"});
        entry(o, "--noeval", {"FLAG By-pass host software re-evaluation of GPUs",
                                 "found nonces. Trims some ms. from submission",
                                 "time but it may increase rejected solution rate."});
        entry(o, "--list-devices", {"FLAG Lists the detected OpenCL devices and exits"});
        entry(o, "-L,--dag-load-mode", {"INT[0 .. 1] Default = 0", "Set DAG load mode. Can be one of:",
                                           "0 Parallel load mode (each GPU independently)",
                                           "1 Sequential load mode (one GPU after another)"});
        entry(o, "--tstart", {"UINT[30 .. 100] Default = 40",
                                 "Suspended mining due to temperature is resumed",
                                 "when temperature is at or below this value"});
        entry(o, "--tstop", {"UINT[30 .. 100] Default not set",
                                "Suspend mining on GPU which temperature is above",
                                "this threshold. Implies --HWMON 1",
                                "If not set or zero no temp control is performed",
                                "Must be greater than --tstart"});
        entry(o, "-v,--verbosity", {"INT[0 .. 511] Default = 0", "Set output verbosity level.",
                                       "Use the sum of :", "1 to log stratum json messages",
                                       "2 to log found solutions per GPU"});
        o << "\n";
    }
    else if (ctx == "env")
    {
        // This text only documents the variables; none of them is read in this code.
        o << "Environment variables :\n\n"
          << "    If you need or do feel more comfortable you can set the following\n"
          << "    environment variables. Please respect letter casing.\n\n";
        entry(o, "NO_COLOR", {"Set to any value to disable colored output.", "Acts the same as --nocolor"});
        entry(o, "SYSLOG", {"Set to any value to strip timestamp, colors and channel",
                               "from output log. Acts the same as --syslog"});
        entry(o, "SSL_CERT_FILE", {"Set to the full path to of your CA certificates",
                                      "file if it is not in standard path :",
                                      "/etc/ssl/certs/ca-certificates.crt."});
        entry(o, "SSL_NOVERIFY", {"Set to any value to disable the verification of",
                                     "the pool's TLS certificate. This removes the",
                                     "protection of the TLS connection: anyone on the",
                                     "way can read and change it. Every connection",
                                     "without verification logs a warning."});
        o << "\n";
    }
    o.flush();
}

}  // namespace eth
}  // namespace dev
