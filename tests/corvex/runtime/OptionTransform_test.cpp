/*
 * Tests how command lines are turned into JSON configuration documents held in a ConfigChain. The
 * OptionsTest fixture builds an argv from strings, runs OptionTransform::load over it, and reads
 * the result back as compact JSON. Its MessageSink captures what the parser logs. A -c option
 * splits the chain into separate documents around the loaded file. Separate tests cover the long
 * option table, the typed JSON writers, and the pool URL check.
 */
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OptionTable.h"
#include "corvex/runtime/OptionTransform.h"
#include "corvex/runtime/ProcessInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using namespace corvex;

namespace {

// Serialises without whitespace, so results compare as exact strings.
std::string compact(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

class MessageSink : public ILogSink
{
public:
    explicit MessageSink(std::vector<std::string> *out) : m_out(out) {}
    // Keeps only the plain form as "level:text", cutting the stamp by offset and the trailing
    // newline by the final -1; an example is "4:prog: unsupported ...".
    void print(uint64_t, int level, const char *line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            m_out->push_back(std::to_string(level) + ":" + std::string(line + offset, size - offset - 1));
        }
    }

private:
    std::vector<std::string> *m_out;
};

// Runs the parse loop of a command line (program path added) into a chain.
class OptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Logger::init();
        Logger::add(new MessageSink(&messages));
    }
    void TearDown() override { Logger::destroy(); }

    // argv[0] becomes "prog", which the warnings quote. The strings are copied into a member
    // before the pointers are taken, so the pointers stay valid while chain is in use, and the
    // list ends with nullptr as argv does. Each call replaces chain.
    void load(std::vector<std::string> args)
    {
        args.insert(args.begin(), "prog");
        strings = args;
        pointers.clear();
        for (auto &s : strings) {
            pointers.push_back(&s[0]);
        }
        pointers.push_back(nullptr);
        ProcessInfo info(static_cast<int>(strings.size()), pointers.data());
        OptionTransform transform;
        chain = std::make_unique<ConfigChain>();
        OptionTransform::load(*chain, info, transform);
    }

    // "(empty)" stands for a chain with no document, as with no arguments or --userpass without a
    // colon.
    std::string last() const { return chain->isEmpty() ? std::string("(empty)") : compact(chain->object()); }

    std::unique_ptr<ConfigChain> chain;
    std::vector<std::string> messages;
    std::vector<std::string> strings;
    std::vector<char *> pointers;
};

} // namespace

TEST(OptionTable, HundredDistinctLongOptions)
{
    std::set<std::string> names;
    for (int i = 0; i < Options::kLongCount; ++i) {
        // Every entry up to kLongCount must have a name and a null flag, and the entry at
        // kLongCount must have a null name, ending the table.
        ASSERT_NE(Options::kLong[i].name, nullptr) << i;
        names.insert(Options::kLong[i].name);
        EXPECT_EQ(Options::kLong[i].flag, nullptr);
    }
    // Any duplicate name would shrink the set below 100.
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(Options::kLong[Options::kLongCount].name, nullptr);
}

