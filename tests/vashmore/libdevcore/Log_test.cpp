/*
 * Checks the log line layout under the global switches for colour, syslog and stdout, the escape
 * stripper, and the locale fallback. The fixture resets the switches around each test, and
 * logOnThread writes one line from a freshly named thread while capturing stdout.
 */
#include "vashmore/libdevcore/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace dev;

namespace
{
// The switches are process globals, so they are reset both before and after each test to keep one
// test's settings out of the next.
struct LogSwitches : ::testing::Test
{
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        g_logNoColor = false;
        g_logSyslog = false;
        g_logStdout = false;
    }
};

// The thread is joined before the capture is read, so the line is complete.
std::string logOnThread(const std::string& threadName, const std::string& message)
{
    testing::internal::CaptureStdout();
    std::thread([&] {
        setThreadName(threadName);
        NoteLog() << message;
    }).join();
    return testing::internal::GetCapturedStdout();
}

TEST_F(LogSwitches, PlainPrefixOnStdout)
{
    g_logNoColor = true;
    g_logStdout = true;
    testing::internal::CaptureStderr();
    std::string line = logOnThread("cl-0", "Got \x1b[97minterrupt\x1b[0m ...");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The escapes inside the message are stripped under no-colour; the name is padded to eight
    // characters plus a space.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"( i \d\d:\d\d:\d\d cl-0     Got interrupt \.\.\.\n)"))) << line;

    // Unnamed threads (and the main thread with its inherited name) show ten blanks.
    testing::internal::CaptureStdout();
    LogOutputStream<MiningChannel>() << "Not connected";
    line = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"( m \d\d:\d\d:\d\d {10}Not connected\n)"))) << line;

    line = logOnThread("longthreadname", "x");
    // A name longer than the padding is kept whole and followed by one space.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"( i \d\d:\d\d:\d\d longthreadname x\n)"))) << line;
}

TEST_F(LogSwitches, ColouredLineKeepsEscapes)
{
    g_logStdout = true;
    std::string line = logOnThread("main", "hi");
    EXPECT_TRUE(std::regex_match(
        line, std::regex("\x1b\\[94m i \x1b\\[35m\\d\\d:\\d\\d:\\d\\d \x1b\\[94mmain     \x1b\\[0mhi\n")))
        << line;
}

TEST_F(LogSwitches, SyslogDropsMarkAndTime)
{
    g_logStdout = true;
    g_logSyslog = true;
    g_logNoColor = true;
    // Syslog mode drops the leading mark and time, leaving only name and message.
    EXPECT_EQ(logOnThread("main", "Terminated!"), "main     Terminated!\n");
}

TEST_F(LogSwitches, StandardErrorByDefault)
{
    g_logNoColor = true;
    testing::internal::CaptureStderr();
    std::string out = logOnThread("w", "to stderr");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("w        to stderr\n"), std::string::npos) << err;
}

TEST(StripEscapes, DropsUpToTheNextM)
{
    EXPECT_EQ(stripEscapes("\x1b[32m m"), " m");
    EXPECT_EQ(stripEscapes("\x1b[91m**Rejected\x1b[0m 12"), "**Rejected 12");
    // With no terminating m, everything from the escape character to the end is dropped.
    EXPECT_EQ(stripEscapes("ok \x1b[1;2;3 rest without the letter"), "ok ");
}

TEST(LogLocale, UninstalledLocaleFallsBackToClassic)
{
    // The child sets an uninstalled locale; the number must still appear ungrouped and logLocale
    // must equal the classic locale.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
            ::setenv("LANG", "xx_NOWHERE.UTF-8", 1);
            g_logNoColor = true;
            NoteLog() << 1234567;
            std::exit(logLocale() == std::locale::classic() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "1234567");
}
}  // namespace
