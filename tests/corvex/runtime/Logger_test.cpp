/*
 * Tests the logger core: the timestamp and tag layout, level colours, colour stripping, truncation
 * of long messages, sink ownership on destroy, concurrent printing, and the file and console
 * sinks. In these tests each print reaches a sink twice, first in coloured form and then plain,
 * with an offset marking where the text after the timestamp starts. The LoggerTest fixture resets
 * the static flags, initialises a fresh logger, and tears it down with destroy and a final run of
 * the libuv default loop. Some tests redirect stdout at the descriptor level or fork a child so
 * they can read exactly what reached the console.
 */
#include "corvex/runtime/ConsoleSink.h"
#include "corvex/runtime/FileSink.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#include <gtest/gtest.h>

// GCC 12 reports a false maybe-uninitialized inside <regex> under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <uv.h>
#include <vector>

using namespace corvex;

namespace {

// One call to ILogSink::print as the sink received it; offset is the index in line where the text
// after the timestamp starts, zero for raw lines.
struct Record
{
    int level;
    std::string line;
    size_t offset;
    bool colors;
};

// Sink that appends every call to a vector owned by the test, so the test can inspect it after
// print returns.
class RecordingSink : public ILogSink
{
public:
    // m_deleted, when given, counts destructor runs, which lets a test confirm that the logger
    // deletes the sinks handed to it.
    explicit RecordingSink(std::vector<Record> *out, int *deleted = nullptr) : m_out(out), m_deleted(deleted) {}
    ~RecordingSink() override
    {
        if (m_deleted) {
            ++*m_deleted;
        }
    }

    // The strlen check requires each line to end with a NUL exactly at size.
    void print(uint64_t, int level, const char *line, size_t offset, size_t size, bool colors) override
    {
        EXPECT_EQ(strlen(line), size);
        m_out->push_back({ level, std::string(line, size), offset, colors });
    }

private:
    std::vector<Record> *m_out;
    int *m_deleted;
};

// Each test gets a fresh core and the default flags.
class LoggerTest : public ::testing::Test
{
protected:
    // These flags are static and outlive a test, and ConsoleSinkOnRegularFileWritesNothing leaves
    // colorsEnabled false, so each flag is reset before init.
    void SetUp() override
    {
        Logger::colorsEnabled = true;
        Logger::background    = false;
        Logger::verboseLevel  = 0;
        Logger::init();
    }
    void TearDown() override
    {
        // uv_loop_close fails while handles are still open, so the loop runs once more to let
        // handles closed during destroy finish closing before the check.
        Logger::destroy();
        Logger::background = false;
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(uv_default_loop()), 0);
    }

    // Filled by RecordingSink through the pointer each test passes in.
    std::vector<Record> records;
};

// Runs fn with stdout sent to a file and returns what was written.
template<typename Fn>
std::string captureStdout(Fn fn)
{
    // Flushing first sends earlier buffered output to the real stdout and not to the capture file;
    // the second flush pushes fn's output into the file before the descriptor is switched back.
    fflush(stdout);
    char path[] = "/tmp/corvex-stdout-XXXXXX";
    const int fd = mkstemp(path);
    // The original descriptor is kept as a duplicate so dup2 can restore it afterwards.
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    return ss.str();
}

// The plain stamp "[YYYY-MM-DD HH:MM:SS.mmm] " is 1 + 10 + 1 + 8 + 4 + 1 + 1 = 26 bytes, which is
// the offset and substr(26) used throughout.
const std::regex kPlainStamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");
// The coloured stamp wraps the milliseconds in a 7-byte colour code and a 4-byte reset, so its
// offset is 26 + 11 = 37.
const std::regex kColorStamp("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\x1b\\[0;37m\\.\\d{3}\x1b\\[0m\\] ");

} // namespace

