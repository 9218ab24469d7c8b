/*
 * Tests ConfigChain, which stacks JSON documents so that later ones win key by key, and JsonFile,
 * which reads and saves configuration files. The fixture gives each test a fresh temporary folder
 * and a logger whose only sink records uncoloured messages, so error reports can be compared line
 * by line. File tests cover comment-tolerant parsing, the caret-marked error report, nesting
 * limits, atomic saving with 0600 permissions, and the default search order across the executable
 * folder and the home folder. Tests that change process-wide state (the file-size limit, HOME)
 * either run in a forked child or restore that state before they finish.
 */
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/JsonFile.h"
#include "corvex/runtime/Logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>
#include <vector>

using namespace corvex;

namespace {

// Returns the document whether or not it parsed, so tests can hand add() invalid input.
rapidjson::Document parse(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    return doc;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class MessageSink : public ILogSink
{
public:
    explicit MessageSink(std::vector<std::string> *out) : m_out(out) {}
    // Records only the uncoloured copy of each line, as "level:text". It keeps the bytes from
    // offset up to, but not including, the last byte of the line.
    void print(uint64_t, int level, const char *line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            m_out->push_back(std::to_string(level) + ":" + std::string(line + offset, size - offset - 1));
        }
    }

private:
    std::vector<std::string> *m_out;
};

// A scratch folder and a log core that records plain messages.
class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array rather than
        // a literal.
        char tmpl[] = "/tmp/corvex-config-XXXXXX";
        dir = mkdtemp(tmpl);
        Logger::init();
        // The sink writes into the fixture's messages vector, so it has to be registered after
        // that vector exists.
        Logger::add(new MessageSink(&messages));
    }
    void TearDown() override
    {
        // The logger is torn down before the folder is removed and before the fixture's members
        // are destroyed, so the sink never writes into a destroyed vector.
        Logger::destroy();
        EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }

    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string dir;
    std::vector<std::string> messages;
};

} // namespace

TEST(ConfigChain, LaterDocumentsWinPerKeyAndKind)
{
    ConfigChain chain;
    EXPECT_TRUE(chain.isEmpty());
    EXPECT_TRUE(chain.add(parse(R"({"print-time": 30, "http": {"port": 1, "host": "a"}, "big": 1.5, "n": 5})")));
    EXPECT_TRUE(chain.add(parse(R"({"print-time": "10", "http": {"enabled": true}, "big": 9007199254740993,
                                   "n": -1, "name": "abcdef"})")));
    // Empty objects, non-object roots and unparsable text are each refused and add nothing, so the
    // size stays at 2.
    EXPECT_FALSE(chain.add(parse("{}")));
    EXPECT_FALSE(chain.add(parse("[1]")));
    EXPECT_FALSE(chain.add(parse("{bad")));
    EXPECT_EQ(chain.size(), 2u);

    // Lookups run from the last document back to the first and skip any value of the wrong kind.
    // The later "10" is a string, so getUint falls back to 30.
    EXPECT_EQ(chain.getUint("print-time", 60), 30u);                // the later string does not hide it
    EXPECT_STREQ(chain.getString("print-time"), "10");
    EXPECT_TRUE(chain.getObject("http").HasMember("enabled"));
    EXPECT_FALSE(chain.getObject("http").HasMember("port"));        // sections are not merged
    EXPECT_DOUBLE_EQ(chain.getDouble("big"), 1.5);                  // 2^53 + 1 does not round-trip
    EXPECT_EQ(chain.getUint64("big"), 9007199254740993ull);
    EXPECT_EQ(chain.getInt("n"), -1);
    // The later value, -1, is not unsigned, so getUint falls back to 5 from the first document.
    EXPECT_EQ(chain.getUint("n", 7), 5u);
    EXPECT_EQ(chain.getInt64("missing", -3), -3);
    EXPECT_TRUE(chain.getValue("missing").IsNull());
    EXPECT_TRUE(chain.getArray("http").IsNull());
    // A length cap of 3 truncates "abcdef" to "abc". A cap of 0 returns the whole string.
    EXPECT_STREQ(chain.getString("name", size_t{3}).data(), "abc");
    EXPECT_STREQ(chain.getString("name", size_t{0}).data(), "abcdef");
    EXPECT_TRUE(chain.getString("nope", size_t{0}).isNull());
    EXPECT_TRUE(chain.object().HasMember("name"));
    EXPECT_FALSE(chain.getBool("absent", false));
}

TEST_F(ConfigTest, FilesWithCommentsAndEmptyRoots)
{
    ConfigChain chain;
    // Line comments, block comments and trailing commas in arrays and objects are all accepted.
    const std::string commented = write("c.json", "// top\n{\n  /* block */ \"colors\": false, // end\n  \"pools\": [1, 2,],\n}\n");
    EXPECT_TRUE(chain.addFile(commented.c_str()));
    EXPECT_FALSE(chain.getBool("colors", true));

    for (const char *text : { "[]", "{}" }) {
        const std::string path = write(std::string(text[0] == '[' ? "array" : "object") + ".json", text);
        // An empty array or an empty object is refused without a log line, yet fileName still
        // reports that path.
        EXPECT_FALSE(chain.addFile(path.c_str()));
        EXPECT_STREQ(chain.fileName().data(), path.c_str());
    }
    EXPECT_EQ(chain.size(), 1u);
    EXPECT_TRUE(messages.empty());

    const std::string missing = dir + "/missing.json";
    EXPECT_FALSE(chain.addFile(missing.c_str()));
    // A missing file gives exactly one message, at level 3, with the path in quotes.
    EXPECT_EQ(messages, (std::vector<std::string>{ "3:unable to open \"" + missing + "\"." }));
}

TEST_F(ConfigTest, ParseErrorsShowLineAndCaret)
{
    struct Case { std::string text; std::vector<std::string> lines; };
    // Each report prints the line before the error (if it is not blank), the failing line, a caret
    // under the 1-based position, then the location and reason. Case 3 stops at end of input: its
    // line is 11 characters long, so the position is 12.
    const Case cases[] = {
        { "{\n    \"a\": 1,\n    \"b\": 2\n    \"c\": 3\n}\n",
          { "    \"b\": 2", "    \"c\": 3", "    ^",
            "<line:4, position:5>: \"Missing a comma or '}' after an object member.\"" } },
        { "{\n\n\"a\" 1}\n", { "\"a\" 1}", "    ^", "<line:3, position:5>: \"Missing a colon after a name of object member.\"" } },
        { "{\"a\": [1, 2", { "{\"a\": [1, 2", "           ^",
                            "<line:1, position:12>: \"Missing a comma or ']' after an array element.\"" } },
        { "{\"a\": tru}", { "{\"a\": tru}", "         ^", "<line:1, position:10>: \"Invalid value.\"" } },
    };
    for (const auto &c : cases) {
        messages.clear();
        const std::string path = write("bad.json", c.text);
        ConfigChain chain;
        EXPECT_FALSE(chain.addFile(path.c_str()));
        // Unlike an empty root, a parse failure leaves fileName null.
        EXPECT_TRUE(chain.fileName().isNull());
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            // Only the last line of each report is prefixed with the file path.
            expected.push_back("3:" + (i + 1 == c.lines.size() ? path : std::string()) + c.lines[i]);
        }
        EXPECT_EQ(messages, expected) << c.text;
    }

    messages.clear();
    // A bare number parses but is not an object: one message, and the chain stays empty.
    const std::string bare = write("bare.json", "42");
    ConfigChain chain;
    EXPECT_FALSE(chain.addFile(bare.c_str()));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(chain.isEmpty());
}

