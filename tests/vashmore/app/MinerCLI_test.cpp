#include "vashmore/libdevcore/Log.h"
#include "vashmore/libdevcore/TlsOptions.h"
#include "vashmore/libdevcore/Worker.h"
#include "vashmore/app/MinerCLI.h"
#include "vashmore/api/ApiSession.h"
#include "vashmore/pool/PoolManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

using namespace dev;
using namespace dev::eth;

namespace
{
const std::string kDesktopPool = "stratum+tcp://ETH:0x1234abcd.rig1-GPU#ref-7@eth.pool.example.com:3333";

struct Cli : ::testing::Test
{
    void SetUp() override { resetGlobals(); }
    void TearDown() override { resetGlobals(); }
    static void resetGlobals()
    {
        g_logNoColor = g_logSyslog = g_logStdout = false;
        g_logOptions = 0;
        g_exitOnError = false;
        ::unsetenv("SSL_NOVERIFY");
    }

    // Parses and returns what went to standard output (warnings, help).
    std::string parse(MinerCLI& cli, std::vector<std::string> args, bool expectRun = true)
    {
        args.insert(args.begin(), "vashmore");
        std::vector<const char*> argv;
        for (const auto& a : args)
            argv.push_back(a.c_str());
        testing::internal::CaptureStdout();
        bool run = false;
        try
        {
            run = cli.validateArgs(static_cast<int>(argv.size()), argv.data());
        }
        catch (...)
        {
            testing::internal::GetCapturedStdout();
            throw;
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(run, expectRun);
        return out;
    }

    // The error message of a refused command line, with its kind.
    std::string refusal(std::vector<std::string> args, bool& invalidArgument)
    {
        MinerCLI cli;
        try
        {
            parse(cli, std::move(args));
        }
        catch (const std::invalid_argument& e)
        {
            invalidArgument = true;
            return e.what();
        }
        catch (const std::runtime_error& e)
        {
            invalidArgument = false;
            return e.what();
        }
        return "accepted";
    }
};

TEST_F(Cli, DesktopCommandLine)
{
    MinerCLI cli;
    std::string out = parse(cli, {"--opencl", "--report-hr", "--nocolor", "--stdout", "--farm-retries", "99999",
                                     "--retry-delay", "3", "--pool", kDesktopPool});
    EXPECT_EQ(out, "");  // no warning
    EXPECT_EQ(cli.poolSettings().farmRetries, 99999u);
    EXPECT_EQ(cli.poolSettings().retryDelay, 3u);
    EXPECT_TRUE(cli.poolSettings().reportHashrate);
    EXPECT_TRUE(g_logNoColor);
    EXPECT_TRUE(g_logStdout);
    EXPECT_EQ(cli.deviceTypeFilter(), DeviceTypeFilter::OpenCL);
    EXPECT_EQ(cli.runMode(), MinerCLI::RunMode::Mining);
    ASSERT_EQ(cli.poolSettings().pools.size(), 1u);
    const URI& pool = *cli.poolSettings().pools[0];
    EXPECT_EQ(pool.Host(), "eth.pool.example.com");
    EXPECT_EQ(pool.Port(), 3333);
    EXPECT_EQ(pool.User(), "ETH");
    EXPECT_EQ(pool.Password(), "0x1234abcd.rig1-GPU#ref-7");
    EXPECT_EQ(cli.displayInterval(), 5u);
    EXPECT_EQ(cli.apiPort(), 0);
    EXPECT_TRUE(std::regex_match(cli.poolSettings().hashrateId, std::regex("0x[0-9a-f]{64}")));

    // A line logged under these switches has the exact plain prefix on stdout.
    testing::internal::CaptureStdout();
    NoteLog() << "Configured pool eth.pool.example.com:3333";
    std::string line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"( i \d\d:\d\d:\d\d {10}Configured pool eth\.pool\.example\.com:3333\n)")))
        << line;
}

