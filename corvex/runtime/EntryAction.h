#pragma once

#include <string>

namespace corvex {

class ProcessInfo;

// Command lines that only want something printed or exported: help, version
// banner, hardware topology export, OpenCL platform list. Runs before any
// configuration, log core or event loop exists.
class EntryAction
{
public:
    enum Kind : int { None = 0, Usage = 1, Version = 2, ExportTopology = 3, PrintPlatforms = 4 };

    // Lists the OpenCL platforms; returns false when no OpenCL library could
    // be loaded (nothing is printed then). Installed by the GPU backends.
    using PlatformPrinter = bool (*)();

    // The first match among the arguments after the program path, in the
    // order help, version, topology export, platform list.
    static Kind detect(const ProcessInfo &process);
    // Performs the action; the exit code (0, or 1 for an unknown kind).
    static int run(const ProcessInfo &process, Kind kind);

    // The help text, without the final newline that Usage adds.
    static const std::string &usage();
    // The version banner.
    static std::string versionBanner();

    static void setPlatformPrinter(PlatformPrinter printer);
};

} // namespace corvex
