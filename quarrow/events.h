// Event records published to the page and their JSON form.
//
// Every message is one JSON object whose first member "t" names its type;
// members follow in a fixed order, optional ones are left out when 0 or empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarrow {

// "health": power source, battery, thermal state, low-power mode.
struct Health {
  std::string power = "unknown";    // "ac", "battery" or "unknown"
  int battery = -1;                 // percent, -1 unknown or absent
  std::string thermal = "unknown";  // "nominal", "fair", "serious", "critical", "unknown"
  bool lowPower = false;
  bool operator==(const Health& o) const {
    return power == o.power && battery == o.battery && thermal == o.thermal && lowPower == o.lowPower;
  }
  bool operator!=(const Health& o) const { return !(*this == o); }
};

// "state": the Rig's published mining state.
struct State {
  bool mining = false;
  std::string paused;                // "", "battery" or "thermal"
  std::vector<std::string> running;  // sources of live children, sorted
  int64_t since = 0;                 // ms since 1970, 0 when not mining
  std::string miner;                 // "CPU", "GPU", "BOTH" or empty
  int64_t threads = 0;
  std::string error;
};

// "log": one cleaned output line of a child, or a controller line ("app").
struct LogEvent {
  std::string src;
  std::string line;
};

// "reset": a fresh start emptied the log backlog.
struct ResetEvent {};

// "metrics": per-core load, total busy, miners' share, die temperature.
struct Metrics {
  std::vector<double> cores;
  double busy = 0;
  double miner = 0;
  double temp = -1;
};

// "hashrate": rates in hashes per second.
struct HashrateEvent {
  std::string src;
  double now = 0, avg60 = 0, avg15m = 0, max = 0;
};

// "share": one pool answer with the running totals.
struct ShareEvent {
  std::string src;
  bool ok = false;
  int64_t accepted = 0, rejected = 0;
  int64_t diff = 0;    // omitted when 0
  int64_t ms = 0;      // omitted when 0
  std::string reason;  // omitted when empty
};

// "ready": hashing threads started.
struct ReadyEvent {
  std::string src;
  int64_t threads = 0;
};

// "net": pool connection online or offline.
struct NetEvent {
  std::string src;
  std::string status;  // "online" or "offline"
  std::string detail;  // omitted when empty
};

using Event = std::variant<Health, State, LogEvent, ResetEvent, Metrics, HashrateEvent, ShareEvent, ReadyEvent, NetEvent>;

// The JSON text of an event; none when it cannot be written (a number that is
// not finite).
std::optional<std::string> toJson(const Event& e);

}  // namespace quarrow