TEST(LogTag, Texts)
{
    EXPECT_STREQ(LogTag::cpu(), "\x1b[46;1m\x1b[1;37m cpu     \x1b[0m");
    EXPECT_STREQ(LogTag::signal(), "\x1b[43;1m\x1b[1;37m signal  \x1b[0m");
    EXPECT_STREQ(LogTag::randomx(), "\x1b[44m\x1b[1;37m randomx \x1b[0m ");
    EXPECT_STREQ(LogTag::config(), "\x1b[46;1m\x1b[1;37m config  \x1b[0m");
    // randomx is left out because its text has an extra space after the reset and would strip to
    // 10 columns; the failure message prints each tag from its second byte, skipping the leading
    // escape.
    for (const char *tag : { LogTag::config(), LogTag::net(), LogTag::origin(), LogTag::signal(), LogTag::cpu(),
                             LogTag::miner(), LogTag::bench(), LogTag::nvidia(), LogTag::opencl() }) {
        // background;1, bold white, " word    " (9 columns), reset
        EXPECT_EQ(Logger::stripColors(tag, strlen(tag)).size(), 9u) << tag + 1;
    }
}

TEST(LogStrip, PlainForm)
{
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        { "\x1b[1;37mbold\x1b[0m text", "bold text" },
        { "keep \x1b lone escape", "keep \x1b lone escape" },
        { "a\x1b[31 no end then m here", "a here" },            // runs to the next letter m
        { "open \x1b[unclosed", "open " },                       // to the end when no m follows
        { "x\x1b\x1b[0m[1mz", "xz" },                            // an erasure forms a new sequence
        { "\x1b[m\x1b[0m", "" },
    };
    // As the cases show, an escape followed by '[' is removed up to and including the next 'm',
    // and an escape without '[' stays.
    for (const auto &c : cases) {
        EXPECT_EQ(Logger::stripColors(c.in.data(), c.in.size()), c.out) << c.in;
    }
}

TEST_F(LoggerTest, StampTagAndBothForms)
{
    Logger::add(new RecordingSink(&records));
    // The coloured record comes before the plain one, and the indexes below depend on that order.
    Logger::print(LogLevel::INFO, "%s x", LogTag::cpu());

    ASSERT_EQ(records.size(), 2u);
    const Record &colored = records[0];
    const Record &plain   = records[1];
    EXPECT_TRUE(colored.colors);
    EXPECT_FALSE(plain.colors);
    EXPECT_EQ(colored.level, LogLevel::INFO);

    EXPECT_TRUE(std::regex_search(plain.line, kPlainStamp)) << plain.line;
    EXPECT_EQ(plain.offset, 26u);
    EXPECT_EQ(plain.line.substr(plain.offset), " cpu      x\n");

    EXPECT_TRUE(std::regex_search(colored.line, kColorStamp)) << colored.line;
    EXPECT_EQ(colored.offset, 37u);
    EXPECT_EQ(colored.line.substr(colored.offset), std::string(LogTag::cpu()) + " x\x1b[0m\n");
    // Characters 1 to 19 hold the date and time, which come before any colour code, so both forms
    // must carry the same moment.
    EXPECT_EQ(colored.line.substr(1, 19), plain.line.substr(1, 19));
}

TEST_F(LoggerTest, LevelColours)
{
    Logger::add(new RecordingSink(&records));
    // Levels 0 to 2 share one colour and level 6 has none, yet its coloured form still ends with
    // the reset.
    const std::vector<std::pair<int, std::string>> cases = {
        { 0, "\x1b[1;31m" }, { 1, "\x1b[1;31m" }, { 2, "\x1b[1;31m" }, { 3, "\x1b[0;31m" },
        { 4, "\x1b[0;33m" }, { 5, "\x1b[1;37m" }, { 6, "" }, { 7, "\x1b[0;90m" },
    };
    for (const auto &c : cases) {
        records.clear();
        Logger::print(c.first, "msg");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].line.substr(records[0].offset), c.second + "msg\x1b[0m\n") << c.first;
        EXPECT_EQ(records[1].line.substr(records[1].offset), "msg\n") << c.first;
    }
}

TEST_F(LoggerTest, RawLinesHaveNoStamp)
{
    Logger::add(new RecordingSink(&records));
    // printRaw adds no stamp, so offset is zero in both forms; the level is None, and the coloured
    // form still gains a reset before the newline.
    Logger::printRaw("\x1b[1;32m * \x1b[0m%s", "banner");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::None);
    EXPECT_EQ(records[0].offset, 0u);
    EXPECT_EQ(records[0].line, "\x1b[1;32m * \x1b[0mbanner\x1b[0m\n");
    EXPECT_EQ(records[1].offset, 0u);
    EXPECT_EQ(records[1].line, " * banner\n");
}

