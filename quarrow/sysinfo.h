// Controller-side wrappers over the native readings (glue_linux.h): texts
// and buffers in C++ form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarrow {

// A system value read as an integer; -1 when unreadable.
int64_t sysctlInt(const std::string& name);
// A system value read as text; empty when unreadable.
std::string sysctlString(const std::string& name);
// One letter per logical CPU: "P", "E" or "?".
std::string coreKinds();
// Per-CPU busy fractions since the previous call (zeros on the first call).
std::vector<double> coreLoads();
// Mining activity on or off.
void setActivity(bool on);

}  // namespace quarrow