TEST_F(Cli, RefusedCommandLines)
{
    struct Case
    {
        std::vector<std::string> args;
        bool invalidArgument;
        std::string message;
    };
    const std::string p = "stratum://u@pool.example.com:1";
    const Case cases[] = {
        {{}, true, "At least one pool definition required. See -P argument."},
        {{"-P", "exit"}, true, "'exit' failover directive can't be the first in -P arguments list."},
        {{"--tstop", "35", "-P", p}, true, "-tstop must be greater than -tstart"},
        {{"--retry-delay", "0", "-P", p}, false, "--retry-delay: Value 0 not in range 1 to 999"},
        {{"-v", "512", "-P", p}, false, "--verbosity: Value 512 not in range 0 to 511"},
        {{"--cl-local-work", "96", "-P", p}, false, "--cl-local-work: 96 not in {64,128,256}"},
        {{"-H", "cu"}, false, "--help-ext: cu not in {con,test,cl,api,misc,env}"},
        {{"--api-bind", "localhost:3333", "-P", p}, false, "--api-bind: Invalid syntax"},
        {{"--api-bind", "127.0.0.1:0", "-P", p}, false,
            "--api-bind: Invalid port number. Allowed non zero values in range [-65535 .. 65535]"},
        {{"--api-bind", "1.2.3:4", "-P", p}, false, "--api-bind: Invalid Ip Address"},
        {{"-P", "stratum+tcp://"}, false, "Bad URI : Invalid authority"},
        {{"-P", "simulation://localhost:0"}, false,
            "Bad URI : Invalid scheme \"simulation\" in simulation://localhost:0; the schemes are getwork http "
            "stratum stratums stratumss stratum+ssl stratum+tcp stratum+tls stratum+tls12 stratum1+ssl stratum1+tcp "
            "stratum1+tls stratum1+tls12 stratum2+ssl stratum2+tcp stratum2+tls stratum2+tls12 stratum3+ssl "
            "stratum3+tcp stratum3+tls stratum3+tls12"},
        {{"-P", "stratum+tcp://u@:3333"}, false, "Bad URI : Missing host"},
        // Texts the URI parser takes without an error but that name no pool to connect to.
        {{"-P", "foo"}, false,
            "Bad URI : \"foo\" has no scheme; expected scheme://[user[.workername][:password]@]hostname:port"},
        {{"-P", ""}, false,
            "Bad URI : the pool address is empty; expected scheme://[user[.workername][:password]@]hostname:port"},
        {{"-P", "stratum+tcp://u.w:secret@127.0.0.1"}, false,
            "Bad URI : stratum+tcp://***@127.0.0.1 has no port; expected "
            "scheme://[user[.workername][:password]@]hostname:port"},
        {{"-P", "getwork://127.0.0.1:/work"}, false,
            "Bad URI : getwork://127.0.0.1:/work has no port; expected "
            "scheme://[user[.workername][:password]@]hostname:port"},
        {{"-P", "stratum+tcp://u@127.0.0.1:abc"}, false,
            "Bad URI : the port \"abc\" of stratum+tcp://***@127.0.0.1:abc is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@127.0.0.1:00"}, false,
            "Bad URI : port 0 of stratum+tcp://***@127.0.0.1:00 cannot be used; expected a port from 1 to 65535"},
        // A port past 65535 or with anything after its digits reads as "abc" does.
        {{"-P", p, "-P", "stratum+tcp://u@127.0.0.1:65536"}, false,
            "Bad URI : the port \"65536\" of stratum+tcp://***@127.0.0.1:65536 is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@127.0.0.1:99999"}, false,
            "Bad URI : the port \"99999\" of stratum+tcp://***@127.0.0.1:99999 is not a number from 1 to 65535"},
        {{"-P", "getwork://127.0.0.1:3333 "}, false,
            "Bad URI : the port \"3333 \" of getwork://127.0.0.1:3333  is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@127.0.0.1:123456/x"}, false,
            "Bad URI : the port \"123456\" of stratum+tcp://***@127.0.0.1:123456/x is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@127.0.0.1:1:2"}, false,
            "Bad URI : the port \"1:2\" of stratum+tcp://***@127.0.0.1:1:2 is not a number from 1 to 65535"},
        // An IPv6 address goes in brackets with the port after them.
        {{"-P", "stratum+tcp://u@[::1]:1:2"}, false,
            "Bad URI : the port \"1:2\" of stratum+tcp://***@[::1]:1:2 is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@[::1:3333"}, false,
            "Bad URI : the IPv6 address of stratum+tcp://***@[::1:3333 has no closing \"]\"; expected [address]:port, "
            "as in [::1]:3333"},
        {{"-P", "stratum+tcp://u@::1:3333"}, false,
            "Bad URI : the IPv6 address of stratum+tcp://***@::1:3333 needs brackets; expected [address]:port, as in "
            "[::1]:3333"},
        {{"-P", "stratum+tcp://u@[::1]"}, false,
            "Bad URI : stratum+tcp://***@[::1] has no port; expected "
            "scheme://[user[.workername][:password]@]hostname:port"},
        {{"-P", "stratum+tcp://u@127.0.0.1:123456789"}, false,
            "Bad URI : the port \"123456789\" of stratum+tcp://***@127.0.0.1:123456789 is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@Pool.Example.com:12AB"}, false,
            "Bad URI : the port \"12AB\" of stratum+tcp://***@Pool.Example.com:12AB is not a number from 1 to 65535"},
        {{"-P", "stratum+tcp://u@pool.example.com :3333"}, false,
            "Bad URI : the host \"pool.example.com \" of stratum+tcp://***@pool.example.com :3333 has a blank or a "
            "control character in it"},
        {{"-P", "stratum+tpc://u@pool.example.com:3333"}, false,
            "Bad URI : Invalid scheme \"stratum+tpc\" in stratum+tpc://***@pool.example.com:3333; the schemes are "
            "getwork http stratum stratums stratumss stratum+ssl stratum+tcp stratum+tls stratum+tls12 stratum1+ssl "
            "stratum1+tcp stratum1+tls stratum1+tls12 stratum2+ssl stratum2+tcp stratum2+tls stratum2+tls12 "
            "stratum3+ssl stratum3+tcp stratum3+tls stratum3+tls12"},
        {{"--api-bind", "127.0.0.1:3-3", "-P", p}, false,
            "--api-bind: Invalid port number. Allowed non zero values in range [-65535 .. 65535]"},
        {{"--api-bind", "127.0.0.1:99999999999", "-P", p}, false,
            "--api-bind: Invalid port number. Allowed non zero values in range [-65535 .. 65535]"},
        {{"--api-port", "70000", "-P", p}, false, "--api-port: Value 70000 not in range -65535 to 65535"},
        {{"--api-port", "3333x", "-P", p}, false, "--api-port: Value 3333x not in range -65535 to 65535"},
        {{"--api-port", "0x10", "-P", p}, false, "--api-port: Value 0x10 not in range -65535 to 65535"},
        {{"--bogus", "-h"}, false, "The following argument was not expected: --bogus"},
        {{"--tls-noverify", "-P", p}, false, "The following argument was not expected: --tls-noverify"},
    };
    for (const auto& c : cases)
    {
        bool invalidArgument = false;
        EXPECT_EQ(refusal(c.args, invalidArgument), c.message);
        EXPECT_EQ(invalidArgument, c.invalidArgument) << c.message;
    }
}

