/*
 * Checks the Linux readers for power supply, thermal level, platform profile, per-core load, die
 * temperature, process CPU time, process state, child processes, core kinds and sysctl-style
 * values. Each reader takes a root folder, so most cases build a fake tree of /sys and /proc files
 * with Tree and point the reader at it. The C functions (qdx_*) and their C++ wrappers read from a
 * root set by qdx_set_root, which the tests reset to "/" afterwards so later tests see the real
 * system. A final test runs the same readers on this machine's own files and checks only the
 * ranges of their results.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "quarrow/glue_linux.h"
#include "quarrow/sysinfo.h"

namespace quarrow {
namespace {

namespace fs = std::filesystem;

// A fake root folder with the given files (path below the root -> content).
class Tree {
 public:
  // The folder name joins the pid and a per-process counter, so every Tree in a run gets its own
  // root; remove_all first clears anything left there by an earlier run that had the same pid.
  explicit Tree(const std::map<std::string, std::string>& files) {
    static int counter = 0;
    root_ = fs::path(testing::TempDir()) / ("qcore-tree-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [path, content] : files) write(path, content);
  }
  // Removing the whole root on destruction lets each loop iteration start from an empty tree.
  ~Tree() { fs::remove_all(root_); }
  // Overwrites an existing file, so a test can change a value between two reads by the same
  // sampler or reader.
  void write(const std::string& path, const std::string& content) const {
    fs::create_directories((root_ / path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the content is
    // on disk before the next read.
    std::ofstream(root_ / path) << content;
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

using Files = std::map<std::string, std::string>;
// Relative to the root, with no leading slash, so it is joined below the fake root rather than
// replacing it.
const std::string kPs = "sys/class/power_supply/";

// Expected source is 0 on mains, 1 on battery, 2 for a discharging UPS and -1 with no information;
// percent is -1 when unknown. For example, 4321 of 5000 is 86.42%, expected as 86, whether the
// counters are energy_* or charge_*. A battery with scope "Device" is not the system battery, and
// a zero full counter gives -1.
TEST(GlueLinuxPower, SourcesAndBattery) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    int source, percent;
  } cases[] = {
      {"laptop on mains, energy counters",
       {{kPs + "AC/type", "Mains\n"}, {kPs + "AC/online", "1\n"}, {kPs + "BAT0/type", "Battery\n"},
        {kPs + "BAT0/status", "Charging\n"}, {kPs + "BAT0/energy_now", "4321\n"}, {kPs + "BAT0/energy_full", "5000\n"}},
       0, 86},
      {"laptop on battery, charge counters",
       {{kPs + "AC/type", "Mains\n"}, {kPs + "AC/online", "0\n"}, {kPs + "BAT0/type", "Battery\n"},
        {kPs + "BAT0/status", "Discharging\n"}, {kPs + "BAT0/charge_now", "4321\n"}, {kPs + "BAT0/charge_full", "5000\n"}},
       1, 86},
      {"battery discharging, no supply entry, capacity only",
       {{kPs + "BAT1/type", "Battery\n"}, {kPs + "BAT1/status", "Discharging\n"}, {kPs + "BAT1/capacity", "42\n"}},
       1, 42},
      {"desktop: supplies folder without any battery",
       {{kPs + "hidpp_battery_0/type", "Battery\n"}, {kPs + "hidpp_battery_0/scope", "Device\n"},
        {kPs + "hidpp_battery_0/status", "Discharging\n"}, {kPs + "hidpp_battery_0/capacity", "10\n"}},
       0, -1},
      {"UPS discharging", {{kPs + "ups/type", "UPS\n"}, {kPs + "ups/status", "Discharging\n"}}, 2, -1},
      {"battery with unreadable counters", {{kPs + "BAT0/type", "Battery\n"}, {kPs + "BAT0/energy_now", "x\n"},
        {kPs + "BAT0/energy_full", "0\n"}}, 0, -1},
      {"no power-supply information", {{"sys/class/other", ""}}, -1, -1},
  };
  // A fresh Tree per case keeps one case's files out of the next.
  for (const auto& c : cases) {
    Tree tree(c.files);
    const auto r = glue::readPower(tree.root());
    EXPECT_EQ(r.source, c.source) << c.name;
    EXPECT_EQ(r.percent, c.percent) << c.name;
  }
}

// Trips at 60000, 85000 and 105000 give levels 1 to 3. Reaching a trip exactly (60000) already
// counts, and the cool second zone does not lower the level.
TEST(GlueLinuxThermal, TripPointsGiveTheLevel) {
  const std::string z0 = "sys/class/thermal/thermal_zone0/";
  const std::string z1 = "sys/class/thermal/thermal_zone1/";
  const std::map<std::string, std::string> trips = {
      {z0 + "trip_point_0_type", "active\n"},  {z0 + "trip_point_0_temp", "60000\n"},
      {z0 + "trip_point_1_type", "passive\n"}, {z0 + "trip_point_1_temp", "85000\n"},
      {z0 + "trip_point_2_type", "critical\n"}, {z0 + "trip_point_2_temp", "105000\n"},
  };
  const struct {
    const char* temp;
    int level;
  } cases[] = {{"45000", 0}, {"60000", 1}, {"90000", 2}, {"110000", 3}};
  for (const auto& c : cases) {
    auto files = trips;
    files[z0 + "temp"] = c.temp;
    files[z1 + "temp"] = "30000";  // a cool zone without trips
    Tree tree(files);
    EXPECT_EQ(glue::thermalState(tree.root()), c.level) << c.temp;
  }
  // With no thermal zone at all the result is -1, not 0.
  Tree none(Files{{"sys/class/thermal/cooling_device0/type", "Fan"}});
  EXPECT_EQ(glue::thermalState(none.root()), -1);
  // Even at 99000, a trip point of 0 is not counted, so the level stays 0.
  Tree noTrips({{z0 + "temp", "99000"}, {z0 + "trip_point_0_type", "passive"}, {z0 + "trip_point_0_temp", "0"}});
  EXPECT_EQ(glue::thermalState(noTrips.root()), 0);
}

// Only the text "low-power" gives 1; a missing profile file gives 0, not an error value.
TEST(GlueLinuxLowPower, PlatformProfile) {
  Tree low(Files{{"sys/firmware/acpi/platform_profile", "low-power\n"}});
  Tree balanced(Files{{"sys/firmware/acpi/platform_profile", "balanced\n"}});
  Tree absent(Files{});
  EXPECT_EQ(glue::lowPower(low.root()), 1);
  EXPECT_EQ(glue::lowPower(balanced.root()), 0);
  EXPECT_EQ(glue::lowPower(absent.root()), 0);
}

// The aggregate "cpu " line is not a core: two cores are expected, taken from cpu0 and cpu1.
const char* kStat1 =
    "cpu  100 0 100 800 0 0 0 0 0 0\n"
    "cpu0 10 0 10 80 0 0 0 0 0 0\n"
    "cpu1 50 0 50 0 0 0 0 0 0 0\n"
    "intr 123\n";
const char* kStat2 =
    "cpu  0 0 0 0 0 0 0 0 0 0\n"
    "cpu0 40 10 10 120 20 0 0 0 0 0\n"  // busy +40 (user, nice) of +100; iowait counts as idle
    "cpu1 50 0 50 0 0 0 0 0 0 0\n";     // no ticks: 0

// The first sample has nothing to compare with, so each core reads 0.
TEST(GlueLinuxCoreLoads, FirstCallZerosThenDeltas) {
  Tree tree(Files{{"proc/stat", kStat1}});
  glue::CoreLoadSampler sampler;
  EXPECT_EQ(sampler.sample(tree.root()), (std::vector<double>{0, 0}));
  tree.write("proc/stat", kStat2);
  // For cpu0, user +30 and nice +10 are busy, while idle +40 and iowait +20 are not: 40 of 100
  // gives 0.4. cpu1 gained no ticks and reads 0 rather than dividing by zero.
  EXPECT_EQ(sampler.sample(tree.root()), (std::vector<double>{0.4, 0}));
  // A changed CPU count starts over with zeros.
  tree.write("proc/stat", "cpu0 1 1 1 1\ncpu1 1 1 1 1\ncpu2 1 1 1 1\n");
  EXPECT_EQ(sampler.sample(tree.root()), (std::vector<double>{0, 0, 0}));
  Tree empty(Files{});
  // With no proc/stat the sampler returns an empty vector.
  EXPECT_TRUE(glue::CoreLoadSampler().sample(empty.root()).empty());
}

// The second reading gives a delta, so coreLoads() and qdx_core_loads share one sampler state
// under the root set here.
TEST(GlueLinuxCoreLoads, ThroughTheNativeLayerAndWrapper) {
  Tree tree(Files{{"proc/stat", kStat1}});
  qdx_set_root(tree.root().c_str());
  EXPECT_EQ(coreLoads(), (std::vector<double>{0, 0}));
  tree.write("proc/stat", kStat2);
  double one[1];
  // Two cores are measured, but only one slot is given; the return is the count written.
  EXPECT_EQ(qdx_core_loads(one, 1), 1);  // capacity bounds the count
  EXPECT_DOUBLE_EQ(one[0], 0.4);
  // Restores the real root for the tests that follow.
  qdx_set_root("/");
}

// Only the coretemp sensors count here: acpitz at 99 and k10temp at 55.5 are not used. Of
// coretemp's readings, 140 is dropped as out of range and the highest remaining one (72.5) is
// returned. A negative reading is dropped too, leaving 61.0.
TEST(GlueLinuxDieTemp, FirstDriverKindDecidesAndMissingSensorIsRemembered) {
  Tree tree(Files{{"sys/class/hwmon/hwmon0/name", "acpitz\n"}, {"sys/class/hwmon/hwmon0/temp1_input", "99000\n"},
             {"sys/class/hwmon/hwmon1/name", "k10temp\n"}, {"sys/class/hwmon/hwmon1/temp1_input", "55500\n"},
             {"sys/class/hwmon/hwmon2/name", "coretemp\n"}, {"sys/class/hwmon/hwmon2/temp1_input", "61000\n"},
             {"sys/class/hwmon/hwmon2/temp2_input", "72500\n"}, {"sys/class/hwmon/hwmon2/temp3_input", "140000\n"},
             {"sys/class/hwmon/hwmon2/temp1_label", "Package id 0\n"}});
  glue::DieTempReader reader;
  EXPECT_DOUBLE_EQ(reader.read(tree.root()), 72.5);  // coretemp wins; 140 is discarded
  tree.write("sys/class/hwmon/hwmon2/temp2_input", "-5\n");
  EXPECT_DOUBLE_EQ(reader.read(tree.root()), 61.0);

  // A tree with only an nvme sensor gives -1.
  Tree bare(Files{{"sys/class/hwmon/hwmon0/name", "nvme\n"}, {"sys/class/hwmon/hwmon0/temp1_input", "40000\n"}});
  glue::DieTempReader none;
  EXPECT_EQ(none.read(bare.root()), -1);
  // A sensor that appears later is not searched for again.
  bare.write("sys/class/hwmon/hwmon1/name", "coretemp\n");
  bare.write("sys/class/hwmon/hwmon1/temp1_input", "50000\n");
  EXPECT_EQ(none.read(bare.root()), -1);
}

// The process name itself holds parentheses and a fake state, so the fields must be counted from
// the last ')'. From there, R is field 3 and utime and stime are fields 14 and 15, here 3*hz and
// hz/2 ticks.
TEST(GlueLinuxProcCpu, ParsesAfterTheLastParenthesis) {
  // Ticks per second are taken from the system, so the expected seconds hold at any tick rate.
  const long hz = ::sysconf(_SC_CLK_TCK);
  const std::string ticks = std::to_string(3 * hz) + " " + std::to_string(hz / 2);
  Tree tree(Files{{"proc/4242/stat", "4242 (evil) S 1 (name) R 1 4242 4242 0 -1 4194560 100 0 0 0 " + ticks + " 0 0 20 0\n"},
             {"proc/7/stat", "7 (short) S 1"}});
  EXPECT_DOUBLE_EQ(glue::procCpuSeconds(tree.root(), 4242), 3.0 + double(hz / 2) / double(hz));
  // A stat line cut short, a missing pid and a negative pid each give -1.
  EXPECT_EQ(glue::procCpuSeconds(tree.root(), 7), -1);
  EXPECT_EQ(glue::procCpuSeconds(tree.root(), 99), -1);
  EXPECT_EQ(glue::procCpuSeconds(tree.root(), -1), -1);
}

// A stat line as the kernel writes it (taken from a real one), with the
// command name, state, parent and start time (the 22nd field) set.
std::string statLine(int pid, const std::string& name, char state, int parent, uint64_t start) {
  return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(parent) +
         " 11218 10642 0 -1 4194304 99 0 0 0 0 1 0 0 20 0 1 0 " + std::to_string(start) +
         " 3133440 412 18446744073709551615 94721438760960 94721438780841 140720424665648 0 0 0 0 0 0 0 0 0 17 0 0 "
         "0 0 0 0 94721438796848 94721438798464 94722331627520 140720424671687 140720424671707 140720424671707 "
         "140720424673259 0\n";
}

// The window's look at its page's web process: ended only when the entry is
// gone, the first thread is dead, or the pid names a later process; a slow
// or unreadable one is not ended.
TEST(GlueLinuxProcesses, EndedWhenGoneDeadOrAnother) {
  // Results by state: S, R, D and T are alive, while Z and X have ended. A missing entry, or a
  // start time that differs (start+700), means the process has ended. A cut or empty stat line
  // cannot be parsed and so does not count as ended.
  const int pid = 4242;
  const uint64_t start = 8812345;
  const struct {
    const char* name;
    std::optional<std::string> stat;  // none: no entry for the pid
    bool ended;
  } cases[] = {
      {"sleeping", statLine(pid, "WebKitWebProces", 'S', 100, start), false},
      {"running", statLine(pid, "WebKitWebProces", 'R', 100, start), false},
      {"in a disk wait", statLine(pid, "WebKitWebProces", 'D', 100, start), false},
      {"stopped", statLine(pid, "WebKitWebProces", 'T', 100, start), false},
      {"killed, its other threads winding down", statLine(pid, "WebKitWebProces", 'Z', 100, start), true},
      {"dead", statLine(pid, "WebKitWebProces", 'X', 100, start), true},
      {"reaped", std::nullopt, true},
      {"the pid taken by a later process", statLine(pid, "bash", 'S', 1, start + 700), true},
      {"a name with blanks and parentheses", statLine(pid, "a) Z (b", 'S', 100, start), false},
      {"cut short", std::string("4242 (WebKitWebProces) Z 100"), false},
      {"empty", std::string(), false},
  };
  for (const auto& c : cases) {
    // proc/1 always exists, so only the entry for pid varies between cases.
    Tree tree(Files{{"proc/1/stat", statLine(1, "init", 'S', 0, 10)}});
    if (c.stat) tree.write("proc/" + std::to_string(pid) + "/stat", *c.stat);
    EXPECT_EQ(glue::processEnded(tree.root(), pid, start), c.ended) << c.name;
  }
  // A stat that cannot be read says nothing of the process.
  Tree folder(Files{{"proc/4242/stat/x", ""}});
  // Here the stat path is a folder, so reading it fails and the process is not reported as ended;
  // the same holds for pid 0.
  EXPECT_FALSE(glue::processEnded(folder.root(), pid, start));
  EXPECT_FALSE(glue::processEnded(folder.root(), 0, start));
  // This process lives; a child that has exited and is not yet reaped has ended.
  const auto self = glue::processStat("/", ::getpid());
  ASSERT_TRUE(self);
  // This thread is running while it reads its own stat, so the state reads R.
  EXPECT_EQ(self->state, 'R');
  EXPECT_FALSE(glue::processEnded("/", self->pid, self->start));
  const pid_t child = ::fork();
  // The child exits at once, and the parent polls up to 500 times, 10 ms apart, until it shows as
  // ended.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  const auto born = glue::processStat("/", child);
  for (int i = 0; i < 500 && !glue::processEnded("/", child, born ? born->start : 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(born && glue::processEnded("/", child, born->start));
  // Before waitpid the child is a zombie, which already counts as ended.
  EXPECT_EQ(glue::processStat("/", child)->state, 'Z');
  ::waitpid(child, nullptr, 0);
  // Once reaped, its entry is gone, which is also ended.
  EXPECT_TRUE(glue::processEnded("/", child, born ? born->start : 0));
}

// The web processes among an application's children, found by their
// program's file name: the network process, a dead one, another
// application's and the application's own miner are not among them.
TEST(GlueLinuxProcesses, ChildrenThatRunAProgram) {
  using namespace std::string_literals;
  const std::string lib = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/";
  Tree tree(Files{
      {"proc/100/stat", statLine(100, "quarrow", 'S', 1, 500)},
      {"proc/100/cmdline", "/opt/Quarrow/bin/quarrow\0"s},
      {"proc/101/stat", statLine(101, "WebKitNetworkPr", 'S', 100, 510)},
      {"proc/101/cmdline", lib + "WebKitNetworkProcess\0"s + "2\0"s + "18\0"s},
      {"proc/102/stat", statLine(102, "WebKitWebProces", 'S', 100, 520)},
      {"proc/102/cmdline", lib + "WebKitWebProcess\0"s + "4\0"s + "22\0"s},
      {"proc/103/stat", statLine(103, "WebKitWebProces", 'Z', 100, 515)},
      {"proc/103/cmdline", ""},
      {"proc/104/stat", statLine(104, "WebKitWebProces", 'S', 55, 530)},
      {"proc/104/cmdline", lib + "WebKitWebProcess\0"s},
      {"proc/105/stat", statLine(105, "quarrow", 'S', 100, 540)},
      {"proc/105/cmdline", "/opt/Quarrow/bin/quarrow\0--qdx-leash\0"s + lib + "WebKitWebProcess\0"s},
      {"proc/106/stat", statLine(106, "WebKitWebProces", 'R', 100, 550)},
      {"proc/106/cmdline", lib + "WebKitWebProcessX\0"s},
      {"proc/107/stat", statLine(107, "WebKitWebProces", 'R', 100, 560)},
      {"proc/107/cmdline", "WebKitWebProcess\0"s},
      {"proc/1000/stat", statLine(1000, "WebKitWebProces", 'D', 100, 570)},
      {"proc/1000/cmdline", lib + "WebKitWebProcess\0"s + "9\0"s},
      {"proc/108/cmdline", lib + "WebKitWebProcess\0"s},  // gone while read: no stat
      {"proc/self/stat", statLine(100, "quarrow", 'S', 1, 500)},
  });
  // Only 102, 107 and 1000 match. 101 runs another program, 103 is a zombie, 104 has another
  // parent, and in 105 the name appears only as a later argument. 106's file name differs by a
  // suffix, and 108 has no stat. 107's bare name with no folder still matches, and the result is
  // in ascending pid order (1000 after 107).
  const auto children = glue::childProcesses(tree.root(), 100, "WebKitWebProcess");
  ASSERT_TRUE(children);
  std::vector<std::pair<int, uint64_t>> found;
  for (const auto& c : *children) found.emplace_back(c.pid, c.start);
  EXPECT_EQ(found, (std::vector<std::pair<int, uint64_t>>{{102, 520}, {107, 560}, {1000, 570}}));
  // With no matching children the result is present but empty.
  EXPECT_EQ(glue::childProcesses(tree.root(), 55, "WebKitNetworkProcess")->size(), 0u);
  // With no proc folder the result is absent, which tells a failed read apart from an empty list.
  EXPECT_FALSE(glue::childProcesses(tree.root() + "/none", 100, "WebKitWebProcess"));
}

// Core kinds come from two sources. On the hybrid tree, cpu_core cpus are P and cpu_atom cpus are
// E. On the arm tree, the lower cpu_capacity is E and 1024 is P.
TEST(GlueLinuxSysctl, CoreKindsAndSystemValues) {
  Tree hybrid(Files{{"sys/devices/system/cpu/online", "0-5\n"}, {"sys/devices/cpu_core/cpus", "0-3\n"},
               {"sys/devices/cpu_atom/cpus", "4-5\n"},
               {"proc/meminfo", "MemTotal:       16333824 kB\nMemFree: 1 kB\n"},
               {"proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\n\nprocessor\t: 1\n"}});
  EXPECT_EQ(glue::coreKinds(hybrid.root()), "PPPPEE");
  EXPECT_EQ(glue::sysctlInt(hybrid.root(), "hw.logicalcpu"), 6);
  EXPECT_EQ(glue::sysctlInt(hybrid.root(), "hw.perflevel0.logicalcpu"), 4);
  EXPECT_EQ(glue::sysctlInt(hybrid.root(), "hw.perflevel1.logicalcpu"), 2);
  // MemTotal is given in kB, so 16333824 kB becomes bytes by multiplying by 1024.
  EXPECT_EQ(glue::sysctlInt(hybrid.root(), "hw.memsize"), 16333824LL * 1024);
  EXPECT_EQ(glue::sysctlInt(hybrid.root(), "sysctl.proc_translated"), -1);
  EXPECT_EQ(glue::sysctlString(hybrid.root(), "machdep.cpu.brand_string").value_or(""), "Example CPU @ 3.00GHz");
  EXPECT_FALSE(glue::sysctlString(hybrid.root(), "kern.version"));

  Tree arm(Files{{"sys/devices/system/cpu/online", "0-3"}, {"sys/devices/system/cpu/cpu0/cpu_capacity", "446"},
            {"sys/devices/system/cpu/cpu1/cpu_capacity", "446"}, {"sys/devices/system/cpu/cpu2/cpu_capacity", "1024"},
            {"sys/devices/system/cpu/cpu3/cpu_capacity", "1024"}, {"proc/cpuinfo", "Model\t: Board 4\n"}});
  EXPECT_EQ(glue::coreKinds(arm.root()), "EEPP");
  EXPECT_EQ(glue::sysctlString(arm.root(), "machdep.cpu.brand_string").value_or(""), "Board 4");

  Tree plain(Files{{"sys/devices/system/cpu/online", "0,2-3\n"}});
  // "0,2-3" lists three online CPUs, each of unknown kind.
  EXPECT_EQ(glue::coreKinds(plain.root()), "???");
  EXPECT_EQ(glue::sysctlInt(plain.root(), "hw.perflevel0.logicalcpu"), -1);
  EXPECT_EQ(glue::sysctlInt(plain.root(), "hw.memsize"), -1);

  // The C layer and its wrappers over the same tree.
  qdx_set_root(hybrid.root().c_str());
  EXPECT_EQ(coreKinds(), "PPPPEE");
  EXPECT_EQ(sysctlString("machdep.cpu.brand_string"), "Example CPU @ 3.00GHz");
  EXPECT_EQ(sysctlString("no.such.value"), "");
  char small[8];
  // Eight bytes hold "Example" plus the terminating 0; a value that is cut still returns 0.
  EXPECT_EQ(qdx_sysctl_str("machdep.cpu.brand_string", small, sizeof small), 0);
  EXPECT_STREQ(small, "Example");  // cut, last byte 0
  // An unknown name returns -1 and leaves the buffer as an empty string.
  EXPECT_EQ(qdx_sysctl_str("no.such.value", small, sizeof small), -1);
  EXPECT_EQ(small[0], 0);
  qdx_set_root("/");
}

TEST(GlueLinuxActivity, OnTwiceIsOneActivityOffWithoutOneDoesNothing) {
  // Turning the activity off first makes the count independent of earlier tests.
  qdx_activity(0);
  EXPECT_EQ(qdx_activity_running(), 0);
  setActivity(true);
  setActivity(true);
  EXPECT_EQ(qdx_activity_running(), 1);
  setActivity(false);
  EXPECT_EQ(qdx_activity_running(), 0);
}

// The readers on this machine's own /sys and /proc: no failure, sane ranges.
TEST(GlueLinuxRealSystem, ReadersRunOnThisMachine) {
  qdx_set_root("/");
  int percent = 0;
  const int source = qdx_power(&percent);
  EXPECT_GE(source, -1);
  EXPECT_LE(source, 2);
  EXPECT_GE(percent, -1);
  EXPECT_LE(percent, 100);
  EXPECT_GE(qdx_thermal_state(), -1);
  EXPECT_LE(qdx_thermal_state(), 3);
  EXPECT_GE(qdx_low_power(), 0);

  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(sysctlInt("hw.logicalcpu"), online);
  EXPECT_GT(sysctlInt("hw.memsize"), 0);
  // One kind letter is expected per online CPU.
  EXPECT_EQ(coreKinds().size(), size_t(online));

  const auto first = coreLoads();
  // The first reading on the real root is expected to be zeros, one per online CPU.
  EXPECT_EQ(first, std::vector<double>(size_t(online), 0.0));
  // The pause lets ticks pass, so the second reading has deltas to measure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (double l : coreLoads()) {
    EXPECT_GE(l, 0.0);
    EXPECT_LE(l, 1.0);
  }
  const double t = qdx_die_temp();
  // -1 means no sensor was found; any other value must lie strictly between 0 and 130.
  EXPECT_TRUE(t == -1 || (t > 0 && t < 130)) << t;
  EXPECT_GE(qdx_proc_cpu_seconds(::getpid()), 0.0);
  // Pid 0 gives -1.
  EXPECT_EQ(qdx_proc_cpu_seconds(0), -1);
}

}  // namespace
}  // namespace quarrow
