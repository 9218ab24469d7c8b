/*
 * Adapts the native readings of glue_linux.h to C++ values: each fills a 256-entry stack buffer
 * and copies out only the count the native call reports, so a failure or non-positive count gives
 * an empty result.
 */
#include "quarrow/sysinfo.h"

#include <cstring>

#include "quarrow/glue_linux.h"

namespace quarrow {

int64_t sysctlInt(const std::string& name) { return qdx_sysctl_int(name.c_str()); }

std::string sysctlString(const std::string& name) {
  char buf[256];
  if (qdx_sysctl_str(name.c_str(), buf, sizeof buf) != 0) return "";
  // strnlen bounds the copy even if the native call left no terminating NUL.
  return std::string(buf, strnlen(buf, sizeof buf));
}

std::string coreKinds() {
  char letters[256];
  const int n = qdx_core_kinds(letters, int(sizeof letters));
  return std::string(letters, size_t(n > 0 ? n : 0));
}

std::vector<double> coreLoads() {
  double loads[256];
  const int n = qdx_core_loads(loads, 256);
  return std::vector<double>(loads, loads + (n > 0 ? n : 0));
}

void setActivity(bool on) { qdx_activity(on ? 1 : 0); }

}  // namespace quarrow
