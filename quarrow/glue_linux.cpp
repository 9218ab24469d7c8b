/*
 * Reads the computer's state on Linux from text files under /sys and /proc, each path joined below
 * a root folder so that a fixture tree can stand in for the real system. The anonymous-namespace
 * helpers read and parse files, CPU lists and stat lines. The glue functions build power, thermal,
 * core and process readings from those helpers, while CoreLoadSampler and DieTempReader keep what
 * must carry over between calls. The C-callable qdx_ layer shares one process-wide NativeState.
 * Most readers copy its root under the lock and then read without it, but the load sampler and
 * temperature reader are called with the lock held because each call changes them.
 */
#include "quarrow/glue_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "quarrow/utf8.h"

namespace quarrow::glue {
namespace {

namespace fs = std::filesystem;

// Trailing slashes are dropped so that the default root "/" with rel "proc/stat" gives
// "/proc/stat" rather than "//proc/stat", and a root of "/srv/fix/" gives "/srv/fix/proc/stat".
std::string joinRoot(const std::string& root, const std::string& rel) {
  std::string r = root;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + "/" + rel;
}

// Reads the whole file as bytes. It gives none when the file cannot be opened or a read fails
// outright; an empty file yields an empty string.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<std::string> readTrimmed(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  return trimSpace(*text);
}

// Accepts only a whole decimal integer: "42" gives 42, while "42 kB", "+42", an overflowing value
// or an empty string give none, because from_chars must consume every character without error.
std::optional<int64_t> toInt(const std::string& s) {
  int64_t v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<int64_t> readInt(const std::string& path) {
  auto text = readTrimmed(path);
  if (!text) return std::nullopt;
  return toInt(*text);
}

// Entries of a folder sorted by name; empty when it cannot be listed.
std::vector<fs::path> listDir(const std::string& dir, bool* ok = nullptr) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ok) *ok = !ec;
  if (ec) return out;
  // ok reports only whether the folder opened. An error midway ends the walk but keeps the entries
  // read so far, with ok still true.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // Sorting gives an order that does not depend on the filesystem's own, so first-match choices
  // below, such as the first battery, are repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Parses a kernel CPU list such as "0-3,8,10-11".
std::optional<std::vector<int>> parseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream ss(trimSpace(text));
  std::string part;
  while (std::getline(ss, part, ',')) {
    part = trimSpace(part);
    // Empty parts, as in "0,,2" or a trailing comma, are skipped.
    if (part.empty()) continue;
    // Each part is a single CPU or an inclusive range, so "0-3,8" yields 0, 1, 2, 3, 8. A reversed
    // range, a negative or unparsable bound, or a bound above 65535 rejects the whole list, not
    // just that part.
    const size_t dash = part.find('-');
    auto lo = toInt(part.substr(0, dash));
    auto hi = dash == std::string::npos ? lo : toInt(part.substr(dash + 1));
    if (!lo || !hi || *lo < 0 || *hi < *lo || *hi > 65535) return std::nullopt;
    for (int64_t c = *lo; c <= *hi; ++c) cpus.push_back(int(c));
  }
  return cpus;
}

// rfind from position 0 can only match at the start, so this is a prefix test that never scans the
// rest.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A small file of proc whole, with the errno of a failure (0 on success).
std::optional<std::string> readProcFile(const std::string& path, int& error) {
  error = 0;
  // O_NOFOLLOW refuses to read through a symbolic link and O_CLOEXEC keeps the descriptor out of
  // spawned programs. The errno of a failed open lets processEnded tell a vanished process
  // (ENOENT, ESRCH) from other failures.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Appending stops once 65536 bytes are held, so the text is at most that plus one chunk. A
    // read of 0 bytes ends the loop with error still 0.
    if (n > 0 && text.size() < 65536) {
      text.append(buf, size_t(n));
      continue;
    }
    // An interrupted read is retried; any other failure keeps its errno and discards the text.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    break;
  }
  ::close(fd);
  if (error) return std::nullopt;
  return text;
}