// No help page gives a default outside the range it states: an option whose
// unset state is not a value it accepts says "Default not set".
TEST_F(Cli, HelpDefaultsLieInTheirRanges)
{
    const std::regex stated(R"(\[(-?\d+) \.\. (-?\d+)\] Default = (-?\d+))");
    for (const char* context : {"con", "test", "cl", "api", "misc", "env"})
    {
        MinerCLI cli;
        testing::internal::CaptureStdout();
        cli.helpExt(context);
        const std::string page = testing::internal::GetCapturedStdout();
        for (auto it = std::sregex_iterator(page.begin(), page.end(), stated); it != std::sregex_iterator(); ++it)
        {
            const long low = std::stol((*it)[1]), high = std::stol((*it)[2]), value = std::stol((*it)[3]);
            EXPECT_TRUE(low <= value && value <= high) << context << ": " << it->str();
        }
    }
}

TEST_F(Cli, AcceptedEdgeValues)
{
    {
        MinerCLI cli;
        parse(cli, {"--farm-retries", "0", "-v", "511", "--cl-local-work", "64", "--tstop", "80", "-P",
                       "stratum://u@pool.example.com:1", "-P", "exit"});
        EXPECT_EQ(cli.poolSettings().farmRetries, 0u);
        EXPECT_EQ(cli.clSettings().localWorkSize, 64u);
        EXPECT_EQ(cli.farmSettings().hwMon, 1u);
        ASSERT_EQ(cli.poolSettings().pools.size(), 2u);
        const URI& exitEntry = *cli.poolSettings().pools[1];
        EXPECT_EQ(exitEntry.Scheme(), "stratum+tcp");
        EXPECT_EQ(exitEntry.Host(), "exit");
        EXPECT_EQ(exitEntry.Port(), 0);
        EXPECT_EQ(exitEntry.User(), "-");
    }
    {
        MinerCLI cli;
        parse(cli, {"-P", "stratum+tcp://u@[::1]:3333"});
        ASSERT_EQ(cli.poolSettings().pools.size(), 1u);
        EXPECT_EQ(cli.poolSettings().pools[0]->Host(), "[::1]");
        EXPECT_EQ(cli.poolSettings().pools[0]->Port(), 3333);
    }
    {
        MinerCLI cli;
        parse(cli, {"-Z", "0"});
        EXPECT_EQ(cli.runMode(), MinerCLI::RunMode::Simulation);
        ASSERT_EQ(cli.poolSettings().pools.size(), 1u);
        EXPECT_EQ(cli.poolSettings().pools[0]->Scheme(), "simulation");
    }
    {
        MinerCLI cli;
        parse(cli, {"--list-devices", "-U", "-G"});
        EXPECT_TRUE(cli.listDevices());
        EXPECT_TRUE(cli.poolSettings().pools.empty());
        EXPECT_EQ(cli.deviceTypeFilter(), DeviceTypeFilter::OpenCL);
    }
    {
        // --api-port is stored after --api-bind and replaces its port.
        MinerCLI cli;
        parse(cli, {"--api-bind", "127.0.0.1:-3333", "--list-devices"});
        EXPECT_EQ(cli.apiAddress(), "127.0.0.1");
        EXPECT_EQ(cli.apiPort(), -3333);
    }
    {
        MinerCLI both;
        parse(both, {"--api-bind", "::1:3333", "--api-port", "4444", "--list-devices"});
        EXPECT_EQ(both.apiAddress(), "::1");
        EXPECT_EQ(both.apiPort(), 4444);
    }
}

