#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>

#include "quarrow/validate.h"

namespace quarrow {
namespace {

namespace fs = std::filesystem;

const char* kCoin = "Pick a coin first, then press Start.";
const char* kNoAddress = "Enter the wallet address to mine to.";
const char* kBadAddress =
    "That wallet address has a space or a symbol in it that an address can't have. Check it and try again.";
const char* kNoWorker = "Enter your name on the first screen before starting.";
const char* kBadWorker = "The name can only have letters, numbers, dots, dashes and underscores, 32 at most.";
const char* kBadReferral = "The referral code can only have letters, numbers and dashes, 24 at most.";
const char* kBadMiner = "Choose CPU, GPU or Both as the miner.";
const char* kColonGpu =
    "That wallet address has a colon in it, which the GPU miner can't use. Check it or choose CPU as the miner.";

Config base() {
  Config c;
  c.Symbol = "ABC";
  c.Address = "a1b2c3";
  c.WorkerName = "mac";
  c.ReferralCode = "r-1";
  c.Miner = "CPU";
  return c;
}

TEST(ConfigNormalized, RefusalsAndAcceptanceTable) {
  const struct {
    const char* name;
    void (*edit)(Config&);
    std::string error;
  } cases[] = {
      {"valid", [](Config&) {}, ""},
      {"empty symbol", [](Config& c) { c.Symbol = ""; }, kCoin},
      {"symbol 12 chars", [](Config& c) { c.Symbol = "ABCDEFGHIJKL"; }, ""},
      {"symbol 13 chars", [](Config& c) { c.Symbol = "ABCDEFGHIJKLM"; }, kCoin},
      {"symbol with hyphen", [](Config& c) { c.Symbol = "DO-GE"; }, kCoin},
      {"empty address", [](Config& c) { c.Address = "  "; }, kNoAddress},
      {"address 2 chars", [](Config& c) { c.Address = "ab"; }, kBadAddress},
      {"address 3 chars", [](Config& c) { c.Address = "abc"; }, ""},
      {"address 160 chars", [](Config& c) { c.Address = "a" + std::string(159, 'b'); }, ""},
      {"address 161 chars", [](Config& c) { c.Address = "a" + std::string(160, 'b'); }, kBadAddress},
      {"address colon underscore point hyphen", [](Config& c) { c.Address = "a:b_c.d-e"; }, ""},
      {"address leading hyphen", [](Config& c) { c.Address = "-abc"; }, kBadAddress},
      {"address inner blank", [](Config& c) { c.Address = "ab c"; }, kBadAddress},
      {"address non-ascii", [](Config& c) { c.Address = "ab\xC3\xA9"; }, kBadAddress},
      {"empty worker", [](Config& c) { c.WorkerName = ""; }, kNoWorker},
      {"worker 32 chars", [](Config& c) { c.WorkerName = std::string(32, 'w'); }, ""},
      {"worker 33 chars", [](Config& c) { c.WorkerName = std::string(33, 'w'); }, kBadWorker},
      {"worker inner blank", [](Config& c) { c.WorkerName = "my mac"; }, kBadWorker},
      {"worker leading point", [](Config& c) { c.WorkerName = ".mac"; }, kBadWorker},
      {"empty referral", [](Config& c) { c.ReferralCode = ""; }, ""},
      {"referral 24", [](Config& c) { c.ReferralCode = std::string(24, 'r'); }, ""},
      {"referral 25", [](Config& c) { c.ReferralCode = std::string(25, 'r'); }, kBadReferral},
      {"referral underscore", [](Config& c) { c.ReferralCode = "r_1"; }, kBadReferral},
      {"miner cpu+gpu", [](Config& c) { c.Miner = "cpu+gpu"; }, kBadMiner},
      {"miner both lower case", [](Config& c) { c.Miner = " both "; }, ""},
      {"colon with CPU", [](Config& c) { c.Address = "ab:cd"; }, ""},
      {"colon with GPU", [](Config& c) { c.Address = "ab:cd"; c.Miner = "gpu"; }, kColonGpu},
      {"colon with BOTH", [](Config& c) { c.Address = "ab:cd"; c.Miner = "BOTH"; }, kColonGpu},
      // The first failing rule wins.
      {"bad symbol and address", [](Config& c) { c.Symbol = "?"; c.Address = ""; }, kCoin},
      {"bad worker and miner", [](Config& c) { c.WorkerName = ""; c.Miner = "x"; }, kNoWorker},
  };
  for (const auto& c : cases) {
    Config cfg = base();
    c.edit(cfg);
    EXPECT_EQ(cfg.normalized(10).error, c.error) << c.name;
  }
}

TEST(ConfigNormalized, Cleaning) {
  Config c = base();
  c.Symbol = " doge ";
  c.Address = "\t a1b2c3\n";
  c.WorkerName = "\xC2\xA0mac ";  // no-break space counts as white space
  c.ReferralCode = " r-1 ";
  c.Miner = "";
  c.Threads = 64;
  c.CPUUsage = 0;
  auto r = c.normalized(10);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.config.Symbol, "DOGE");
  EXPECT_EQ(r.config.Address, "a1b2c3");
  EXPECT_EQ(r.config.WorkerName, "mac");
  EXPECT_EQ(r.config.ReferralCode, "r-1");
  EXPECT_EQ(r.config.Miner, "CPU");
  EXPECT_EQ(r.config.Threads, 10);
  EXPECT_EQ(r.config.CPUUsage, 100);
  EXPECT_TRUE(r.config.pauseOnBattery());
  EXPECT_TRUE(r.config.pauseWhenHot());