// What careless users and hostile files give: a byte-order mark is read past,
// a folder is named as one, deep nesting is refused before it is parsed.
TEST_F(ConfigTest, MarksFoldersAndDeepNesting)
{
    ConfigChain chain;
    // The three byte-order-mark bytes are skipped, so the object parses and nothing is logged.
    EXPECT_TRUE(chain.addFile(write("bom.json", "\xEF\xBB\xBF{\"colors\": false}").c_str()));
    EXPECT_FALSE(chain.getBool("colors", true));
    EXPECT_TRUE(messages.empty());

    const struct
    {
        const char *name;
        std::string text;
        std::vector<std::string> lines;    // the path goes before the last one
    } cases[] = {
        { "mark then an error", "\xEF\xBB\xBF{\"a\": tru}",
          { "\xEF\xBB\xBF{\"a\": tru}", "            ^", "<line:1, position:13>: \"Invalid value.\"" } },
        { "deep", "{\"a\":\n" + std::string(1000, '[') + "\n" + std::string(299000, '['),
          { "{\"a\":", std::string(1000, '['), std::string(255, ' ') + "^",
            "<line:2, position:256>: \"Nesting deeper than 256 levels.\"" } },
        { "brackets in strings and comments do not count",
          "{\"a\": \"" + std::string(1000, '[') + "\", /* " + std::string(1000, '{') + " */ \"b\": [}",
          { "{\"a\": \"" + std::string(1000, '[') + "\", /* " + std::string(1000, '{') + " */ \"b\": [}",
            std::string(2023, ' ') + "^", "<line:1, position:2024>: \"Invalid value.\"" } },
    };
    for (const auto &c : cases) {
        messages.clear();
        const std::string path = write("bad.json", c.text);
        EXPECT_FALSE(chain.addFile(path.c_str())) << c.name;
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            expected.push_back("3:" + (i + 1 == c.lines.size() ? path : std::string()) + c.lines[i]);
        }
        EXPECT_EQ(messages, expected) << c.name;
    }

    messages.clear();
    EXPECT_FALSE(chain.addFile(dir.c_str()));
    EXPECT_EQ(messages, (std::vector<std::string>{ "3:unable to open \"" + dir + "\": it is a folder, not a file." }));
}