// A pool address refused by -P is refused by the API's method that adds one,
// with the same reason: "[::1]:" once went in through the API with port 0.
TEST_F(Cli, AddressShapesAreRefusedAlikeByTheApi)
{
    const std::string noPort = " has no port; expected scheme://[user[.workername][:password]@]hostname:port";
    const std::string brackets = "; expected [address]:port, as in [::1]:3333";
    struct Case
    {
        std::string hostPort;  // after "stratum+tcp://u@"
        std::string reason;    // with the address shown as "stratum+tcp://***@" and hostPort
    };
    const Case cases[] = {
        {"[::1]:", "stratum+tcp://***@[::1]:" + noPort},
        {"[::1]:1:2", "the port \"1:2\" of stratum+tcp://***@[::1]:1:2 is not a number from 1 to 65535"},
        {"[::1:3333", "the IPv6 address of stratum+tcp://***@[::1:3333 has no closing \"]\"" + brackets},
        {"::1:3333", "the IPv6 address of stratum+tcp://***@::1:3333 needs brackets" + brackets},
        {"::1", "the IPv6 address of stratum+tcp://***@::1 needs brackets" + brackets},
        {"[]:3333", "the brackets of stratum+tcp://***@[]:3333 hold no IPv6 address" + brackets},
        {"[127.0.0.1]:3333", "the brackets of stratum+tcp://***@[127.0.0.1]:3333 hold no IPv6 address" + brackets},
        {"[::1]]:3333", "the IPv6 address of stratum+tcp://***@[::1]]:3333 is followed by \"]:3333\"" + brackets},
        {"127.0.0.1]:3333",
            "the host of stratum+tcp://***@127.0.0.1]:3333 has a bracket in it; brackets go only around an IPv6 "
            "address, as in [::1]:3333"},
        {"127.0.0.1:", "stratum+tcp://***@127.0.0.1:" + noPort},
        {"127.0.0.1:1:2", "the port \"1:2\" of stratum+tcp://***@127.0.0.1:1:2 is not a number from 1 to 65535"},
        {"127.0.0.1:0", "port 0 of stratum+tcp://***@127.0.0.1:0 cannot be used; expected a port from 1 to 65535"},
    };
    PoolManager pools{PoolSettings()};
    ApiSession api(false, "");
    auto apiError = [&](const std::string& uri) {
        Json::Value request, reply;
        request["id"] = 1;
        request["jsonrpc"] = "2.0";
        request["method"] = "miner_addconnection";
        request["params"]["uri"] = uri;
        testing::internal::CaptureStderr();  // the method's log line
        api.processRequest(request, reply);
        testing::internal::GetCapturedStderr();
        return reply["error"]["message"].asString();
    };
    for (const auto& c : cases)
    {
        const std::string uri = "stratum+tcp://u@" + c.hostPort;
        bool invalidArgument = false;
        EXPECT_EQ(refusal({"-P", uri}, invalidArgument), "Bad URI : " + c.reason);
        EXPECT_EQ(apiError(uri), "Bad URI : " + c.reason);
    }
    // No address reached the pool list.
    EXPECT_EQ(pools.getConnectionsJson(), Json::Value(Json::nullValue));

    // The bracketed form is taken by both.
    EXPECT_EQ(apiError("stratum+tcp://u@[::1]:3333"), "");
    MinerCLI cli;
    parse(cli, {"-P", "stratum+tcp://u@[::1]:3333"});
    EXPECT_EQ(cli.poolSettings().pools.at(0)->Port(), 3333);
}

