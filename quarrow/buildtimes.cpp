/*
 * Keeps the CPU and GPU build times, in milliseconds, in a small JSON file under the user's data
 * folder. readBuildTimes reads it without blocking or following links, keeps only the "cpu" and
 * "gpu" entries that pass build_times::isTime, and says why it ignored the rest. writeBuildTimes
 * writes a new temporary file, syncs it and renames it over the old one. BuildTimesWriter runs its
 * write function on a detached thread: save hands over the newest map, and the thread shares its
 * state through a shared_ptr, so that state outlives the writer object.
 */
#include "quarrow/buildtimes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

namespace quarrow {

// A relative XDG_DATA_HOME falls through to HOME; when neither is absolute the path is empty, and
// writeBuildTimes then fails with ENOENT.
std::string buildTimesPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/quarrow/build-times.json";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/quarrow/build-times.json";
  return {};
}

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

const std::string kTooLarge = "larger than " + std::to_string(build_times::kMaxBytes) + " bytes";

// The text of the file at path, at most kMaxBytes; none when it is missing
// or not taken, with the reason in problem for the latter.
std::optional<std::string> readSmallFile(const std::string& path, std::string& problem) {
  // O_NONBLOCK stops a FIFO at the path from blocking the open; O_NOFOLLOW turns a symbolic link
  // into ELOOP. ENOENT leaves problem empty, so a missing file is not reported.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) problem = "a symbolic link, not followed";
    else if (errno != ENOENT) problem = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = std::string("not a regular file (") + kindOf(st.st_mode) + ")";
  } else if (st.st_size > off_t(build_times::kMaxBytes)) {
    problem = kTooLarge;
  } else {
    // One byte more than allowed tells a file that grew since.
    text.resize(build_times::kMaxBytes + 1);
    size_t got = 0;
    // The read fills the buffer or stops at end of file. Example: with kMaxBytes 100 and a file
    // that grew to 150 bytes after fstat, got reaches 101 and the check below refuses it.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = std::strerror(errno);
      if (n <= 0) break;
      got += size_t(n);
    }
    text.resize(got);
    if (problem.empty() && got > build_times::kMaxBytes) problem = kTooLarge;
  }
  ::close(fd);
  // Any problem, including a read error part-way through, discards the partial text.
  if (!problem.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::map<std::string, int64_t> readBuildTimes(const std::string& path, std::string* why) {
  std::map<std::string, int64_t> out;
  if (why) why->clear();
  std::string problem;
  const auto text = readSmallFile(path, problem);
  if (!text && problem.empty()) return out;  // missing
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // one check covers both cases.
  const auto j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (text && !j.is_object()) problem = "not a JSON object";
  if (!problem.empty()) {
    if (why) *why = problem + ": ignored";
    return out;
  }
  std::string bad;
  for (const char* src : {"cpu", "gpu"}) {
    auto it = j.find(src);
    if (it == j.end()) continue;
    // Negative and floating-point values are refused because they are not unsigned, and the kMaxMs
    // bound is checked before the value is read as int64_t.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(build_times::kMaxMs) &&
        build_times::isTime(it->get<int64_t>())) {
      out[src] = it->get<int64_t>();
      continue;
    }
    std::string value = it->dump();
    // A bad value is shown as its JSON, cut to 40 characters plus "...".
    if (value.size() > 40) value = value.substr(0, 40) + "...";
    bad += (bad.empty() ? "" : ", ") + std::string(src) + " " + value;
  }
  // Good entries are kept even when others are bad.
  if (!bad.empty() && why)
    *why = "not a time in ms from 1 to " + std::to_string(build_times::kMaxMs) + ": " + bad + " ignored";
  return out;
}

namespace {

// Makes every folder of path's parent; false when one cannot be made.
bool makeParents(const std::string& path) {
  // The search starts at index 1, so the leading slash gives no empty name. For "/a/b/f.json" it
  // makes "/a" and then "/a/b", but not the file itself.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool writeBuildTimes(const std::string& path, const std::map<std::string, int64_t>& times, std::string* error) {
  // fail reads errno, so every path that calls it leaves errno set.
  auto fail = [&](const char* step) {
    if (error) *error = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  if (path.empty()) {
    errno = ENOENT;
    return fail("no file");
  }
  if (!makeParents(path)) return fail("mkdir");
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [src, ms] : times)
    if (build_times::isTime(ms)) j[src] = ms;
  const std::string text = j.dump() + "\n";
  // Made anew (O_CREAT | O_EXCL, mode 0600): nothing that stands there is opened.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return fail("create");
  // errno is saved across close and unlink, so the message names the step that failed.
  auto abandon = [&](const char* step) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    errno = e;
    return fail(step);
  };
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("write");
    done += size_t(n);
  }
  // The data reaches disk before rename swaps the file in, so a reader sees either the old file or
  // the new one whole.
  if (::fsync(fd) != 0) return abandon("fsync");
  const int closed = ::close(fd);
  // fd is cleared first, so abandon does not close it a second time.
  fd = -1;
  if (closed != 0) return abandon("close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename");
  return true;
}

struct BuildTimesWriter::Shared {
  std::string path;
  ReportFn report;
  WriteFn write;
  bool running = false;  // set by the constructor
  std::mutex mu;
  std::condition_variable cv;  // a hand-over, the end, a write done
  std::optional<std::map<std::string, int64_t>> waiting;
  bool writing = false;
  bool closed = false;
  std::string lastError;  // the writer thread's own
};

BuildTimesWriter::BuildTimesWriter(std::string path, ReportFn report, WriteFn write)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->report = std::move(report);
  shared_->write = std::move(write);
  try {
    // running becomes true only once the thread exists; without a thread, save drops every map.
    std::thread([shared = shared_] { run(shared); }).detach();
    shared_->running = true;
  } catch (const std::system_error& e) {
    if (shared_->report) shared_->report(shared_->path + ": no thread to write it: " + e.what());
  }
}

BuildTimesWriter::~BuildTimesWriter() {
  // The thread is not joined: it still writes a waiting map, and it ends once closed is set and
  // nothing waits.
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->closed = true;
  shared_->cv.notify_all();
}

void BuildTimesWriter::save(std::map<std::string, int64_t> times) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  if (!shared_->running) return;
  // A newer map replaces one not yet taken, so only the latest is written.
  shared_->waiting = std::move(times);
  shared_->cv.notify_all();
}

bool BuildTimesWriter::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(shared_->mu);
  // False when a write is still waiting or running at the timeout.
  return shared_->cv.wait_for(lock, timeout, [this] { return !shared_->waiting && !shared_->writing; });
}

void BuildTimesWriter::run(const std::shared_ptr<Shared>& s) {
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->waiting || s->closed; });
    if (!s->waiting) return;
    const auto times = std::move(*s->waiting);
    s->waiting.reset();
    s->writing = true;
    // The lock is released during the write, so save and waitIdle do not wait on the disk.
    lock.unlock();
    std::string error;
    if (s->write(s->path, times, &error)) {
      s->lastError.clear();
    } else if (error != s->lastError) {
      s->lastError = error;
      if (s->report) s->report(s->path + ": " + error);
    }
    lock.lock();
    s->writing = false;
    s->cv.notify_all();
  }
}

}  // namespace quarrow