TEST_F(OptionsTest, CommandLinesToDocuments)
{
    // Each case pairs arguments, given without the program name, with the compact JSON of the
    // resulting document. Numbers are parsed leniently: -1 for print-time wraps to
    // 18446744073709551615, which is 2^64 - 1, " +7x" gives 7, and "abc" gives 0.
    struct Case { std::vector<std::string> args; std::string json; };
    // The cases show these rules. Pool keys go into the current pools entry, and a url starts a
    // new entry only when the current one already has a url. Urls failing the completeness check
    // are dropped. --algo given before any url is stored as rx/0, after one as given, and an
    // unknown algo is dropped. "monero" becomes "XMR". --userpass splits at its last colon. Thread
    // options and --bench add nothing.
    const Case cases[] = {
        // The desktop controller's CPU miner line (the thread count is the mining core's).
        { { "--no-color", "--url=pool.example:3333", "--algo=rx", "--pass=x", "--keepalive",
            "--user=ABC:a1b2c3.mac#r-1", "--print-time=5", "--threads=4" },
          R"({"colors":false,"pools":[{"url":"pool.example:3333","algo":"rx","pass":"x","keepalive":true,)"
          R"("user":"ABC:a1b2c3.mac#r-1"}],"print-time":5})" },
        { { "--no-color", "--cpu-max-threads-hint=50", "--url", "pool.example:3333" },
          R"({"colors":false,"pools":[{"url":"pool.example:3333"}]})" },
        // Its self-test line names no pool.
        { { "--no-color", "--bench=1M", "--print-time=5", "--threads=2" }, R"({"colors":false,"print-time":5})" },
        { { "-u", "W", "-o", "A" }, R"({"pools":[{"user":"W","url":"A"}]})" },
        { { "-o", "A", "-u", "W", "-o", "B", "-u", "V" }, R"({"pools":[{"url":"A","user":"W"},{"url":"B","user":"V"}]})" },
        { { "--url=hostonly", "--url=second" }, R"({"pools":[{"url":"hostonly"},{"url":"second"}]})" },
        { { "--url=host:", "--url=second" }, R"({"pools":[{"url":"second"}]})" },
        { { "--url=foo://host:1", "--url=second" }, R"({"pools":[{"url":"second"}]})" },
        { { "-o", "[::1]:3333", "-o", "STRATUM+SSL://b:443" }, R"({"pools":[{"url":"[::1]:3333"},{"url":"STRATUM+SSL://b:443"}]})" },
        { { "--algo=rx", "--url=a" }, R"({"pools":[{"url":"a","algo":"rx/0"}]})" },
        { { "--url=a", "--algo=rx" }, R"({"pools":[{"url":"a","algo":"rx"}]})" },
        { { "--algo=nonsense", "--url=a" }, R"({"pools":[{"url":"a"}]})" },
        { { "--coin=monero", "-o", "a", "-o", "b", "--coin", "x" }, R"({"pools":[{"url":"a","coin":"XMR"},{"url":"b","coin":"x"}]})" },
        { { "--userpass=a:b:c" }, R"({"pools":[{"user":"a:b","pass":"c"}]})" },
        { { "--userpass=nocolon" }, "(empty)" },
        { {}, "(empty)" },
        { { "--print-time=-1", "--retries= +7x", "-R", "abc" },
          R"({"print-time":18446744073709551615,"retries":7,"retry-pause":0})" },
        { { "--title=T", "--no-title" }, R"({"title":false})" },
        { { "-kB", "-P", "-s", "5", "-T", "6", "-S" }, R"({"pools":[{"keepalive":true}],"background":true,"syslog":true})" },
        { { "--stress" }, std::string(R"({"pools":[{"url":")") + CORVEX_STRESS_POOL_URL + R"("}]})" },
        { { "--api-id=i", "--api-worker-id=w", "--http-host=h", "--http-access-token=t", "--http-no-restricted",
            "--dns-ipv6", "--dns-ttl=30", "--tls-cert=c", "--tls-cert-key=k", "--tls-dhparam=d", "--tls-protocols=p",
            "--tls-ciphers=ci", "--tls-ciphersuites=cs", "--tls-gen=g", "--verbose", "--dry-run", "-l", "l.log",
            "--user-agent=ua", "--donate-level=1", "--donate-over-proxy=0", "--http-port=8080" },
          R"({"api":{"id":"i","worker-id":"w"},"http":{"host":"h","access-token":"t","restricted":false,"port":8080,)"
          R"("enabled":true},"dns":{"ipv6":true,"ttl":30},"tls":{"cert":"c","cert_key":"k","dhparam":"d",)"
          R"("protocols":"p","ciphers":"ci","ciphersuites":"cs","gen":"g"},"verbose":true,"dry-run":true,)"
          R"("log-file":"l.log","user-agent":"ua","donate-level":1,"donate-over-proxy":0})" },
        { { "--http-enabled" }, R"({"http":{"enabled":true}})" },
        // Ports are written as given, so that their check names them as given.
        { { "--http-port=-1", "-o", "a", "--daemon-zmq-port=99999999999999999999" },
          R"({"http":{"port":-1,"enabled":true},"pools":[{"url":"a","daemon-zmq-port":"99999999999999999999"}]})" },
        { { "--http-port=80x", "--daemon-zmq-port= 7" },
          R"({"http":{"port":"80x","enabled":true},"pools":[{"daemon-zmq-port":" 7"}]})" },
        { { "-o", "a", "-x", "127.0.0.1:1080", "--nicehash", "--tls", "--tls-fingerprint=f", "--rig-id=r", "--daemon",
            "--daemon-poll-interval=500", "--daemon-job-timeout=900", "--daemon-zmq-port=28083", "--self-select=n:1",
            "--submit-to-origin", "--spend-secret-key=s" },
          R"({"pools":[{"url":"a","socks5":"127.0.0.1:1080","nicehash":true,"tls":true,"tls-fingerprint":"f",)"
          R"("rig-id":"r","daemon":true,"daemon-poll-interval":500,"daemon-job-timeout":900,"daemon-zmq-port":28083,)"
          R"("self-select":"n:1","submit-to-origin":true,"spend-secret-key":"s"}]})" },
    };
    // The joined arguments only label a failing case.
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args) {
            line += a + " ";
        }
        load(c.args);
        EXPECT_EQ(last(), c.json) << line;
        // No case uses -c, so the chain never holds more than one document.
        EXPECT_LE(chain->size(), 1u) << line;
    }
}

TEST_F(OptionsTest, NonOptionArgumentsWarnOnce)
{
    // Both "3" and "extra" are non-option arguments, yet only the first is reported, at level 4.
    // Parsing goes on, so --no-color still applies.
    load({ "--randomx-wrmsr", "3", "extra", "--no-color" });
    EXPECT_EQ(messages, (std::vector<std::string>{ "4:prog: unsupported non-option argument '3'" }));
    EXPECT_EQ(last(), R"({"colors":false})");

    messages.clear();
    // -d may change the working directory, so the directory is saved here and restored after the
    // load.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    load({ "-d", "/tmp" });   // applied as the data directory, unknown to the option parser
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{ "4:prog: unsupported non-option argument '/tmp'" }));
}