TEST_F(LoggerTest, LongMessageIsCutAndStillEnds)
{
    Logger::add(new RecordingSink(&records));
    const std::string huge(20000, 'a');
    Logger::print(LogLevel::INFO, "%s", huge.c_str());
    ASSERT_EQ(records.size(), 2u);
    const std::string &line = records[0].line;
    EXPECT_EQ(line.substr(line.size() - 5), "\x1b[0m\n");
    // The last 5 bytes are the reset and the newline. The 20000-byte message is cut so that its
    // text fills kMessageRoom - offset - 1 bytes, and the whole line stays under kBufferSize.
    EXPECT_EQ(line.size() - records[0].offset - 5, Logger::kMessageRoom - records[0].offset - 1);
    EXPECT_LT(line.size(), Logger::kBufferSize);
}

TEST_F(LoggerTest, NoSinkWritesPlainToStdout)
{
    // With no sink added, the plain form goes straight to stdout, so substr(26) skips the stamp.
    const std::string out = captureStdout([] { Logger::print(LogLevel::WARNING, "%s x", LogTag::cpu()); });
    EXPECT_TRUE(std::regex_search(out, kPlainStamp)) << out;
    EXPECT_EQ(out.substr(26), " cpu      x\n");

    // Setting background turns off that stdout output.
    Logger::background = true;
    EXPECT_EQ(captureStdout([] { Logger::print(LogLevel::INFO, "hidden"); }), "");
}

TEST_F(LoggerTest, DestroyDeletesSinksAndSilencesPrinting)
{
    int deleted = 0;
    Logger::add(new RecordingSink(&records, &deleted));
    Logger::add(new RecordingSink(&records, &deleted));
    // destroy deletes both sinks, as the shared counter shows; after it, neither print nor
    // printRaw reaches stdout or records.
    Logger::destroy();
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(Logger::exists());
    EXPECT_EQ(captureStdout([] { Logger::print(LogLevel::INFO, "after"); Logger::printRaw("raw"); }), "");
    EXPECT_TRUE(records.empty());
}

// Many threads log at once: lines never interleave and sinks never overlap.
TEST_F(LoggerTest, ConcurrentPrinting)
{
    class CheckingSink : public ILogSink
    {
    public:
        // exchange returns true if another call is still inside this sink, which would mean two
        // threads in it at once; lines is appended without a lock and relies on calls not
        // overlapping, which this flag checks.
        void print(uint64_t, int, const char *line, size_t offset, size_t, bool colors) override
        {
            EXPECT_FALSE(inside.exchange(true));
            // Only the plain form is kept, so each print adds one line.
            if (!colors) {
                lines.emplace_back(line + offset);
            }
            inside.store(false);
        }
        std::atomic<bool> inside{false};
        std::vector<std::string> lines;
    };
    auto *sink = new CheckingSink;
    Logger::add(sink);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                Logger::print(LogLevel::INFO, "thread %d line %d", t, i);
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    // 4 threads times 300 prints each gives 1200 lines.
    ASSERT_EQ(sink->lines.size(), 1200u);
    // next[t] is the index expected next from thread t, so each thread's lines must arrive in the
    // order it printed them, while lines from different threads may mix.
    int next[4] = {};
    for (const auto &line : sink->lines) {
        int t = -1, i = -1;
        // line starts at the offset, past the stamp, so sscanf sees only the message.
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d\n", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]++);
    }
}

