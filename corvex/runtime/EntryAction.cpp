/*
 * Picks a print-only action from the command-line arguments and runs it, writing to standard
 * output. detect() checks the flags in a fixed priority and run() dispatches on the result,
 * flushing stdout before it returns. The platform list goes through a function pointer installed
 * with setPlatformPrinter; while none is installed, PrintPlatforms prints nothing and still exits
 * with 0.
 */
#include "corvex/runtime/EntryAction.h"

#include <cstdio>

#include <hwloc.h>
#include <openssl/crypto.h>
#include <uv.h>

#include "corvex/runtime/ProcessInfo.h"
#include "corvex/runtime/Version.h"

namespace corvex {

namespace {

// This stays null until setPlatformPrinter is called, and no lock guards it.
EntryAction::PlatformPrinter platformPrinter = nullptr;

// The compiler is identified at build time from its predefined macros, and snprintf cuts the text
// at 63 bytes.
std::string compilerText()
{
    char text[64];
#if defined(__clang__)
    snprintf(text, sizeof(text), "Clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    snprintf(text, sizeof(text), "GCC %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    snprintf(text, sizeof(text), "unknown compiler");
#endif
    return text;
}

// The result is 0 whether the export succeeds or fails; only the printed message tells the two
// apart. The file is written as topology.xml in the executable's directory, and an empty path
// counts as a failure.
int exportTopology()
{
    hwloc_topology_t topology = nullptr;
    if (hwloc_topology_init(&topology) != 0) {
        printf("failed to export hwloc topology.");
        return 0;
    }

    const String path = ProcessInfo::location(ProcessInfo::ExeDir, "topology.xml");
    if (hwloc_topology_load(topology) == 0 && !path.isEmpty() &&
        hwloc_topology_export_xml(topology, path.data(), 0) == 0) {
        printf("hwloc topology successfully exported to \"%s\"\n", path.data());
    }
    else {
        printf("failed to export hwloc topology.");
    }

    // The topology is destroyed on both outcomes once init has succeeded.
    hwloc_topology_destroy(topology);
    return 0;
}

} // namespace


EntryAction::Kind EntryAction::detect(const ProcessInfo &process)
{
    const ProcessArguments &args = process.arguments();

    if (args.has("-h") || args.has("--help")) {
        return Usage;
    }
    if (args.has("-V") || args.has("--version") || args.has("--versions")) {
        return Version;
    }
    if (args.has("--export-topology")) {
        return ExportTopology;
    }
    if (args.has("--print-platforms")) {
        return PrintPlatforms;
    }
    return None;
}


int EntryAction::run(const ProcessInfo &, Kind kind)
{
    switch (kind) {
    case Usage:
        // A newline is added because usage() returns the text without its final one.
        fputs(usage().c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
        return 0;

    case Version:
        fputs(versionBanner().c_str(), stdout);
        fflush(stdout);
        return 0;

    case ExportTopology:
        exportTopology();
        fflush(stdout);
        return 0;

    case PrintPlatforms:
        if (platformPrinter) {
            // The printer's result, which is false when no OpenCL library loads, is ignored, so
            // the exit code is still 0.
            platformPrinter();
        }
        fflush(stdout);
        return 0;

    default:
        return 1;
    }
}


std::string EntryAction::versionBanner()
{
    std::string features;
    for (const char *name : kBuildFeatures) {
        features += std::string(" ") + name;
    }

    char text[512];
    // Output longer than 512 bytes is truncated, the OpenSSL version is limited to its first five
    // characters, and the build date comes from __DATE__.
    snprintf(text, sizeof(text), "%s %s\n built on %s with %s\n features:%s\n\nlibuv/%s\nOpenSSL/%.5s\nhwloc/%s\n",
             CORVEX_APP_NAME, CORVEX_APP_VERSION, __DATE__, compilerText().c_str(), features.c_str(),
             uv_version_string(), OpenSSL_version(OPENSSL_VERSION_STRING), HWLOC_VERSION);
    return text;
}


void EntryAction::setPlatformPrinter(PlatformPrinter printer)
{
    platformPrinter = printer;
}

} // namespace corvex
