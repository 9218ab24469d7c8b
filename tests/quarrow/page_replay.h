// What the page would know of each miner after reading a stream: the stream's
// text goes through the page's own model (quarrow/dist/model.js) under node,
// by page_replay.js. Header-only, for the hub and server tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarrow_test {

// True when node can be run.
inline bool haveNode() { return std::system("command -v node > /dev/null 2>&1") == 0; }

// {"cpu": {"fields": {...}, "samples": [...], "shares": [...]} or null, "gpu": ...};
// none when node fails.
inline std::optional<nlohmann::json> replayOnPage(const std::string& stream) {
  char path[] = "/tmp/qdx-replay-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  std::ofstream(path, std::ios::binary) << stream;
  const std::string command = std::string("node ") + QS_SOURCE_DIR + "/tests/quarrow/page_replay.js " + QS_SOURCE_DIR +
                              "/quarrow/dist/model.js " + path;
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) out.clear();
  }
  ::unlink(path);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The page's knowledge of one miner in the form of a whole "miner" record's
// content: its members (without "t", "src" and "full"), "samples" and "shares"
// as the record writes them.
inline nlohmann::json asRecord(const nlohmann::json& kept) {
  if (kept.is_null()) return nullptr;
  nlohmann::json out = kept["fields"];
  out["samples"] = nlohmann::json::array();
  for (const auto& p : kept["samples"]) out["samples"].push_back({p["t"], p["v"]});
  out["shares"] = nlohmann::json::array();
  for (const auto& p : kept["shares"]) out["shares"].push_back({p["t"], p["accepted"], p["rejected"]});
  return out;
}

// A whole "miner" record as the page would keep it (asRecord's form).
inline nlohmann::json wholeRecord(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text);
  j.erase("t");
  j.erase("src");
  j.erase("full");
  return j;
}

}  // namespace quarrow_test