// "pid (name) state ppid ... starttime ...": the name may hold blanks and
// parentheses, so the fields start after the last ")".
std::optional<ProcessStat> parseStat(const std::string& text) {
  // pid is taken from the text before the first " (" and the other fields from after the last ")",
  // so a name like "a) (b" still parses.
  const size_t open = text.find(" (");
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::stringstream ss(text.substr(close + 1));
  std::vector<std::string> fields;  // from the state on: the stat's third field is fields[0]
  for (std::string f; fields.size() < 20 && ss >> f;) fields.push_back(f);
  const auto pid = toInt(text.substr(0, open));
  // Twenty fields are needed because starttime, the stat's 22nd field, is fields[19]; fields[1] is
  // the parent pid. A state longer than one character means the split went wrong.
  if (fields.size() < 20 || fields[0].size() != 1 || !pid) return std::nullopt;
  const auto parent = toInt(fields[1]);
  const auto start = toInt(fields[19]);
  if (!parent || !start || *pid <= 0 || *parent < 0 || *start < 0) return std::nullopt;
  ProcessStat st;
  st.pid = int(*pid);
  st.parent = int(*parent);
  st.state = fields[0][0];
  st.start = uint64_t(*start);
  return st;
}

// Z is a zombie and X a dead task. Either way the process no longer runs, even though its stat may
// still be readable.
bool dead(char state) { return state == 'Z' || state == 'X'; }

