#pragma once
// Folder of the running executable (from /proc/self/exe), empty when unknown.

#include <string>

namespace dev
{
namespace eth
{
std::string executableDirectory();
}
}  // namespace dev
