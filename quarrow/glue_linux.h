// Native readings of the computer on Linux, from /sys and /proc.
//
// The qdx_ functions are the plain C-callable layer the controller uses
// (power, thermal state, low-power mode, core kinds, per-core load, die
// temperature, process CPU time, system values by name, the mining
// activity). They read below a process-wide root folder, "/" by default;
// qdx_set_root points them at a fixture tree. The glue namespace offers the
// same readers with an explicit root and no shared state, for tests, and
// the readers of other processes' state that the window uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {

// Points every qdx_ reader at root ("/" for the real system) and forgets the
// previous load sample and the die-temperature search.
void qdx_set_root(const char* root);

// Thermal state: 0 nominal, 1 fair, 2 serious, 3 critical, -1 unknown (no
// readable thermal zone). From the trip points of /sys/class/thermal: an
// active trip reached is fair, a passive one serious, hot or critical critical.
int qdx_thermal_state(void);

// 1 when the platform profile is "low-power", else 0.
int qdx_low_power(void);

// Power source: 0 mains, 1 battery, 2 UPS, -1 unknown (no power-supply
// information). *percent gets the first system battery's charge, rounded,
// or -1 when there is none or it cannot be read.
int qdx_power(int* percent);

// A system value by name ("hw.logicalcpu", "hw.memsize",
// "hw.perflevel0.logicalcpu", "hw.perflevel1.logicalcpu",
// "machdep.cpu.brand_string"); -1 when unknown or unreadable.
int64_t qdx_sysctl_int(const char* name);
// Text value into buf; on success the buffer's last byte is 0 and 0 is
// returned; on failure the first byte is 0 and -1 is returned.
int qdx_sysctl_str(const char* name, char* buf, size_t size);

// One letter per logical CPU, at most capacity: "P", "E" or "?". Returns the
// count (0 when the CPU count is unknown).
int qdx_core_kinds(char* letters, int capacity);

// Per-CPU busy fraction since the previous call; the first call (or one after
// the CPU count changed) writes zeros. Returns the count, 0 on failure.
int qdx_core_loads(double* loads, int capacity);

// Hottest die temperature in degrees C from the CPU's hwmon sensors; -1 when
// no sensor exists (searched once, never again) or no value lies in (0, 130).
double qdx_die_temp(void);

// User plus system CPU time of a process in seconds; -1 when unreadable.
double qdx_proc_cpu_seconds(int pid);

// Mining activity on or off. Linux has no idle-sleep hint to give that still
// allows idle sleep, so this only tracks whether one is running.
void qdx_activity(int on);
int qdx_activity_running(void);
}

namespace quarrow::glue {

struct PowerReading {
  int source = -1;   // 0 mains, 1 battery, 2 UPS, -1 unknown
  int percent = -1;  // -1 when no system battery
};

PowerReading readPower(const std::string& root);
int thermalState(const std::string& root);
int lowPower(const std::string& root);
// Logical CPUs online; 0 when unknown.
int logicalCpus(const std::string& root);
std::string coreKinds(const std::string& root);
int64_t sysctlInt(const std::string& root, const std::string& name);
std::optional<std::string> sysctlString(const std::string& root, const std::string& name);
double procCpuSeconds(const std::string& root, int pid);

// A process as proc/<pid>/stat shows it.
struct ProcessStat {
  int pid = 0;
  int parent = 0;
  char state = 0;      // R, S, D, Z, X, ...
  uint64_t start = 0;  // clock ticks after boot: with pid, names one process
};
// The stat of pid; none when it cannot be read or parsed.
std::optional<ProcessStat> processStat(const std::string& root, int pid);
// The live children (state neither Z nor X) of parent that run program: the
// file name of the first word of their command line. In pid order; none when
// proc cannot be listed. A process that goes while it is read is left out.
std::optional<std::vector<ProcessStat>> childProcesses(const std::string& root, int parent,
                                                       const std::string& program);
// True when the process that started as (pid, start) has ended: its entry is
// gone, another process has the pid, or its state is Z or X. A process's
// first thread is Z (a zombie) at once when a fatal signal kills it, even
// while its other threads still wind down; a live process can look so only
// when its first thread alone has exited, which the programs watched here
// never do. False when the stat cannot be read for any other reason.
bool processEnded(const std::string& root, int pid, uint64_t start);

// Busy fractions between two readings of the per-CPU tick counters.
class CoreLoadSampler {
 public:
  std::vector<double> sample(const std::string& root);

 private:
  struct Ticks {
    uint64_t busy = 0, total = 0;
  };
  std::vector<Ticks> previous_;
  bool known_ = false;
};

// Die temperature from the first hwmon driver kind that exists.
class DieTempReader {
 public:
  double read(const std::string& root);

 private:
  int state_ = 0;  // 0 not yet searched, 1 sensors found, -1 none
  std::vector<std::string> inputs_;
};

}  // namespace quarrow::glue
