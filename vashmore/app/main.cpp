// Entry of the GPU miner: banner, command line, devices, mining run, exit code.

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/app/MinerCLI.h"
#include "vashmore/mining/Farm.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

using namespace dev;
using namespace dev::eth;

int main(int argc, char** argv)
{
    const BuildInfo* info = vashmore_get_buildinfo();
    std::cout << "vashmore " << info->projectVersion << "\n"
              << "Build: " << info->systemName << "/" << info->buildType << "/" << info->compilerId << "\n\n";
    std::cout.flush();

    // With no arguments the run stops with exit code 1 before any CLI object or thread exists.
    if (argc <= 1)
    {
        std::cerr << "No arguments specified. " << std::endl
                  << "Try 'vashmore --help' to get a list of arguments." << std::endl
                  << std::endl;
        return 1;
    }

    std::unique_ptr<MinerCLI> cli;
    try
    {
        cli = std::make_unique<MinerCLI>();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Could not initialize CLI interface " << std::endl
                  << "Error: " << e.what() << std::endl
                  << std::endl;
        // Code 4 here means the front end itself could not be built.
        return 4;
    }

    int exitCode = 0;
    try
    {
        // Passing false keeps any value the user already exported; these are set before execute
        // touches the devices.
        dev::setenv("GPU_MAX_HEAP_SIZE", "100", false);
        dev::setenv("GPU_MAX_ALLOC_PERCENT", "100", false);
        dev::setenv("GPU_SINGLE_ALLOC_PERCENT", "100", false);

        // False means a help page or version was printed: exit code 0, nothing mined.
        if (cli->validateArgs(argc, argv))
        {
            // SYSLOG in the environment forces syslog output without colour; syslog requested by
            // the command line also drops colour; NO_COLOR alone only drops colour.
            if (std::getenv("SYSLOG"))
            {
                g_logSyslog = true;
                g_logNoColor = true;
            }
            else if (g_logSyslog)
                g_logNoColor = true;
            else if (std::getenv("NO_COLOR"))
                g_logNoColor = true;

            cli->execute();
            std::cout << "\n\n";
            std::cout.flush();
        }
    }
    catch (const std::invalid_argument& ex)
    {
        std::cerr << "Error: " << ex.what() << std::endl
                  << "Try vashmore --help to get an explained list of arguments." << std::endl
                  << std::endl;
        exitCode = 1;
    }
    catch (const std::runtime_error& ex)
    {
        std::cerr << "Error: " << ex.what() << std::endl << std::endl;
        exitCode = 2;
    }
    catch (const std::exception& ex)
    {
        std::cerr << "Error: " << ex.what() << std::endl << std::endl;
        exitCode = 3;
    }
    catch (...)
    {
        std::cerr << "Error: Unknown failure occurred. Possible memory corruption." << std::endl << std::endl;
        exitCode = 4;
    }
    // The front end is destroyed first, so its event-loop thread ends before the farm is
    // inspected.
    cli.reset();
    // A miner left inside a device call (a kernel round or a dataset build
    // that cannot be cut short) keeps the driver busy: end without running
    // destructors, which would wait for it or pull the driver from under it.
    if (Farm::m_this && Farm::f().busyMiners() != 0)
    {
        // _Exit does not flush stdio buffers, so all pending output is pushed out first.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