TEST_F(ConfigTest, SaveIndentsAndReplacesAtomically)
{
    const std::string path = write("config.json", "old");
    rapidjson::Document doc = parse(R"({"api": {"id": null, "n": [1, 2, 3]}, "pools": [{"url": "a", "x": {}}],
                                       "e": [], "o": {}})");
    ASSERT_TRUE(JsonFile::save(path.c_str(), doc));
    // Four-space indents. Arrays of scalars and empty containers stay on one line, and an object
    // inside an array opens on the bracket's line with its members indented two levels deeper.
    EXPECT_EQ(readFile(path), "{\n"
                              "    \"api\": {\n"
                              "        \"id\": null,\n"
                              "        \"n\": [1, 2, 3]\n"
                              "    },\n"
                              "    \"pools\": [{\n"
                              "            \"url\": \"a\",\n"
                              "            \"x\": {}\n"
                              "        }],\n"
                              "    \"e\": [],\n"
                              "    \"o\": {}\n"
                              "}");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    rapidjson::Document back;
    EXPECT_TRUE(JsonFile::read(path.c_str(), back));
    EXPECT_TRUE(back == doc);
    EXPECT_TRUE(messages.empty());

    // A missing parent folder makes the save fail with one logged message.
    EXPECT_FALSE(JsonFile::save((dir + "/no/such/dir/config.json").c_str(), doc));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("failed to save configuration to"), std::string::npos) << messages[0];
}

// A write that fails half-way (here: the file-size limit) must report
// failure and leave the old file and no temporary file behind.
TEST_F(ConfigTest, FailedWriteKeepsTheOldFile)
{
    const std::string path = write("config.json", "{\"old\": true}");
    rapidjson::Document doc = parse(R"({"pools": [{"url": "pool.example:3333", "user": "wallet"}]})");

    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // A 16-byte limit is smaller than the new document, so the save fails partway through.
        // Setting it in the child leaves the test process unaffected.
        rlimit limit{ 16, 16 };
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = JsonFile::save(path.c_str(), doc);
        // The exit codes are inverted: the child exits 0 only when save reported failure.
        _exit(saved ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a failed write was reported as saved";
    EXPECT_EQ(readFile(path), "{\"old\": true}");

    int entries = 0;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d)) {
        // Counts every visible name plus any hidden save-temporary file. Only config.json should
        // remain, giving exactly 1.
        entries += e->d_name[0] != '.' || std::string(e->d_name).rfind(".corvex-save-", 0) == 0;
    }
    closedir(d);
    EXPECT_EQ(entries, 1) << "temporary file left behind";
}

TEST_F(ConfigTest, DefaultSearchOrder)
{
    // Usable means: at least one pool, as the configuration reader decides.
    auto usable = [](const ConfigChain &c) { return c.getArray("pools").IsArray(); };
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    // HOME points at the scratch folder, so the home-folder candidates are files this test writes.
    setenv("HOME", dir.c_str(), 1);
    mkdir((dir + "/.config").c_str(), 0700);

    {   // The command line alone is enough: no file is read.
        write(".corvex.json", R"({"pools": [{"url": "home:1"}]})");
        ConfigChain chain;
        chain.add(parse(R"({"pools": [{"url": "cli:1"}]})"));
        // The command-line document already has pools, so no file is read.
        EXPECT_TRUE(ConfigChain::searchDefaults(chain, usable));
        EXPECT_EQ(chain.size(), 1u);
        EXPECT_TRUE(chain.fileName().isNull());
    }
    {   // config.json beside the executable is missing: logged, then the home file wins key by key.
        messages.clear();
        ConfigChain chain;
        chain.add(parse(R"({"print-time": 5, "colors": false})"));
        write(".corvex.json", R"({"pools": [{"url": "home:1"}], "print-time": 30})");
        EXPECT_TRUE(ConfigChain::searchDefaults(chain, usable));
        EXPECT_STREQ(chain.fileName().data(), (dir + "/.corvex.json").c_str());
        EXPECT_EQ(chain.getUint("print-time"), 30u);
        EXPECT_FALSE(chain.getBool("colors", true));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("unable to open"), std::string::npos);
        EXPECT_NE(messages[0].find("config.json"), std::string::npos);
    }
    {   // Last in line: .config/corvex.json; nothing usable anywhere gives false.
        // With the home file gone, the search falls through to .config/corvex.json, the last
        // candidate.
        unlink((dir + "/.corvex.json").c_str());
        write(".config/corvex.json", R"({"pools": [{"url": "xdg:1"}]})");
        ConfigChain chain;
        EXPECT_TRUE(ConfigChain::searchDefaults(chain, usable));
        EXPECT_STREQ(chain.fileName().data(), (dir + "/.config/corvex.json").c_str());

        write(".config/corvex.json", R"({"donate-level": 1})");
        ConfigChain none;
        // A file with no pools is not usable, and no earlier candidate exists, so the search
        // fails.
        EXPECT_FALSE(ConfigChain::searchDefaults(none, usable));
    }
    setenv("HOME", home.c_str(), 1);
}
