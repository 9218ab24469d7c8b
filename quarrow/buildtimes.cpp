#include "quarrow/buildtimes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quarrow {

std::string buildTimesPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/quarrow/build-times.json";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/quarrow/build-times.json";
  return {};
}

std::map<std::string, int64_t> readBuildTimes(const std::string& path) {
  std::map<std::string, int64_t> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::ostringstream text;
  text << in.rdbuf();
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return out;
  for (const char* src : {"cpu", "gpu"}) {
    auto it = j.find(src);
    if (it != j.end() && it->is_number_integer() && it->get<int64_t>() > 0) out[src] = it->get<int64_t>();
  }
  return out;
}

namespace {

// Makes every folder of path's parent; false when one cannot be made.
bool makeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool writeBuildTimes(const std::string& path, const std::map<std::string, int64_t>& times, std::string* error) {
  auto fail = [&] {
    if (error) *error = std::strerror(errno);
    return false;
  };
  if (path.empty()) {
    errno = ENOENT;
    return fail();
  }
  if (!makeParents(path)) return fail();
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [src, ms] : times) j[src] = ms;
  const std::string text = j.dump() + "\n";
  const std::string temp = path + ".new";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return fail();
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    errno = e;
    return fail();
  }
  return true;
}

}  // namespace quarrow
