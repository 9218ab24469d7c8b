// How long the last build of each miner's data (the RandomX dataset, the
// DAG) took on this computer, kept in a small file beside the page's own
// settings, so that every page, and the next run of the application, can say
// it. The file is JSON: {"cpu": ms, "gpu": ms}.
//
// The file is outside input and the disk may be slow or stalled. It is read
// once, at start, only when it is a regular file of at most kMaxBytes, opened
// without blocking and without following a link; a time counts from 1 ms to a
// day. It is written by a BuildTimesWriter on a thread of its own: whoever
// hands it the times (the hub, under its lock) never waits on the disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quarrow {

namespace build_times {
inline constexpr size_t kMaxBytes = 64 * 1024;
inline constexpr int64_t kMaxMs = 24 * 60 * 60 * 1000;
// True for a time the file keeps: 1 ms to a day.
inline bool isTime(int64_t ms) { return ms > 0 && ms <= kMaxMs; }
}  // namespace build_times

// The file: "quarrow/build-times.json" in $XDG_DATA_HOME, else in
// $HOME/.local/share, where the web view keeps the page's storage; "" when
// neither is set.
std::string buildTimesPath();

// The times in the file. Never blocks on what stands at path (a FIFO, a
// device) and reads at most kMaxBytes + 1 bytes. A missing file gives none,
// with why empty. A file that is not taken gives none, and why says why: a
// symbolic link (not followed), not a regular file, larger than kMaxBytes,
// unreadable, not a JSON object. Values of "cpu" and "gpu" that are not
// times (isTime) are left out and why names them; other members are left out
// silently. Any thread.
std::map<std::string, int64_t> readBuildTimes(const std::string& path, std::string* why = nullptr);

// Writes the times that are times (isTime): a new file "<path>.XXXXXX" made
// exclusively in path's folder (mode 0600; nothing that stands there, a link
// included, is opened), written, flushed to disk, then renamed over path, so
// a reader sees the old file or the new. The folder is made when missing.
// Blocks as long as the disk does: call it on a BuildTimesWriter's thread,
// never under a lock that a stream waits on. False with the step that failed
// and errno's words in error ("rename: Is a directory"); then path is
// untouched and the new file gone.
bool writeBuildTimes(const std::string& path, const std::map<std::string, int64_t>& times, std::string* error);

// Writes the times handed to it on a thread of its own: a hand-over that has
// not been written yet is replaced by a newer one, so a slow or blocked write
// delays the file alone and at most one set of times waits. The thread is
// detached and owns what it uses, so neither the destructor nor the end of
// the process waits for a write that hangs (the application ends with
// _Exit; a write cut short leaves the old file whole, and at worst a stray
// "<path>.XXXXXX" beside it).
class BuildTimesWriter {
 public:
  using WriteFn =
      std::function<bool(const std::string& path, const std::map<std::string, int64_t>& times, std::string* error)>;
  // Called on the writer's thread with the reason of a failed write ("path:
  // reason"); a failure like the last one reported is not reported again
  // until a write succeeds.
  using ReportFn = std::function<void(const std::string& message)>;

  // Starts the thread; write is writeBuildTimes but for tests. When no thread
  // can be started, report is told at once and nothing is ever written.
  BuildTimesWriter(std::string path, ReportFn report, WriteFn write = writeBuildTimes);
  // Returns at once: what was handed over is still written, then the thread
  // ends; a write that hangs keeps only the thread.
  ~BuildTimesWriter();
  BuildTimesWriter(const BuildTimesWriter&) = delete;
  BuildTimesWriter& operator=(const BuildTimesWriter&) = delete;

  // Hands over the latest times; takes a short lock, never waits on the disk.
  // Any thread (the hub calls it under its own lock).
  void save(std::map<std::string, int64_t> times);
  // Waits up to timeout until everything handed over has been written or has
  // failed; true when so. For tests, and for a caller that may wait.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  struct Shared;  // the thread's: the times waiting, the functions
  static void run(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quarrow
