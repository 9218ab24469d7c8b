// The miners' last data build times, in their file beside the page's storage.
#include "quarrow/buildtimes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quarrow {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(error, "Is a directory");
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
