/*
 * Reads the /proc/self/exe link and cuts off the last path component; a failed read or a path
 * without a slash gives an empty string.
 */
#include "vashmore/mining/ExecutableDir.h"

#include <unistd.h>

#include <vector>

namespace dev
{
namespace eth
{
std::string executableDirectory()
{
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminator, so the length n bounds the path.
    std::string path(buf.data(), static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace eth
}  // namespace dev
