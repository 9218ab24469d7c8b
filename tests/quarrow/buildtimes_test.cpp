// The miners' last data build times, in their file beside the page's storage.
#include "quarrow/buildtimes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quarrow {
namespace {

namespace fs = std::filesystem;
using Times = std::map<std::string, int64_t>;
using namespace std::chrono_literals;

// The file's contents; opened without blocking, should a FIFO stand there.
std::string slurp(const fs::path& p) {
  std::string text;
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  char buf[4096];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  if (fd >= 0) ::close(fd);
  return text;
}

// Lets a FIFO's other end go: a reader or writer blocked opening it returns.
void letFifoGo(const fs::path& fifo, int flags) {
  const int fd = ::open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

class BuildTimesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qdx-buildtimes-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(BuildTimesTest, WrittenThenReadBackInAFolderMadeForThem) {
  const std::string path = (root_ / "data" / "quarrow" / "build-times.json").string();
  EXPECT_TRUE(readBuildTimes(path).empty());
  std::string error;
  ASSERT_TRUE(writeBuildTimes(path, {{"cpu", 36000}, {"gpu", 393363}}, &error)) << error;
  EXPECT_EQ(readBuildTimes(path), (std::map<std::string, int64_t>{{"cpu", 36000}, {"gpu", 393363}}));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"cpu\":36000,\"gpu\":393363}\n");
  EXPECT_FALSE(fs::exists(path + ".new"));
  // A folder in the way: refused with the reason, the file untouched.
  fs::create_directories(root_ / "blocked" / "build-times.json");
  EXPECT_FALSE(writeBuildTimes((root_ / "blocked" / "build-times.json").string(), {{"cpu", 1}}, &error));
  EXPECT_EQ(error, "rename: Is a directory");
}

TEST_F(BuildTimesTest, WhatIsNotATimeIsLeftOut) {
  const struct {
    const char* text;
    std::map<std::string, int64_t> times;
  } cases[] = {
      {"{\"cpu\":1520}", {{"cpu", 1520}}},
      {"{\"cpu\":0,\"gpu\":-5}", {}},
      {"{\"cpu\":1.5,\"gpu\":\"9\"}", {}},
      {"{\"cpu\":7,\"other\":8}", {{"cpu", 7}}},
      {"[1,2]", {}},
      {"not json", {}},
      {"", {}},
  };
  const std::string path = (root_ / "times.json").string();
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_EQ(readBuildTimes(path), c.times) << c.text;
  }
}

// Only a regular file of at most 64 KB is read, without blocking and without
// following a link; anything else gives no times and one reason, and a
// missing file none.
TEST_F(BuildTimesTest, OnlyASmallRegularFileIsTaken) {
  const fs::path path = root_ / "build-times.json";
  const fs::path good = root_ / "good.json";
  std::ofstream(good) << R"({"cpu":36000,"gpu":393363})";
  auto text = [&](const std::string& t) { return [&path, t] { std::ofstream(path, std::ios::binary) << t; }; };
  const std::string padded = std::string(R"({"cpu":7})") + std::string(build_times::kMaxBytes - 9, ' ');
  const struct {
    const char* name;
    std::function<void()> make;
    Times times;
    std::string why;
  } cases[] = {
      {"missing", [] {}, {}, ""},
      {"good", text(R"({"cpu":36000,"gpu":393363})"), {{"cpu", 36000}, {"gpu", 393363}}, ""},
      {"the bounds, a day and 1 ms", text(R"({"cpu":86400000,"gpu":1})"), {{"cpu", 86400000}, {"gpu", 1}}, ""},
      {"64 KB exactly", text(padded), {{"cpu", 7}}, ""},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, {}, "not a regular file (a FIFO): ignored"},
      {"symlink", [&] { fs::create_symlink(good, path); }, {}, "a symbolic link, not followed: ignored"},
      {"directory", [&] { fs::create_directory(path); }, {}, "not a regular file (a directory): ignored"},
      {"a byte past 64 KB", text(padded + " "), {}, "larger than 65536 bytes: ignored"},
      {"1 MB of [", text(std::string(1 << 20, '[')), {}, "larger than 65536 bytes: ignored"},
      {"64 KB of [", text(std::string(build_times::kMaxBytes, '[')), {}, "not a JSON object: ignored"},
      {"bad JSON", text("{\"cpu\":36000"), {}, "not a JSON object: ignored"},
      {"empty", text(""), {}, "not a JSON object: ignored"},
      {"out of range", text(R"({"cpu":9223372036854775807,"gpu":86400001})"), {},
       "not a time in ms from 1 to 86400000: cpu 9223372036854775807, gpu 86400001 ignored"},
      {"one out of range", text(R"({"cpu":18446744073709551615,"gpu":393363,"other":-1})"), {{"gpu", 393363}},
       "not a time in ms from 1 to 86400000: cpu 18446744073709551615 ignored"},
  };
  for (const auto& c : cases) {
    fs::remove_all(path);
    c.make();
    // On a thread of its own, so that a read that blocks fails the case.
    auto read = std::async(std::launch::async, [&path] {
      std::string why;
      auto times = readBuildTimes(path.string(), &why);
      return std::make_pair(times, why);
    });
    const bool prompt = read.wait_for(3s) == std::future_status::ready;
    if (!prompt) letFifoGo(path, O_WRONLY);
    const auto [times, why] = read.get();
    EXPECT_TRUE(prompt) << c.name << ": the read blocked";
    EXPECT_EQ(times, c.times) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  EXPECT_EQ(slurp(good), R"({"cpu":36000,"gpu":393363})");
}

