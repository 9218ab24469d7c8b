// How long the last build of each miner's data (the RandomX dataset, the
// DAG) took on this computer, kept in a small file beside the page's own
// settings, so that every page, and the next run of the application, can say
// it. The file is JSON: {"cpu": ms, "gpu": ms}.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quarrow {

// The file: "quarrow/build-times.json" in $XDG_DATA_HOME, else in
// $HOME/.local/share, where the web view keeps the page's storage; "" when
// neither is set.
std::string buildTimesPath();

// The times in the file; empty when it is missing or unreadable. Values that
// are not positive whole numbers of ms, and miners other than "cpu" and
// "gpu", are left out.
std::map<std::string, int64_t> readBuildTimes(const std::string& path);

// Writes the times (through a temporary file renamed over the old one, so a
// reader sees the old file or the new); the folder is made when missing.
// False with errno's reason in error when it cannot be written.
bool writeBuildTimes(const std::string& path, const std::map<std::string, int64_t>& times, std::string* error);

}  // namespace quarrow