TEST_F(Cli, Warnings)
{
    {
        MinerCLI cli;
        EXPECT_EQ(parse(cli, {"-v", "32", "-P", "stratums://u@10.0.0.1:4444", "-P", "stratums://u@pool.example.com:4444"}),
            "Socket connections won't be logged. Compile with -DDEVBUILD=ON\n"
            "You have specified host 10.0.0.1 with encryption enabled.\n"
            "Certificate validation will likely fail\n\n");
    }
    {
        // SSL_NOVERIFY switches verification off, so the warning has no reason.
        ::setenv("SSL_NOVERIFY", "", 1);
        MinerCLI cli;
        EXPECT_EQ(parse(cli, {"-P", "stratum+tls://u@10.0.0.1:4444"}), "");
    }
}

TEST_F(Cli, HelpPagesEndTheRun)
{
    MinerCLI cli;
    std::string usage = parse(cli, {"-h"}, false);
    EXPECT_NE(usage.find("[DEVICES_TYPE] [OPTIONS] -P... [-P...]"), std::string::npos);
    EXPECT_NE(usage.find("    -G,--opencl         "), std::string::npos) << usage;
    for (const char* ctx : {"con", "test", "cl", "api", "misc", "env"})
    {
        MinerCLI c;
        EXPECT_FALSE(parse(c, {"-H", ctx}, false).empty()) << ctx;
    }
    MinerCLI con;
    EXPECT_NE(parse(con, {"-H", "con"}, false).find(URI::KnownSchemes(ProtocolFamily::STRATUM)), std::string::npos);
    MinerCLI version;
    EXPECT_EQ(parse(version, {"-V"}, false), "");
}