// Whatever stands at the temporary file's old name, a link or a FIFO, is
// neither opened nor followed: the file is written beside it, as a regular
// file of its own (mode 0600) with only the times that are times.
TEST_F(BuildTimesTest, WriteOpensNothingThatStandsInItsWay) {
  const fs::path dir = root_ / "data";
  const fs::path path = dir / "build-times.json";
  const fs::path temp = dir / "build-times.json.new";
  const fs::path target = root_ / "target.txt";
  ::signal(SIGPIPE, SIG_IGN);  // a FIFO let go while written to
  for (const char* kind : {"symlink", "FIFO"}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(target, std::ios::trunc) << "keep";
    if (std::string(kind) == "symlink") fs::create_symlink(target, temp);
    else ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    auto write = std::async(std::launch::async, [&path] {
      std::string error;
      const bool ok = writeBuildTimes(path.string(), {{"cpu", 36000}, {"gpu", INT64_MAX}}, &error);
      return ok ? std::string() : error;
    });
    const bool prompt = write.wait_for(3s) == std::future_status::ready;
    if (!prompt) letFifoGo(temp, O_RDONLY);
    const std::string error = write.get();
    EXPECT_TRUE(prompt) << kind << ": the write blocked";
    EXPECT_EQ(error, "") << kind;
    EXPECT_EQ(slurp(target), "keep") << kind;
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << kind;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << kind;
    EXPECT_EQ(slurp(path), "{\"cpu\":36000}\n") << kind;
    EXPECT_EQ(::lstat(temp.c_str(), &st), 0) << kind;
    EXPECT_TRUE(std::string(kind) == "symlink" ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode)) << kind;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() == path || e.path() == temp ? 1 : 100;
    EXPECT_EQ(entries, 2u) << kind << ": no temporary file is left";
  }
}

// A gate that a test opens; it opens by itself after a few seconds, so that
// nothing waits on it for ever.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 3s, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Milliseconds that fn took.
template <class Fn>
int64_t took(Fn fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// A write that hangs delays the file alone: the times handed over meanwhile
// return at once, the newest replaces those not written yet, and the writer
// goes away without waiting for it.
TEST_F(BuildTimesTest, WriterNeverWaitsOnTheDiskAndWritesTheLatest) {
  struct Disk {
    Gate gate;
    std::atomic<int> begun{0};
    std::mutex mu;
    std::vector<Times> written;
  };
  auto disk = std::make_shared<Disk>();
  auto hangingWrite = [disk](const std::string&, const Times& times, std::string*) {
    ++disk->begun;
    disk->gate.wait();
    std::lock_guard<std::mutex> lock(disk->mu);
    disk->written.push_back(times);
    return true;
  };
  {
    BuildTimesWriter writer("unused", nullptr, hangingWrite);
    int64_t ms = took([&] { writer.save({{"cpu", 1}}); });
    for (int i = 0; i < 500 && !disk->begun; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(disk->begun, 1) << "the first write has begun, and hangs";
    ms += took([&] {
      writer.save({{"cpu", 2}});
      writer.save({{"cpu", 3}});
    });
    EXPECT_LT(ms, 1000) << "handing over waited on the disk";
    EXPECT_FALSE(writer.waitIdle(100ms));
    disk->gate.open();
    EXPECT_TRUE(writer.waitIdle(5s));
    std::lock_guard<std::mutex> lock(disk->mu);
    EXPECT_EQ(disk->written, (std::vector<Times>{{{"cpu", 1}}, {{"cpu", 3}}}));
  }
  // A writer whose write hangs goes at once; what it was given is still written.
  auto stuck = std::make_shared<Disk>();
  const int64_t ms = took([&] {
    BuildTimesWriter writer("unused", nullptr, [stuck](const std::string&, const Times& times, std::string*) {
      stuck->gate.wait();
      std::lock_guard<std::mutex> lock(stuck->mu);
      stuck->written.push_back(times);
      return true;
    });
    writer.save({{"gpu", 5}});
  });
  EXPECT_LT(ms, 1000) << "the writer waited for a write that hangs";
  stuck->gate.open();
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(stuck->mu);
      if (!stuck->written.empty()) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard<std::mutex> lock(stuck->mu);
  EXPECT_EQ(stuck->written, (std::vector<Times>{{{"gpu", 5}}}));
}

// A failure is reported once, with the file's name, until a write succeeds.
TEST_F(BuildTimesTest, WriterReportsAFailureOnce) {
  const fs::path path = root_ / "build-times.json";
  fs::create_directories(path);  // a folder in the way
  std::mutex mu;
  std::vector<std::string> lines;
  BuildTimesWriter writer(path.string(), [&](const std::string& m) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(m);
  });
  for (int64_t ms : {1, 2, 3}) {
    writer.save({{"cpu", ms}});
    ASSERT_TRUE(writer.waitIdle(5s));
  }
  fs::remove(path);
  writer.save({{"cpu", 4}});
  ASSERT_TRUE(writer.waitIdle(5s));
  EXPECT_EQ(slurp(path), "{\"cpu\":4}\n");
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(lines, (std::vector<std::string>{path.string() + ": rename: Is a directory"}));
}

TEST_F(BuildTimesTest, PathFollowsTheDataFolder) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string savedData = data ? data : "";
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("XDG_DATA_HOME", "/d", 1);
  ::setenv("HOME", "/h", 1);
  EXPECT_EQ(buildTimesPath(), "/d/quarrow/build-times.json");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(buildTimesPath(), "/h/.local/share/quarrow/build-times.json");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(buildTimesPath(), "");
  if (data) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace quarrow
