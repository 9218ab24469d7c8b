/*
 * Cleans the page's mining settings and turns them into miner argument lists. configFromJson reads
 * the JSON into a Config; Config::normalized trims, upper-cases, checks against RE2 patterns built
 * once on first use, and clamps the numbers; buildCommands turns the result into Specs with the
 * build's pool endpoints; checkSpecs refuses a start when an endpoint or an executable is absent.
 */
#include "quarrow/validate.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

#include "quarrow/utf8.h"

#ifndef QUARROW_RX_POOL_HOST
// Without a build definition the host stays empty, which buildCommandsWith marks as
// endpointMissing.
#define QUARROW_RX_POOL_HOST ""
#endif
#ifndef QUARROW_RX_POOL_PORT
#define QUARROW_RX_POOL_PORT 3333
#endif
#ifndef QUARROW_ETH_POOL_HOST
#define QUARROW_ETH_POOL_HOST ""
#endif
#ifndef QUARROW_ETH_POOL_PORT
#define QUARROW_ETH_POOL_PORT 3333
#endif

namespace quarrow {
namespace {

const RE2& reSymbol() {
  // One to 12 ASCII letters or digits, matched after normalized has trimmed and upper-cased the
  // symbol.
  static const RE2 re("^[A-Za-z0-9]{1,12}$");
  return re;
}
const RE2& reAddress() {
  // Three to 160 characters starting with a letter or digit; ":" passes here and is refused later
  // only when the GPU miner runs.
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9:_.\\-]{2,159}$");
  return re;
}
const RE2& reWorker() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._\\-]{0,31}$");
  return re;
}
const RE2& reReferral() {
  static const RE2 re("^[A-Za-z0-9\\-]{0,24}$");
  return re;
}

std::string upper(std::string s) {
  // The cast keeps bytes above 0x7F a valid argument to toupper.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string upperSource(const std::string& src) { return upper(src); }

}  // namespace

Config::Normalized Config::normalized(int logicalCpus) const {
  Normalized r;
  Config& c = r.config;
  // Copies every field first, so Threads, CPUUsage and the pause flags carry over while the text
  // fields are rewritten.
  c = *this;
  c.Symbol = upper(trimSpace(Symbol));
  c.Address = trimSpace(Address);
  c.WorkerName = trimSpace(WorkerName);
  c.ReferralCode = trimSpace(ReferralCode);
  c.Miner = upper(trimSpace(Miner));

  // Only the first failing rule is reported; Miner is compared after upper-casing, so "both"
  // passes.
  if (!RE2::FullMatch(c.Symbol, reSymbol())) {
    r.error = "Pick a coin first, then press Start.";
  } else if (c.Address.empty()) {
    r.error = "Enter the wallet address to mine to.";
  } else if (!RE2::FullMatch(c.Address, reAddress())) {
    r.error = "That wallet address has a space or a symbol in it that an address can't have. Check it and try again.";
  } else if (c.WorkerName.empty()) {
    r.error = "Enter your name on the first screen before starting.";
  } else if (!RE2::FullMatch(c.WorkerName, reWorker())) {
    r.error = "The name can only have letters, numbers, dots, dashes and underscores, 32 at most.";
  } else if (!RE2::FullMatch(c.ReferralCode, reReferral())) {
    r.error = "The referral code can only have letters, numbers and dashes, 24 at most.";
  } else if (!c.Miner.empty() && c.Miner != "CPU" && c.Miner != "GPU" && c.Miner != "BOTH") {
    r.error = "Choose CPU, GPU or Both as the miner.";
  } else if (c.Miner != "" && c.Miner != "CPU" && c.Address.find(':') != std::string::npos) {
    // The GPU miner splits its login at the last ":", so such an address
    // would log in as someone else.
    r.error = "That wallet address has a colon in it, which the GPU miner can't use. Check it or choose CPU as the miner.";
  }
  // On refusal the numbers stay unclamped; config is only valid when error is empty.
  if (!r.error.empty()) return r;

  // Example with 8 logical CPUs: Threads 12 becomes 8, -3 becomes 0, CPUUsage 0 or 150 becomes
  // 100; logicalCpus 0 caps Threads at 1.
  if (c.Miner.empty()) c.Miner = "CPU";
  if (c.Threads < 0) c.Threads = 0;
  const int64_t limit = logicalCpus > 0 ? logicalCpus : 1;
  if (c.Threads > limit) c.Threads = limit;
  if (c.CPUUsage <= 0 || c.CPUUsage > 100) c.CPUUsage = 100;
  return r;
}

PoolEndpoints buildEndpoints() {
  PoolEndpoints e;
  e.rxHost = QUARROW_RX_POOL_HOST;
  e.rxPort = QUARROW_RX_POOL_PORT;
  e.ethHost = QUARROW_ETH_POOL_HOST;
  e.ethPort = QUARROW_ETH_POOL_PORT;
  return e;
}

std::string accountText(const Config& cfg, const std::string& worker) {
  // Example: Symbol TEST, Address abc, worker w and an empty referral give "TEST:abc.w#".
  return cfg.Symbol + ":" + cfg.Address + "." + worker + "#" + cfg.ReferralCode;
}