DeviceMap twoDevices()
{
    DeviceMap devices;
    DeviceDescriptor a;
    a.uniqueId = "01:00.0";
    a.kind = DeviceKind::Gpu;
    a.name = a.clName = "A very long OpenCL device name indeed";
    a.clDetected = true;
    a.totalMemory = 8589934592ull;
    a.clMaxMemAlloc = 2147483648ull;
    a.clMaxWorkGroup = 256;
    devices[a.uniqueId] = a;
    DeviceDescriptor b = a;
    b.uniqueId = "02:00.0";
    b.name = "Small";
    b.kind = DeviceKind::Accelerator;
    devices[b.uniqueId] = b;
    return devices;
}

TEST(Devices, TableLayout)
{
    std::ostringstream out;
    printDeviceTable(out, twoDevices(), DeviceTypeFilter::OpenCL);
    EXPECT_EQ(out.str(),
        " Id Pci Id    Type Name                          CL   Total Memory  Cl Max Alloc  Cl Max W.Grp  \n"
        "--- --------- ---- ----------------------------- ---- ------------  ------------  ------------  \n"
        "0   01:00.0   Gpu  A very long OpenCL device na  Yes  8.00 GB       2.00 GB       256.00 B      \n"
        "1   02:00.0   Acc  Small                         Yes  8.00 GB       2.00 GB       256.00 B      \n");
}

// An id longer than its column (the Intel and Apple GPUs have no PCI id)
// widens the column: the id never runs into the type.
TEST(Devices, LongIdWidensItsColumn)
{
    DeviceMap devices;
    DeviceDescriptor d;
    d.uniqueId = "Intel GPU 0.0";
    d.kind = DeviceKind::Gpu;
    d.name = "Intel(R) Graphics";
    d.clDetected = true;
    d.totalMemory = 2147483648ull;
    d.clMaxMemAlloc = 2147483648ull;
    d.clMaxWorkGroup = 512;
    devices[d.uniqueId] = d;
    std::ostringstream out;
    printDeviceTable(out, devices, DeviceTypeFilter::OpenCL);
    EXPECT_EQ(out.str(),
        " Id Pci Id        Type Name                          CL   Total Memory  Cl Max Alloc  Cl Max W.Grp  \n"
        "--- ------------- ---- ----------------------------- ---- ------------  ------------  ------------  \n"
        "0   Intel GPU 0.0 Gpu  Intel(R) Graphics             Yes  2.00 GB       2.00 GB       512.00 B      \n");
}

TEST(Devices, Subscription)
{
    DeviceMap all = twoDevices();
    EXPECT_EQ(subscribeClDevices(all, {}, DeviceTypeFilter::Mixed), 2u);

    DeviceMap outOfRange = twoDevices();
    EXPECT_EQ(subscribeClDevices(outOfRange, {7}, DeviceTypeFilter::OpenCL), 0u);

    DeviceMap twice = twoDevices();
    EXPECT_THROW(
        {
            try
            {
                subscribeClDevices(twice, {0, 0}, DeviceTypeFilter::OpenCL);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Can't OpenCL subscribe a CUDA subscribed device.");
                throw;
            }
        },
        std::runtime_error);

    DeviceMap notCl = twoDevices();
    notCl.begin()->second.clDetected = false;
    EXPECT_THROW(subscribeClDevices(notCl, {0}, DeviceTypeFilter::OpenCL), std::runtime_error);

    DeviceMap second = twoDevices();
    EXPECT_EQ(subscribeClDevices(second, {1}, DeviceTypeFilter::OpenCL), 1u);
    EXPECT_EQ(second["02:00.0"].subscription, DeviceSubscription::OpenCL);
    EXPECT_EQ(second["01:00.0"].subscription, DeviceSubscription::None);

    DeviceMap cuda = twoDevices();
    EXPECT_EQ(subscribeClDevices(cuda, {}, DeviceTypeFilter::Cuda), 0u);
}