TEST_F(OptionsTest, ConfigFileSplitsTheDocuments)
{
    char tmpl[] = "/tmp/corvex-options-XXXXXX";
    const std::string dir  = mkdtemp(tmpl);
    const std::string file = dir + "/f.json";
    std::ofstream(file) << R"({"pools": [{"url": "from-file:1"}], "cpu": {"enabled": false, "max-threads-hint": 50},
                              "http": {"port": 9999, "host": "0.0.0.0"}, "print-time": 30})";

    // -c splits the chain into three documents: options before the file, the file, and options
    // after it. A later document wins, so print-time reads 20, and the file's pools hide -o A.
    load({ "-o", "A", "--print-time=10", "-c", file, "--print-time=20" });
    EXPECT_EQ(chain->size(), 3u);
    EXPECT_STREQ(chain->fileName().data(), file.c_str());
    EXPECT_EQ(compact(chain->getArray("pools")), R"([{"url":"from-file:1"}])");
    EXPECT_EQ(chain->getUint("print-time"), 20u);

    // The document after the file holds only http.enabled. getObject returns that last http object
    // whole and does not merge it with the file's port or host.
    load({ "--http-port=8080", "-c", file });
    EXPECT_EQ(last(), R"({"http":{"enabled":true}})");
    EXPECT_EQ(compact(chain->getObject("http")), R"({"enabled":true})");   // hides the file and the port

    // An algo given before -c still applies to the pool named after the split.
    load({ "--algo=rx", "-c", file, "-o", "B" });
    EXPECT_EQ(last(), R"({"pools":[{"url":"B","algo":"rx/0"}]})");   // remembered across the split

    // A missing file adds no document and logs one error at level 3, and -o C still forms the only
    // document.
    load({ "-c", dir + "/missing.json", "-o", "C" });
    EXPECT_EQ(chain->size(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "3:unable to open \"" + dir + "/missing.json\".");

    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(OptionTransform, TypedWriters)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    // Sections are created on first use, and writing priority a second time overwrites it in
    // place, keeping the key order.
    OptionTransform::setSectionUint64(doc, "cpu", "priority", 2);
    OptionTransform::setSectionBool(doc, "cpu", "yield", false);
    OptionTransform::setSectionUint64(doc, "cpu", "priority", 3);
    OptionTransform::setSectionInt64(doc, "randomx", "init", -1);
    // The final true makes setArrayString start a new pools entry. setArrayBool then writes into
    // the last entry, and setBool replaces the number in print-time with a bool.
    OptionTransform::setArrayString(doc, "pools", "user", "a");
    OptionTransform::setArrayString(doc, "pools", "user", "b", true);
    OptionTransform::setArrayBool(doc, "pools", "tls", true);
    OptionTransform::setUint64(doc, "print-time", 7);
    OptionTransform::setBool(doc, "print-time", true);
    EXPECT_EQ(compact(doc), R"({"cpu":{"priority":3,"yield":false},"randomx":{"init":-1},)"
                            R"("pools":[{"user":"a"},{"user":"b","tls":true}],"print-time":true})");

    struct Url { const char *url; bool complete; };
    // Per these cases, a complete URL needs a known scheme or none, then a host, then optionally a
    // colon with a digits-only port from 1 to 65535 and nothing after it. A bare host passes, a
    // bracketed address without a port fails, and null fails.
    const Url urls[] = {
        { "pool.example", true }, { "pool.example:abc", false }, { "[::1]:3333", true }, { "[::1]", false },
        { "socks5://h:1", true }, { "other://h:1", false }, { "stratum+tcp://", false }, { "/x:1", false },
        { ":3333", false }, { "h:0", false }, { "h:65536", false }, { "h:65537", false }, { "h:65535", true },
        { "h:1:2", false }, { "h:1 ", false }, { "h:3333/", false }, { "[::1]:1x", false }, { nullptr, false },
    };
    for (const auto &u : urls) {
        EXPECT_EQ(OptionTransform::isCompletePoolUrl(u.url), u.complete) << (u.url ? u.url : "null");
    }
}