TEST_F(LoggerTest, FileSinkAppendsPlainLinesPrivately)
{
    char dir[] = "/tmp/corvex-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/corvex.log";
    {
        std::ofstream pre(path);
        pre << "old line\n";
    }
    chmod(path.c_str(), 0640);

    setenv("CORVEX_TEST_LOGDIR", dir, 1);
    // ${CORVEX_TEST_LOGDIR} in the path is expanded from the environment variable set just above.
    auto *sink = new FileSink("${CORVEX_TEST_LOGDIR}/corvex.log");
    ASSERT_TRUE(sink->isOpen());
    Logger::add(sink);
    Logger::print(LogLevel::ERR, "\x1b[1;37mfirst\x1b[0m");
    Logger::printRaw("second");
    // Flushing before the read makes the file hold both new lines.
    sink->flush();

    std::ifstream in(path);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, l3);
    // The old line is still first, so the sink appends. The ERR line has its colour codes
    // stripped, and the raw line has no stamp.
    EXPECT_EQ(l1, "old line");
    EXPECT_TRUE(std::regex_search(l2, kPlainStamp)) << l2;
    EXPECT_EQ(l2.substr(26), "first");
    EXPECT_EQ(l3, "second");
    EXPECT_EQ(l2.find('\x1b'), std::string::npos);

    // A new file is created for the owner only; a planted link is refused.
    const std::string fresh = std::string(dir) + "/fresh.log";
    {
        // The inner scope destroys this sink before its file's mode is checked.
        FileSink created(fresh.c_str());
        EXPECT_TRUE(created.isOpen());
    }
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string target = std::string(dir) + "/target";
    const std::string link   = std::string(dir) + "/link.log";
    // The link points at a file that does not exist, and refusing the link must leave that target
    // uncreated.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    FileSink linked(link.c_str());
    EXPECT_FALSE(linked.isOpen());
    linked.print(0, 6, "x\n", 0, 2, false);   // ignored without a crash
    EXPECT_NE(access(target.c_str(), F_OK), 0);

    // destroy deletes the sink added above before the files are unlinked.
    Logger::destroy();
    for (const auto &f : { path, fresh, link }) {
        unlink(f.c_str());
    }
    rmdir(dir);
}

TEST_F(LoggerTest, ConsoleSinkOnRegularFileWritesNothing)
{
    // stdout is a regular file during the capture; a ConsoleSink added then writes nothing and
    // turns colorsEnabled off.
    const std::string out = captureStdout([] {
        Logger::add(new ConsoleSink());
        Logger::print(LogLevel::INFO, "not shown");
    });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(Logger::colorsEnabled);
}

// The desktop controller reads the console through a pipe and may be slow:
// every line must still arrive, in order (stdout must stay blocking).
TEST(ConsoleSink, SlowPipeReaderLosesNoLine)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr int kLines = 4000;
    const std::string pad(150, '.');

    // Flushing before fork keeps buffered output from being written by both processes.
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // In the child, stdout becomes the write end of the pipe, and the original pipe descriptors
    // are closed so that only stdout holds it.
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        Logger::init();
        Logger::add(new ConsoleSink());
        Logger::colorsEnabled = false;   // as with --no-color
        // Checked after the ConsoleSink is added, so the result reflects any flag change the sink
        // makes to stdout.
        const bool blocking = (fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0;
        for (int i = 0; i < kLines; ++i) {
            Logger::print(LogLevel::INFO, "line %d %s", i, pad.c_str());
        }
        const bool ok = !ferror(stdout);
        Logger::destroy();
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
        // _exit skips the exit handlers the child inherited; status 3 reports a non-blocking
        // stdout or a stream error.
        _exit(blocking && ok ? 0 : 3);
    }
    // The parent must close its write end, or read would never return 0 after the child exits.
    close(fds[1]);

    // 4000 lines of about 185 bytes each far exceed a typical pipe buffer, so the writer has to
    // block while the reader first sleeps and then drains slowly.
    usleep(300 * 1000);   // let the writer fill the pipe first
    std::string data;
    char buf[2048];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        data.append(buf, static_cast<size_t>(n));
        usleep(200);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "stdout was left non-blocking or a write failed";

    std::istringstream in(data);
    std::string line;
    int expected = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(std::regex_search(line, kPlainStamp)) << line;
        EXPECT_EQ(line.substr(26), "line " + std::to_string(expected) + " " + pad);
        ++expected;
    }
    // Every line parsed in sequence, with the count equal to kLines, shows that none was lost or
    // reordered.
    EXPECT_EQ(expected, kLines);
}