  const struct {
    int64_t threads, usage;
    int cpus;
    int64_t wantThreads, wantUsage;
  } nums[] = {
      {-3, 50, 10, 0, 50}, {64, 150, 10, 10, 100}, {4, 1, 0, 1, 1}, {4, -2, -1, 1, 100}, {0, 100, 8, 0, 100},
  };
  for (const auto& n : nums) {
    Config k = base();
    k.Threads = n.threads;
    k.CPUUsage = n.usage;
    auto out = k.normalized(n.cpus);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.config.Threads, n.wantThreads);
    EXPECT_EQ(out.config.CPUUsage, n.wantUsage);
  }
}

const PoolEndpoints kLoopback{"127.0.0.1", 3333, "127.0.0.1", 3334};

std::vector<Spec> build(Config c, int cpus = 10) {
  auto r = c.normalized(cpus);
  EXPECT_TRUE(r.ok()) << r.error;
  return buildCommandsWith(r.config, kLoopback);
}

TEST(BuildCommands, ExactCommandLines) {
  Config both = base();
  both.Miner = "both";
  auto specs = build(both);
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].Src, "cpu");
  EXPECT_EQ(specs[0].Path, "assets/miner/mac/m1/corvex");
  EXPECT_EQ(specs[0].Args, (std::vector<std::string>{"--no-color", "--url=127.0.0.1:3333", "--algo=rx", "--pass=x",
                                                     "--keepalive", "--user=ABC:a1b2c3.mac#r-1", "--print-time=5",
                                                     "--cpu-max-threads-hint=100"}));
  EXPECT_FALSE(specs[0].endpointMissing);
  EXPECT_EQ(specs[1].Src, "gpu");
  EXPECT_EQ(specs[1].Path, "assets/miner/mac/m1/vashmore");
  EXPECT_EQ(specs[1].Args,
            (std::vector<std::string>{"--opencl", "--report-hr", "--nocolor", "--stdout", "--farm-retries", "99999",
                                      "--retry-delay", "3", "--pool",
                                      "stratum+tcp://ABC:a1b2c3.mac-GPU#r-1@127.0.0.1:3334"}));

  Config cpu = base();
  cpu.ReferralCode = "";
  cpu.Threads = 6;
  specs = build(cpu);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].Args[5], "--user=ABC:a1b2c3.mac#");
  EXPECT_EQ(specs[0].Args[7], "--threads=6");

  Config gpu = base();
  gpu.Miner = "GPU";
  specs = build(gpu);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].Src, "gpu");
  EXPECT_EQ(specs[0].Args.size(), 10u);

  Config neg = base();
  neg.Threads = -3;
  neg.CPUUsage = 40;
  EXPECT_EQ(build(neg)[0].Args.back(), "--cpu-max-threads-hint=40");
}

