#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace corvex {
namespace test {

// A writable POCL cache folder under the build tree, exported as POCL_CACHE_DIR.
inline void usePoclCacheDir()
{
    const std::string dir = std::string(QS_BINARY_DIR) + "/pocl-cache-gpu";
    mkdir(dir.c_str(), 0700);
    setenv("POCL_CACHE_DIR", dir.c_str(), 1);
}

} // namespace test
} // namespace corvex