// Per-CPU lines of /proc/stat: "cpuN user nice system idle iowait irq softirq steal ...".
std::optional<std::vector<std::vector<uint64_t>>> readCpuTicks(const std::string& root) {
  auto text = readFile(joinRoot(root, "proc/stat"));
  if (!text) return std::nullopt;
  std::vector<std::vector<uint64_t>> cpus;
  std::stringstream ss(*text);
  for (std::string line; std::getline(ss, line);) {
    // Only "cpu" followed by a digit is taken, so the aggregate "cpu " line is skipped and each
    // row is one CPU in the order listed.
    if (!startsWith(line, "cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::stringstream ls(line);
    std::string name;
    ls >> name;
    std::vector<uint64_t> fields;
    for (uint64_t v; fields.size() < 8 && ls >> v;) fields.push_back(v);
    // A line with fewer than eight counters is padded with 0, so every row has the eight that the
    // load sampler indexes.
    fields.resize(8, 0);
    cpus.push_back(fields);
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

// Every supply type other than Battery and UPS, such as Mains or USB, counts as external power.
bool isExternalSupply(const std::string& type) { return type != "Battery" && type != "UPS"; }

}  // namespace

// Walks every supply folder once. It notes whether any external supply is online and whether any
// UPS or system battery is discharging, and reads the charge of the first present system battery;
// the source is chosen after the walk.
PowerReading readPower(const std::string& root) {
  PowerReading r;
  bool listed = false;
  const auto supplies = listDir(joinRoot(root, "sys/class/power_supply"), &listed);
  // Source and percent stay -1 only when the folder cannot be listed. A listable folder with no
  // usable entries gives mains (0).
  if (!listed) return r;

  bool externalOnline = false, externalKnown = false, upsDischarging = false;
  bool batteryDischarging = false, batteryPresent = false, percentDone = false;
  for (const auto& dir : supplies) {
    const std::string type = readTrimmed((dir / "type").string()).value_or("");
    if (type.empty()) continue;
    const std::string status = readTrimmed((dir / "status").string()).value_or("");
    if (type == "UPS") {
      upsDischarging = upsDischarging || status == "Discharging";
    } else if (type == "Battery") {
      // Batteries of attached devices (mice, headsets) are not the computer's.
      if (readTrimmed((dir / "scope").string()).value_or("") == "Device") continue;
      // A battery without a present file counts as present; only an explicit 0 drops it.
      if (readInt((dir / "present").string()).value_or(1) == 0) continue;
      batteryPresent = true;
      batteryDischarging = batteryDischarging || status == "Discharging";
      // percentDone is set before the reading, so a first battery whose charge cannot be read
      // still keeps later batteries from supplying the percent.
      if (!percentDone) {
        percentDone = true;
        auto now = readInt((dir / "energy_now").string());
        auto full = readInt((dir / "energy_full").string());
        // The energy pair is preferred. If either energy value is missing, both values are taken
        // from the charge pair instead.
        if (!now || !full) {
          now = readInt((dir / "charge_now").string());
          full = readInt((dir / "charge_full").string());
        }
        if (now && full && *full > 0) {
          // Rounded to nearest: energy_now 45500000 of energy_full 60000000 gives 75.83 + 0.5,
          // stored as 76.
          r.percent = int(double(*now) * 100.0 / double(*full) + 0.5);
        } else if (auto cap = readInt((dir / "capacity").string()); cap && *cap >= 0 && *cap <= 100) {
          r.percent = int(*cap);
        }
      }
    } else if (isExternalSupply(type)) {
      externalKnown = true;
      externalOnline = externalOnline || readInt((dir / "online").string()).value_or(0) == 1;
    }
  }
  // Precedence: any external supply online means mains; otherwise a discharging UPS; otherwise a
  // discharging battery, or a present battery while a known external supply is offline.
  if (externalOnline) r.source = 0;
  else if (upsDischarging) r.source = 2;
  else if (batteryDischarging || (batteryPresent && externalKnown)) r.source = 1;
  else r.source = 0;  // charging or full with no supply entry, or no battery at all
  return r;
}

// The result is the highest level over all zones. It is -1 only when no thermal_zone entry has a
// readable temp. Trip points are read from 0 until a type file is missing, and a trip counts once
// the zone's temp is at or above it. A zone at 92000 with a passive trip at 90000 and a critical
// one at 105000 gives 2.
int thermalState(const std::string& root) {
  int level = -1;
  for (const auto& zone : listDir(joinRoot(root, "sys/class/thermal"))) {
    if (!startsWith(zone.filename().string(), "thermal_zone")) continue;
    const auto temp = readInt((zone / "temp").string());
    if (!temp) continue;
    int zoneLevel = 0;
    for (int k = 0;; ++k) {
      const std::string prefix = "trip_point_" + std::to_string(k) + "_";
      const auto type = readTrimmed((zone / (prefix + "type")).string());
      if (!type) break;
      const auto trip = readInt((zone / (prefix + "temp")).string());
      // Trips with an unreadable or non-positive temp are ignored but do not end the scan.
      if (!trip || *trip <= 0 || *temp < *trip) continue;
      if (*type == "critical" || *type == "hot") zoneLevel = std::max(zoneLevel, 3);
      else if (*type == "passive") zoneLevel = std::max(zoneLevel, 2);
      else if (*type == "active") zoneLevel = std::max(zoneLevel, 1);
    }
    level = std::max(level, zoneLevel);
  }
  return level;
}

int lowPower(const std::string& root) {
  return readTrimmed(joinRoot(root, "sys/firmware/acpi/platform_profile")).value_or("") == "low-power" ? 1 : 0;
}

// Counts the CPUs in the online list. When that file is missing, unparsable or empty, it counts
// the per-CPU lines of /proc/stat instead.
int logicalCpus(const std::string& root) {
  if (auto online = readFile(joinRoot(root, "sys/devices/system/cpu/online")))
    if (auto cpus = parseCpuList(*online); cpus && !cpus->empty()) return int(cpus->size());
  if (auto ticks = readCpuTicks(root)) return int(ticks->size());
  return 0;
}

// Letters are indexed by CPU number from 0 to n-1, with n taken from logicalCpus. CPUs that no
// source classifies stay '?'.
std::string coreKinds(const std::string& root) {
  const int n = logicalCpus(root);
  if (n <= 0) return "";
  std::string kinds(size_t(n), '?');
  // Hybrid x86: the kernel lists the CPUs of each core type.
  bool hybrid = false;
  for (const auto& [dir, letter] : {std::pair<const char*, char>{"sys/devices/cpu_core/cpus", 'P'},
                                    std::pair<const char*, char>{"sys/devices/cpu_atom/cpus", 'E'}}) {
    auto text = readFile(joinRoot(root, dir));
    if (!text) continue;
    auto cpus = parseCpuList(*text);
    if (!cpus) continue;
    // Either list parsing is enough to treat the machine as hybrid and skip the capacity test. CPU
    // numbers at or beyond n are ignored.
    hybrid = true;
    for (int c : *cpus)
      if (c < n) kinds[size_t(c)] = letter;
  }
  if (hybrid) return kinds;
  // Asymmetric ARM: the largest capacity is a performance core.
  std::vector<int64_t> capacity(size_t(n), -1);
  int64_t top = -1, bottom = -1;
  for (int i = 0; i < n; ++i) {
    auto cap = readInt(joinRoot(root, "sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpu_capacity"));
    // A single missing capacity gives up and leaves every letter '?'.
    if (!cap) return kinds;
    capacity[size_t(i)] = *cap;
    top = std::max(top, *cap);
    bottom = bottom < 0 ? *cap : std::min(bottom, *cap);
  }
  // Equal capacities mean no asymmetry, so every letter stays '?'. Otherwise capacities 1024,
  // 1024, 512, 512 give "PPEE", with every CPU below the top being E.
  if (top == bottom) return kinds;
  for (int i = 0; i < n; ++i) kinds[size_t(i)] = capacity[size_t(i)] == top ? 'P' : 'E';
  return kinds;
}

// Answers a few sysctl names from Linux sources. Every other name, and every failure, gives -1.
int64_t sysctlInt(const std::string& root, const std::string& name) {
  if (name == "hw.logicalcpu" || name == "hw.ncpu" || name == "hw.activecpu") {
    const int n = logicalCpus(root);
    return n > 0 ? n : -1;
  }
  if (name == "hw.memsize") {
    auto text = readFile(joinRoot(root, "proc/meminfo"));
    if (!text) return -1;
    std::stringstream ss(*text);
    for (std::string line; std::getline(ss, line);) {
      if (!startsWith(line, "MemTotal:")) continue;
      std::stringstream ls(line.substr(9));
      int64_t kb = -1;
      std::string unit;
      // MemTotal is in kB, so "MemTotal: 16318480 kB" gives 16709623520 bytes. Only the first
      // MemTotal line is read, and one in another unit gives -1.
      if (ls >> kb >> unit && unit == "kB" && kb >= 0) return kb * 1024;
      return -1;
    }
    return -1;
  }
  if (name == "hw.perflevel0.logicalcpu" || name == "hw.perflevel1.logicalcpu") {
    const std::string kinds = coreKinds(root);
    // perflevel0 counts the P letters and perflevel1 the E letters, so "PPEE" answers 2 for each.
    // A machine with only '?' letters answers -1 for both.
    const auto p = std::count(kinds.begin(), kinds.end(), 'P');
    const auto e = std::count(kinds.begin(), kinds.end(), 'E');
    if (p == 0 || e == 0) return -1;  // no performance levels
    return name == "hw.perflevel0.logicalcpu" ? p : e;
  }
  return -1;
}

// Only the brand string is known. Each key is searched over the whole text before the next is
// tried, so a "model name" line anywhere wins over an earlier "Model" line. The value is the
// trimmed text after the first colon.
std::optional<std::string> sysctlString(const std::string& root, const std::string& name) {
  if (name != "machdep.cpu.brand_string") return std::nullopt;
  auto text = readFile(joinRoot(root, "proc/cpuinfo"));
  if (!text) return std::nullopt;
  for (const char* key : {"model name", "Model"}) {
    std::stringstream ss(*text);
    for (std::string line; std::getline(ss, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || trimSpace(line.substr(0, colon)) != key) continue;
      return trimSpace(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

// After the last ")", fields[0] is the stat's third field, so utime (field 14) and stime (field
// 15) are fields[11] and fields[12], in clock ticks. For example, 250 plus 50 ticks at 100 ticks
// per second give 3.0 seconds.
double procCpuSeconds(const std::string& root, int pid) {
  if (pid <= 0) return -1;
  auto text = readFile(joinRoot(root, "proc/" + std::to_string(pid) + "/stat"));
  if (!text) return -1;
  // The command name may hold blanks and parentheses: fields start after the last ")".
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return -1;
  std::stringstream ss(text->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; fields.size() < 13 && ss >> f;) fields.push_back(f);
  if (fields.size() < 13) return -1;
  const auto utime = toInt(fields[11]);
  const auto stime = toInt(fields[12]);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!utime || !stime || *utime < 0 || *stime < 0 || hz <= 0) return -1;
  return double(*utime + *stime) / double(hz);
}

std::optional<ProcessStat> processStat(const std::string& root, int pid) {
  if (pid <= 0) return std::nullopt;
  int error = 0;
  auto text = readProcFile(joinRoot(root, "proc/" + std::to_string(pid) + "/stat"), error);
  if (!text) return std::nullopt;
  return parseStat(*text);
}

std::optional<std::vector<ProcessStat>> childProcesses(const std::string& root, int parent,
                                                       const std::string& program) {
  bool listed = false;
  const auto entries = listDir(joinRoot(root, "proc"), &listed);
  if (!listed) return std::nullopt;
  std::vector<ProcessStat> children;
  for (const auto& entry : entries) {
    const auto pid = toInt(entry.filename().string());
    // Only numeric entries that fit an int are processes; any other entry under proc is skipped.
    if (!pid || *pid <= 0 || *pid > INT32_MAX) continue;
    const auto st = processStat(root, int(*pid));
    if (!st || st->parent != parent || dead(st->state)) continue;
    int error = 0;
    const auto cmdline = readProcFile((entry / "cmdline").string(), error);
    if (!cmdline) continue;
    // The program name is the part of the first NUL-ended word after its last '/', or the whole
    // word when it has none, since npos plus one is 0.
    const std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (first.substr(first.rfind('/') + 1) == program) children.push_back(*st);
  }
  // The folder came back in name order, where "10" precedes "9", so the children are sorted again
  // by number.
  std::sort(children.begin(), children.end(),
            [](const ProcessStat& a, const ProcessStat& b) { return a.pid < b.pid; });
  return children;
}

// A read failing for another reason, such as permission, or a stat that does not parse, answers
// false. The process is reported ended only on clear evidence.
bool processEnded(const std::string& root, int pid, uint64_t start) {
  if (pid <= 0) return false;
  int error = 0;
  const auto text = readProcFile(joinRoot(root, "proc/" + std::to_string(pid) + "/stat"), error);
  // Gone: no entry, or one whose process was reaped while it was read.
  if (!text) return error == ENOENT || error == ESRCH;
  const auto st = parseStat(*text);
  if (!st) return false;
  // A different start time means the pid now names another process, so the watched one has ended.
  return st->start != start || dead(st->state);
}

// Busy counts user, nice, system, irq, softirq and steal ticks, and total adds idle and iowait.
// Each load is the busy share of the tick increase since the last call, so 30 busy out of 100
// ticks gives 0.3.
std::vector<double> CoreLoadSampler::sample(const std::string& root) {
  auto cpus = readCpuTicks(root);
  if (!cpus) return {};
  std::vector<Ticks> current;
  for (const auto& f : *cpus) {
    // user nice system idle iowait irq softirq steal
    Ticks t;
    t.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
    t.total = t.busy + f[3] + f[4];
    current.push_back(t);
  }
  std::vector<double> loads(current.size(), 0.0);
  // The first call, and any call whose CPU count differs from the last, has nothing to compare
  // with and returns zeros. It still stores the counts for the next call.
  if (known_ && previous_.size() == current.size()) {
    for (size_t i = 0; i < current.size(); ++i) {
      // Counters may step back (iowait does); such a step counts as nothing.
      const uint64_t busy = current[i].busy >= previous_[i].busy ? current[i].busy - previous_[i].busy : 0;
      const uint64_t total = current[i].total >= previous_[i].total ? current[i].total - previous_[i].total : 0;
      // A CPU with no ticks elapsed reads 0, and each fraction is capped at 1.
      loads[i] = total == 0 ? 0.0 : std::min(1.0, double(busy) / double(total));
    }
  }
  previous_ = std::move(current);
  known_ = true;
  return loads;
}

double DieTempReader::read(const std::string& root) {
  // The search runs on the first call only. state_ is set to -1 before it, so a search that finds
  // nothing is not repeated until the reader is replaced, as qdx_set_root does.
  if (state_ == 0) {
    state_ = -1;
    const auto hwmons = listDir(joinRoot(root, "sys/class/hwmon"));
    // The first driver kind present decides; all of its sensors are used.
    for (const char* driver : {"coretemp", "k10temp", "zenpower", "cpu_thermal", "soc_thermal"}) {
      // Within one driver name, the inputs of every hwmon folder with that name are gathered, so
      // two coretemp folders are both read.
      for (const auto& dir : hwmons) {
        if (readTrimmed((dir / "name").string()).value_or("") != driver) continue;
        for (const auto& f : listDir(dir.string())) {
          const std::string file = f.filename().string();
          // Matches names such as "temp1_input": a "temp" prefix, an "_input" suffix and more than
          // ten characters in all.
          if (startsWith(file, "temp") && file.size() > 10 && file.compare(file.size() - 6, 6, "_input") == 0)
            inputs_.push_back(f.string());
        }
      }
      if (!inputs_.empty()) break;
    }
    if (inputs_.empty()) return -1;
    state_ = 1;
  }
  if (state_ < 0) return -1;
  double hottest = -1;
  for (const auto& path : inputs_) {
    const auto milli = readInt(path);
    if (!milli) continue;
    // Values are millidegrees, so 55000 is 55.0 C. Readings outside (0, 130) or unreadable ones
    // are skipped, and -1 stays when none remain.
    const double c = double(*milli) / 1000.0;
    if (c > 0 && c < 130 && c > hottest) hottest = c;
  }
  return hottest;
}

}  // namespace quarrow::glue

namespace {

// The process-wide state behind the qdx_ functions; mu guards the root and both stateful readers.
struct NativeState {
  std::mutex mu;
  std::string root = "/";
  quarrow::glue::CoreLoadSampler loads;
  quarrow::glue::DieTempReader temp;
};

// A function-local static is built on first use, so the C functions need no setup call.
NativeState& native() {
  static NativeState s;
  return s;
}

// Copies the root under the lock so that stateless readers can run afterwards without holding it.
std::string currentRoot() {
  std::lock_guard<std::mutex> lock(native().mu);
  return native().root;
}

std::atomic<bool> activityRunning{false};

}  // namespace

extern "C" {

void qdx_set_root(const char* root) {
  std::lock_guard<std::mutex> lock(native().mu);
  // A null or empty root means "/". The sampler and temperature reader are replaced so that no
  // sample or sensor list from the old root mixes with the new one.
  native().root = root && *root ? root : "/";
  native().loads = {};
  native().temp = {};
}

int qdx_thermal_state(void) { return quarrow::glue::thermalState(currentRoot()); }

int qdx_low_power(void) { return quarrow::glue::lowPower(currentRoot()); }

int qdx_power(int* percent) {
  const auto r = quarrow::glue::readPower(currentRoot());
  if (percent) *percent = r.percent;
  return r.source;
}

int64_t qdx_sysctl_int(const char* name) {
  if (!name) return -1;
  return quarrow::glue::sysctlInt(currentRoot(), name);
}

int qdx_sysctl_str(const char* name, char* buf, size_t size) {
  if (!buf || size == 0) return -1;
  auto value = name ? quarrow::glue::sysctlString(currentRoot(), name) : std::nullopt;
  if (!value) {
    buf[0] = 0;
    return -1;
  }
  std::memset(buf, 0, size);
  // The text is cut to size-1 bytes and the rest is zero-filled, so "Intel Core" in an 8-byte
  // buffer gives "Intel C" and a 0.
  std::memcpy(buf, value->data(), std::min(value->size(), size));
  buf[size - 1] = 0;
  return 0;
}

// Writes no terminating 0; the caller goes by the returned count.
int qdx_core_kinds(char* letters, int capacity) {
  if (!letters || capacity <= 0) return 0;
  const std::string kinds = quarrow::glue::coreKinds(currentRoot());
  const int n = std::min(int(kinds.size()), capacity);
  std::memcpy(letters, kinds.data(), size_t(n));
  return n;
}

int qdx_core_loads(double* loads, int capacity) {
  if (!loads || capacity <= 0) return 0;
  // The lock is held through the sample because sampling replaces the sampler's stored counts.
  std::lock_guard<std::mutex> lock(native().mu);
  const auto v = native().loads.sample(native().root);
  const int n = std::min(int(v.size()), capacity);
  std::copy(v.begin(), v.begin() + n, loads);
  return n;
}

double qdx_die_temp(void) {
  // Held under the lock because the first call searches for sensors and stores the list.
  std::lock_guard<std::mutex> lock(native().mu);
  return native().temp.read(native().root);
}

double qdx_proc_cpu_seconds(int pid) { return quarrow::glue::procCpuSeconds(currentRoot(), pid); }

// Only a flag is stored, and qdx_activity_running reads it back.
void qdx_activity(int on) { activityRunning.store(on != 0); }

int qdx_activity_running(void) { return activityRunning.load() ? 1 : 0; }
}
