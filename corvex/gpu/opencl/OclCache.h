#pragma once

#include <string>

#include "corvex/gpu/opencl/OclCl.h"

namespace corvex {

class OclBaseRunner;

// Builds a runner's program and keeps the compiled binary in
// ./.cache/<key>.bin (relative to the working directory), so that a later
// start on the same device, driver, options and source loads the binary
// instead of compiling. The key is 20 base32 characters of the first 12
// bytes of Keccak-256 of source + options + device key. One process-wide
// lock serialises every build, compiles included. Cache files are never
// deleted; a binary the library rejects is compiled over and rewritten.
class OclCache
{
public:
    // A built program for the runner's context and device, or null (the
    // backend is stopping, or the source does not compile: the build log is
    // printed on standard output). The file cache is used when the launch
    // entry's cache flag is set.
    static cl_program build(const OclBaseRunner *runner);

    static std::string getKey(const char *deviceKey, const char *options, const char *source);
    // Writes the program's binary for its one device; failures are silent.
    static void save(cl_program program, const std::string &path);
    static std::string cacheDirectory();
    static void createDirectory();
};

} // namespace corvex