TEST(BuildCommands, SelfTest) {
  Config st = selfTestConfig(9);
  EXPECT_EQ(st.Threads, 5);
  auto r = st.normalized(9);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.config.CPUUsage, 100);
  auto specs = selfTestCommands(r.config);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].Src, "cpu");
  EXPECT_EQ(specs[0].Path, "assets/miner/mac/m1/corvex");
  EXPECT_EQ(specs[0].Args, (std::vector<std::string>{"--no-color", "--bench=1M", "--print-time=5", "--threads=5"}));
  EXPECT_FALSE(specs[0].endpointMissing);
}

TEST(CheckSpecs, EndpointThenMissingMinerSentences) {
  const fs::path dir = fs::path(testing::TempDir()) / "qcore-check-specs";
  fs::remove_all(dir);
  fs::create_directories(dir / "assets/miner/mac/m1");
  std::ofstream(dir / "assets/miner/mac/m1/corvex") << "x";

  Config both = base();
  both.Miner = "BOTH";
  auto specs = build(both);
  EXPECT_EQ(checkSpecs(specs, dir.string()), "The GPU miner is missing from the app. Download Quarrow again.");
  std::ofstream(dir / "assets/miner/mac/m1/vashmore") << "x";
  EXPECT_EQ(checkSpecs(specs, dir.string()), "");
  fs::remove(dir / "assets/miner/mac/m1/corvex");
  EXPECT_EQ(checkSpecs(specs, dir.string()), "The CPU miner is missing from the app. Download Quarrow again.");

  // A build without pool endpoints refuses before looking at the files.
  auto noPool = buildCommandsWith(both.normalized(4).config, PoolEndpoints{"", 3333, "", 3333});
  ASSERT_EQ(noPool.size(), 2u);
  EXPECT_TRUE(noPool[0].endpointMissing && noPool[1].endpointMissing);
  EXPECT_EQ(checkSpecs(noPool, dir.string()),
            "This build of Quarrow has no pool address for the CPU miner, so it can't mine until it is built with one.");
  auto gpuOnly = buildCommandsWith(both.normalized(4).config, PoolEndpoints{"127.0.0.1", 3333, "", 3333});
  EXPECT_EQ(checkSpecs(gpuOnly, dir.string()),
            "This build of Quarrow has no pool address for the GPU miner, so it can't mine until it is built with one.");
  fs::remove_all(dir);
}

TEST(ConfigFromJson, ReadsThePageSettings) {
  auto c = configFromJson(
      R"({"Symbol":"abc","ADDRESS":"a1","workerName":"w","referralcode":"r","miner":"gpu","threads":4,)"
      R"("cpuUsage":50,"pauseOnBattery":false,"pauseWhenHot":null,"extra":[1,2]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Symbol, "abc");
  EXPECT_EQ(c->Address, "a1");
  EXPECT_EQ(c->WorkerName, "w");
  EXPECT_EQ(c->ReferralCode, "r");
  EXPECT_EQ(c->Miner, "gpu");
  EXPECT_EQ(c->Threads, 4);
  EXPECT_EQ(c->CPUUsage, 50);
  EXPECT_EQ(c->PauseOnBattery, std::optional<bool>(false));
  EXPECT_FALSE(c->PauseWhenHot.has_value());

  auto empty = configFromJson("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->normalized(4).error, kCoin);

  for (const char* bad : {"not json", "[1]", "\"text\"", R"({"threads":"4"})", R"({"threads":2.5})",
                          R"({"threads":4.0})", R"({"cpuUsage":99999999999999999999})", R"({"symbol":5})",
                          R"({"pauseWhenHot":"yes"})", R"({"symbol":"a")"})
    EXPECT_FALSE(configFromJson(bad)) << bad;
}

}  // namespace
}  // namespace quarrow