TEST(Devices, PlatformKinds)
{
    EXPECT_EQ(clPlatformKind("AMD Accelerated Parallel Processing"), ClPlatformKind::Amd);
    EXPECT_EQ(clPlatformKind("Intel Gen OCL Driver"), ClPlatformKind::Clover);
    EXPECT_EQ(clPlatformKind("NVIDIA CUDA"), ClPlatformKind::Nvidia);
    EXPECT_EQ(clPlatformKind("Intel(R) OpenCL HD Graphics"), ClPlatformKind::Intel);
    EXPECT_EQ(clPlatformKind("Apple"), ClPlatformKind::Apple);
    EXPECT_EQ(clPlatformKind("Portable Computing Language"), ClPlatformKind::Unknown);
}

TEST_F(Cli, RunUntilSigtermWithStatusLines)
{
    MinerCLI cli;
    // Nothing listens on port 1 of the loopback address: the pool manager keeps retrying.
    parse(cli, {"--display-interval", "1", "--nocolor", "--stdout", "--farm-retries", "99999", "--retry-delay", "3",
                "-P", "stratum+tcp://u@127.0.0.1:1"});
    MinerCLI::installSignalHandlers();
    testing::internal::CaptureStdout();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::raise(SIGTERM);
    });
    cli.doMiner();
    stopper.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(g_running);

    std::regex configured(R"( i \d\d:\d\d:\d\d {10}Configured pool 127\.0\.0\.1:1\n)");
    std::regex status(R"( m \d\d:\d\d:\d\d {10}Not connected\n)");
    std::regex interrupt(R"( i \d\d:\d\d:\d\d main     Got interrupt \.\.\.\n)");
    std::regex terminated(R"( i \d\d:\d\d:\d\d {10}Terminated!\n)");
    auto count = [&](const std::regex& re) {
        return std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator());
    };
    EXPECT_EQ(count(configured), 1) << out;
    EXPECT_GE(count(status), 2) << out;
    EXPECT_EQ(count(interrupt), 1) << out;
    EXPECT_EQ(count(terminated), 1) << out;
    EXPECT_LT(out.find("Got interrupt"), out.find("Terminated!"));
    EXPECT_NE(out.find("Selected pool 127.0.0.1:1"), std::string::npos) << out;
}

TEST_F(Cli, RunThatReachesNoPoolEndsWithAnErrorAndNoInterruptLine)
{
    MinerCLI cli;
    // Nothing listens on port 1 of the loopback address, and no retry is allowed.
    parse(cli, {"--display-interval", "1", "--nocolor", "--stdout", "--farm-retries", "0", "--retry-delay", "1",
                "-P", "stratum+tcp://u@127.0.0.1:1"});
    MinerCLI::installSignalHandlers();
    testing::internal::CaptureStdout();
    std::string error;
    try
    {
        cli.doMiner();
    }
    catch (const std::runtime_error& e)
    {
        error = e.what();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "No pool could be reached") << out;
    EXPECT_FALSE(g_running);
    EXPECT_NE(out.find("No more connections to try. Exiting..."), std::string::npos) << out;
    EXPECT_EQ(out.find("Got interrupt"), std::string::npos) << out;
    EXPECT_NE(out.find("Terminated!"), std::string::npos) << out;
}
}  // namespace

namespace
{
TEST(Signals, SegvWritesAStackReportAndExits128)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MinerCLI::installSignalHandlers();
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(128), "SIGSEGV encountered \\.\\.\\.\nstack trace:\nbacktrace\\(\\) returned [0-9]+ addresses\n");
}
}  // namespace