std::string threadArgs(const Config& cfg) {
  // A positive Threads fixes the count and CPUUsage is not passed; with Threads 0 the usage
  // percentage becomes the hint.
  if (cfg.Threads > 0) return "--threads=" + std::to_string(cfg.Threads);
  return "--cpu-max-threads-hint=" + std::to_string(cfg.CPUUsage);
}

std::vector<Spec> buildCommandsWith(const Config& cfg, const PoolEndpoints& ep) {
  std::vector<Spec> specs;
  // Expects normalised Miner: a lower-case or empty value matches neither branch and yields no
  // Spec.
  if (cfg.Miner == "CPU" || cfg.Miner == "BOTH") {
    Spec s;
    s.Src = "cpu";
    s.Path = kCpuMinerPath;
    s.Args = {"--no-color",
              "--url=" + ep.rxHost + ":" + std::to_string(ep.rxPort),
              "--algo=rx",
              std::string("--pass=") + kCpuPoolPassword,
              "--keepalive",
              "--user=" + accountText(cfg, cfg.WorkerName),
              "--print-time=5",
              threadArgs(cfg)};
    s.endpointMissing = ep.rxHost.empty();
    specs.push_back(std::move(s));
  }
  if (cfg.Miner == "GPU" || cfg.Miner == "BOTH") {
    Spec s;
    s.Src = "gpu";
    s.Path = kGpuMinerPath;
    // The GPU login puts the account, worker suffixed "-GPU", in a stratum URL before
    // "@host:port".
    s.Args = {"--opencl", "--report-hr", "--nocolor", "--stdout", "--farm-retries", "99999", "--retry-delay", "3",
              "--pool",
              "stratum+tcp://" + accountText(cfg, cfg.WorkerName + "-GPU") + "@" + ep.ethHost + ":" +
                  std::to_string(ep.ethPort)};
    s.endpointMissing = ep.ethHost.empty();
    specs.push_back(std::move(s));
  }
  return specs;
}

std::vector<Spec> buildCommands(const Config& cfg) { return buildCommandsWith(cfg, buildEndpoints()); }

// Uses no pool endpoint, so endpointMissing stays false.
std::vector<Spec> selfTestCommands(const Config& cfg) {
  Spec s;
  s.Src = "cpu";
  s.Path = kCpuMinerPath;
  s.Args = {"--no-color", "--bench=1M", "--print-time=5", threadArgs(cfg)};
  return {s};
}

Config selfTestConfig(int logicalCpus) {
  Config c;
  c.Symbol = "TEST";
  c.Address = "offline-benchmark";
  c.WorkerName = "selftest";
  c.Miner = "CPU";
  c.Threads = (logicalCpus + 1) / 2;
  c.CPUUsage = 0;
  return c;
}

std::string checkSpecs(const std::vector<Spec>& specs, const std::string& baseDir) {
  for (const Spec& s : specs) {
    // Every endpoint is checked before any file, so a missing endpoint is reported even when an
    // executable is also absent.
    if (s.endpointMissing)
      return "This build of Quarrow has no pool address for the " + upperSource(s.Src) +
             " miner, so it can't mine until it is built with one.";
  }
  for (const Spec& s : specs) {
    // An absolute Path, or an empty baseDir, uses Path as it is; otherwise it is joined to baseDir
    // with "/".
    const std::string path = baseDir.empty() || (!s.Path.empty() && s.Path[0] == '/') ? s.Path : baseDir + "/" + s.Path;
    if (!fileExists(path))
      return "The " + upperSource(s.Src) + " miner is missing from the app. Download Quarrow again.";
  }
  return "";
}

std::optional<Config> configFromJson(const std::string& text) {
  using nlohmann::json;
  // With exceptions off, bad text gives a discarded value instead of throwing; a JSON null then
  // reads as empty settings.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  Config c;
  if (doc.is_null()) return c;
  if (!doc.is_object()) return std::nullopt;

  const auto readText = [](const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  const auto readInt = [](const json& v, int64_t& out) {
    if (v.is_null()) return true;
    // Unsigned values beyond int64_t fail rather than wrap; a fraction fails since it is neither
    // kind of integer.
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
      out = int64_t(u);
      return true;
    }
    if (!v.is_number_integer()) return false;
    out = v.get<int64_t>();
    return true;
  };
  // Null unsets the flag, so the pause counts as on.
  const auto readBool = [](const json& v, std::optional<bool>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };

  for (const auto& [key, value] : doc.items()) {
    // Keys are compared upper-cased, so "workerName" and "WORKERNAME" both fill WorkerName; one
    // wrongly typed member rejects the whole text.
    const std::string k = upper(key);
    bool ok = true;
    if (k == "SYMBOL") ok = readText(value, c.Symbol);
    else if (k == "ADDRESS") ok = readText(value, c.Address);
    else if (k == "WORKERNAME") ok = readText(value, c.WorkerName);
    else if (k == "REFERRALCODE") ok = readText(value, c.ReferralCode);
    else if (k == "MINER") ok = readText(value, c.Miner);
    else if (k == "THREADS") ok = readInt(value, c.Threads);
    else if (k == "CPUUSAGE") ok = readInt(value, c.CPUUsage);
    else if (k == "PAUSEONBATTERY") ok = readBool(value, c.PauseOnBattery);
    else if (k == "PAUSEWHENHOT") ok = readBool(value, c.PauseWhenHot);
    if (!ok) return std::nullopt;
  }
  return c;
}

}  // namespace quarrow
