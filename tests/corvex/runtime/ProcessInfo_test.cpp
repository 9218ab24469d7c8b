#include "corvex/runtime/EnvExpander.h"
#include "corvex/runtime/ProcessArguments.h"
#include "corvex/runtime/ProcessInfo.h"
#include "corvex/runtime/Version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace corvex;

namespace {

// Owns the argument strings so argv stays valid for the test's duration.
struct Argv
{
    explicit Argv(std::vector<std::string> args) : strings(std::move(args))
    {
        for (auto &s : strings) {
            pointers.push_back(&s[0]);
        }
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char **argv() { return pointers.data(); }

    std::vector<std::string> strings;
    std::vector<char *> pointers;
};

std::vector<std::string> entries(const ProcessArguments &args)
{
    std::vector<std::string> out;
    for (const auto &s : args.data()) {
        out.emplace_back(s.data(), s.size());
    }
    return out;
}

// Restores the working directory and the environment variables a test changes.
class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
        m_cwd = buf;
    }
    void TearDown() override { ASSERT_EQ(chdir(m_cwd.c_str()), 0); }

    std::string m_cwd;
};

} // namespace

TEST(ProcessArguments, SplitsLongOptionsWithEqualsSign)
{
    struct Case { std::vector<std::string> argv; std::vector<std::string> entries; };
    const Case cases[] = {
        { { "prog", "--a=b" }, { "prog", "--a", "b" } },                    // 5 characters: split
        { { "prog", "--=b" }, { "prog", "--=b" } },                         // 4 characters: kept
        { { "prog", "--url=host:1=2" }, { "prog", "--url", "host:1=2" } },  // split at the first '='
        { { "prog", "-o=host" }, { "prog", "-o=host" } },                   // one hyphen: kept
        { { "prog", "--data-dir=" }, { "prog", "--data-dir", "" } },
    };
    for (const auto &c : cases) {
        Argv a(c.argv);
        ProcessArguments args(a.argc(), a.argv());
        EXPECT_EQ(entries(args), c.entries) << c.argv.back();
    }
}

TEST(ProcessArguments, HasAndValue)
{
    Argv a({ "--x", "-d", "/one", "--data-dir=/two", "--last" });
    ProcessArguments args(a.argc(), a.argv());

    EXPECT_FALSE(args.has("--x"));              // entry 0 is the program path
    EXPECT_TRUE(args.has("--last"));
    EXPECT_FALSE(args.has("--las"));
    EXPECT_STREQ(args.value("--data-dir", "-d"), "/one");   // first match of either name
    EXPECT_STREQ(args.value("--data-dir"), "/two");
    EXPECT_EQ(args.value("--last"), nullptr);               // match is the last entry
    EXPECT_EQ(args.value("--nope"), nullptr);

    Argv two({ "prog", "-d" });
    ProcessArguments shortArgs(two.argc(), two.argv());
    EXPECT_EQ(shortArgs.value("-d"), nullptr);

    Argv none({ "prog" });
    ProcessArguments noArgs(none.argc(), none.argv());
    EXPECT_FALSE(noArgs.has("prog"));
}

TEST_F(ProcessTest, DataDirChangesIntoTheDirectory)
{
    char tmpl[] = "/tmp/corvex-datadir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;

    Argv a({ "prog", "--data-dir=" + dir + "/" });
    ProcessInfo info(a.argc(), a.argv());

    EXPECT_STREQ(ProcessInfo::dataDir().data(), dir.c_str());
    EXPECT_STREQ(ProcessInfo::location(ProcessInfo::DataDir).data(), dir.c_str());
    EXPECT_STREQ(ProcessInfo::location(ProcessInfo::DataDir, "config.json").data(), (dir + "/config.json").c_str());
    EXPECT_STREQ(ProcessInfo::location(ProcessInfo::WorkDir).data(), dir.c_str());

    // A missing directory and "/" change nothing.
    ASSERT_EQ(chdir("/tmp"), 0);
    for (const char *arg : { "--data-dir=/", "--data-dir=/nonexistent/corvex" }) {
        Argv b({ "prog", arg });
        ProcessInfo other(b.argc(), b.argv());
        EXPECT_STREQ(ProcessInfo::location(ProcessInfo::WorkDir).data(), "/tmp") << arg;
        EXPECT_STREQ(ProcessInfo::dataDir().data(), dir.c_str()) << arg;
    }
    rmdir(dir.c_str());
}

TEST(ProcessInfo, Locations)
{
    const String exe = ProcessInfo::exePath();
    ASSERT_FALSE(exe.isEmpty());
    const std::string exeDir(ProcessInfo::location(ProcessInfo::ExeDir).data());
    EXPECT_EQ(std::string(exe.data()).rfind('/'), exeDir.size());
    EXPECT_EQ(std::string(exe.data()).substr(0, exeDir.size()), exeDir);
    EXPECT_EQ(ProcessInfo::location(static_cast<ProcessInfo::Location>(7)).size(), 0u);

    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_STREQ(ProcessInfo::location(ProcessInfo::HomeDir, ".corvex.json").data(), "/home/someone/.corvex.json");
    setenv("HOME", "", 1);   // no home directory: no path at all
    EXPECT_TRUE(ProcessInfo::location(ProcessInfo::HomeDir, ".corvex.json").isEmpty());
    setenv("HOME", home.c_str(), 1);

    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_STREQ(ProcessInfo::location(ProcessInfo::TempDir).data(), "/var/tmp");
    unsetenv("TMPDIR");
}

TEST(EnvExpander, Placeholders)
{
    setenv("CORVEX_TEST_A", "alpha", 1);
    setenv("CORVEX_TEST_EMPTY", "", 1);
    setenv("CORVEX_VERSION", "9.9.9", 1);   // must not override the built-in value
    unsetenv("CORVEX_TEST_NOPE");

    const std::string home = ProcessInfo::location(ProcessInfo::HomeDir).data();
    struct Case { const char *in; std::string out; };
    const Case cases[] = {
        { "${CORVEX_HOME_DIR}/x.log", home + "/x.log" },
        { "${CORVEX_TEST_NOPE}", "${CORVEX_TEST_NOPE}" },
        { "a${CORVEX_TEST_EMPTY}b", "a${CORVEX_TEST_EMPTY}b" },
        { "${CORVEX_VERSION}", CORVEX_APP_VERSION },
        { "${CORVEX_KIND}", "miner" },
        { "$ {CORVEX_TEST_A}", "$ {CORVEX_TEST_A}" },
        { "x${}y${CORVEX_TEST_A}", "x${}yalpha" },
        { "${CORVEX_TEST_A}${CORVEX_TEST_A}", "alphaalpha" },
        { "${A", "${A" },
        { "${}", "${}" },
        { "${CORVEX_TEST_A}-${CORVEX_TEST_NOPE}-${CORVEX_TEST_A}", "alpha-${CORVEX_TEST_NOPE}-alpha" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::string(EnvExpander::expand(c.in).data()), c.out) << c.in;
    }
    EXPECT_TRUE(EnvExpander::expand(nullptr).isEmpty());
    EXPECT_TRUE(EnvExpander::lookup("CORVEX_TEST_NOPE").isEmpty());
    EXPECT_STREQ(EnvExpander::lookup("CORVEX_TEST_A").data(), "alpha");
    EXPECT_STREQ(EnvExpander::lookup("CORVEX_EXE").data(), ProcessInfo::exePath().data());
    EXPECT_FALSE(EnvExpander::hostName().isEmpty());
}
