// Mining settings from the page, their cleaning and checking, and the miner
// command lines they turn into.
//
// Every refusal is one complete sentence for the person. Command lines are
// argument lists (one argv entry each), never shell text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarrow {

struct Config {
  std::string Symbol;
  std::string Address;
  std::string WorkerName;
  std::string ReferralCode;
  std::string Miner;  // "CPU", "GPU", "BOTH" (any case; empty means CPU)
  int64_t Threads = 0;   // 0 = the CPU miner chooses
  int64_t CPUUsage = 0;  // 1..100; anything else becomes 100
  std::optional<bool> PauseOnBattery;  // absent counts as true
  std::optional<bool> PauseWhenHot;    // absent counts as true

  struct Normalized;
  // Cleans and checks the settings; the first failing rule gives its sentence.
  Normalized normalized(int logicalCpus) const;

  bool pauseOnBattery() const { return PauseOnBattery.value_or(true); }
  bool pauseWhenHot() const { return PauseWhenHot.value_or(true); }
};

struct Config::Normalized {
  Config config;      // valid when error is empty
  std::string error;  // the refusal sentence, empty on success
  bool ok() const { return error.empty(); }
};

// One child process to run.
struct Spec {
  std::string Src;                // "cpu" or "gpu": the source of its events
  std::string Path;               // relative to the working directory
  std::vector<std::string> Args;  // the miner's arguments, in order
  // Set when this build has no pool endpoint for the miner; checkSpecs then
  // refuses the start.
  bool endpointMissing = false;
};

// Pool endpoints: settings of the build (CMake cache), not of the page.
struct PoolEndpoints {
  std::string rxHost;  // RandomX stratum for the CPU miner; empty = none
  int rxPort = 3333;
  std::string ethHost;  // Ethash stratum for the GPU miner; empty = none
  int ethPort = 3333;
};

inline constexpr const char* kCpuMinerPath = "assets/miner/mac/m1/corvex";
inline constexpr const char* kGpuMinerPath = "assets/miner/mac/m1/vashmore";
inline constexpr const char* kCpuPoolPassword = "x";

// The endpoints this program was built with.
PoolEndpoints buildEndpoints();

// "symbol:address.worker#referral"; the "#" is always written.
std::string accountText(const Config& cfg, const std::string& worker);

// The one CPU-thread argument of the CPU miner.
std::string threadArgs(const Config& cfg);

// The children to run for normalised settings: CPU miner first, then GPU.
std::vector<Spec> buildCommands(const Config& cfg);
std::vector<Spec> buildCommandsWith(const Config& cfg, const PoolEndpoints& endpoints);

// The self-test run: the CPU miner's offline benchmark, no pool.
std::vector<Spec> selfTestCommands(const Config& cfg);
// The settings of the self-test start.
Config selfTestConfig(int logicalCpus);

// What must hold before a start is posted, in order: every spec has its pool
// endpoint, every spec's executable exists (relative paths against baseDir,
// or the working directory when it is empty). The first failure's sentence,
// or empty.
std::string checkSpecs(const std::vector<Spec>& specs, const std::string& baseDir = "");

// Reads the page's settings JSON text: members matched by name without regard
// to case, unknown members ignored, missing or null members left empty, a
// member of the wrong type (text for a number, a number with a fraction)
// fails. None when the text cannot be read.
std::optional<Config> configFromJson(const std::string& text);

// Sentence for settings that could not be read.
inline constexpr const char* kSettingsUnreadable =
    "The mining settings could not be read. Go back to the coin screen and press Start again.";

}  // namespace quarrow
