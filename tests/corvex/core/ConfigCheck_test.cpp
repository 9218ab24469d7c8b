// The lines that name what in a configuration cannot work: where the value
// came from (a file, or the option on the command line), the key, the
// value, what is expected and what is used instead. A saved configuration
// and the desktop application's command lines give none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "../network/LogCapture.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/AppOptionTransform.h"
#include "corvex/core/ConfigCheck.h"
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/JsonValueReader.h"
#include "corvex/runtime/OptionTable.h"

using namespace corvex;

namespace {

// One JSON text to put into the chain, with where it is said to come from; the check's lines quote
// a file origin (in "a.json") and, for a null origin, say "on the command line" or name the
// option, such as --print-time.
struct Doc
{
    const char *origin;   // null: the command line
    // Must be valid JSON. The report helper below fails the case, printing this text, when
    // rapidjson cannot parse it.
    std::string json;
};

// What one run of ConfigCheck::report gives: the lines it logged and the count it returned.
struct Report
{
    std::vector<std::string> lines;
    // Can be smaller than lines.size(). The note that the default port 3333 is used is logged but
    // is not counted as a problem.
    size_t problems;
};

// Builds a ConfigChain from the documents in the order given, runs the check on it with usable
// passed through unchanged, and collects the logged lines. A document added later is the more
// recent one: a wrong value in it leaves an earlier document's value in force, and its "pools"
// array is the one checked.
Report report(const std::vector<Doc> &docs, bool usable)
{
    // Filled here, inside the helper, so each case starts from an empty chain and no document
    // carries over between cases.
    ConfigChain chain;
    for (const Doc &d : docs) {
        rapidjson::Document doc;
        // Parsed in place; a parse error is only reported, not fatal, so the remaining documents
        // of the case are still added.
        doc.Parse(d.json.c_str());
        EXPECT_FALSE(doc.HasParseError()) << d.json;
        // The parsed document is moved into the chain, so doc is not used after this line.
        chain.add(std::move(doc), d.origin);
    }
    // Capture begins after the chain is built and just before the check, so plain() holds the
    // lines the check wrote for this run.
    test::LogCapture log;
    const size_t problems = ConfigCheck::report(chain, usable);
    return { log.plain(), problems };
}

// Prefix every captured check line starts with; expected texts in the cases leave it out and
// tagged() adds it back.
const std::string kTag = " config   ";

// Returns each line with kTag in front, in the same order; an empty list gives an empty list.
std::vector<std::string> tagged(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        out.push_back(kTag + line);
    }
    return out;
}

// A pool with a host and a valid port, spliced into cases that test other sections, so pools add
// no line of their own and the configuration stays usable.
const std::string kPool = R"("pools": [{"url": "h:1"}])";

} // namespace


// Each case gives documents and the exact lines expected, in order. The order is the check's own,
// by section and key, not the order of keys in the JSON: "tls" and "api" come before "cpu" even
// where "cpu" is written first.
TEST(ConfigCheck, LinesNameTheSourceKeyValueAndWhatIsExpected)
{
    // docs are in chain order, oldest first. lines are the expected texts without the tag; an
    // empty list means the check must log nothing.
    struct Case
    {
        std::vector<Doc> docs;
        bool usable;
        std::vector<std::string> lines;
    };
    // The cases cover wrong types and ranges, out-of-range ports (including one that overflows any
    // integer and is shown cut with "..."), and values given on the command line. An unsigned
    // 64-bit value that the expected line shows as -5 or -1 checks that a negative argument is
    // named as given.
    const Case cases[] = {
        // A wrong-typed "pools" in a file does not hide an earlier one, and is named.
        { { { "/etc/x.json", R"({"pools": "127.0.0.1:3341"})" } }, false,
          { "\"pools\" in \"/etc/x.json\" is \"127.0.0.1:3341\", expected an array; it is not used",
            "no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array" } },
        { { { nullptr, R"({"pools": [{"url": "127.0.0.1:abc"}]})" } }, false,
          { "pool 1 on the command line: \"url\" \"127.0.0.1:abc\": the port is not a number, expected 1 to 65535; it "
            "is left out" } },
        { { { nullptr, R"({"pools": [{"url": "stratum+tcp://h:0"}]})" } }, false,
          { "pool 1 on the command line: \"url\" \"stratum+tcp://h:0\": port 0 is out of range, expected 1 to 65535; "
            "it is left out" } },
        { { { nullptr, R"({"pools": [{"user": "w"}]})" } }, false,
          { "pool 1 on the command line has no \"url\" (give one with -o/--url); it is left out" } },
        { { { "c.json", R"({"pools": [{"url": "ftp://h:1"}, 7]})" } }, false,
          { "pool 1 in \"c.json\": \"url\" \"ftp://h:1\" is not a pool address, expected [stratum+tcp:// or "
            "stratum+ssl:// or daemon+http(s)://]host:port; it is left out",
            "pool 2 in \"c.json\" is 7, expected an object with a \"url\"; it is left out" } },
        { { { "c.json", R"({"pools": []})" } }, false, { "\"pools\" in \"c.json\" is empty: no pool is given" } },
        { { { "c.json", R"({"pools": [{"url": "h:1", "enabled": false}]})" } }, false,
          { "every pool in \"c.json\" is disabled (\"enabled\": false)" } },
        // Ports: out of range, or anything after the digits, leave the pool out.
        { { { nullptr, R"({"pools": [{"url": "127.0.0.1:99999"}, {"url": "127.0.0.1:1:2"}, {"url": "127.0.0.1:1 "},
                                      {"url": "127.0.0.1:99999999999999999999999"}, {"url": "[::1]"},
                                      {"url": "h:2"}]})" } },
          true,
          { "pool 1 on the command line: \"url\" \"127.0.0.1:99999\": port 99999 is out of range, expected 1 to 65535; "
            "it is left out",
            "pool 2 on the command line: \"url\" \"127.0.0.1:1:2\": the port is \"1:2\", expected digits alone from 1 "
            "to 65535; it is left out",
            "pool 3 on the command line: \"url\" \"127.0.0.1:1 \": the port is \"1 \", expected digits alone from 1 to "
            "65535; it is left out",
            "pool 4 on the command line: \"url\" \"127.0.0.1:99999999999999999999999\": port 99999999999999999999... "
            "is out of range, expected 1 to 65535; it is left out",
            "pool 5 on the command line: \"url\" \"[::1]\" is not a pool address, expected [stratum+tcp:// or "
            "stratum+ssl:// or daemon+http(s)://]host:port; it is left out" } },
        { { { nullptr, R"({"pools": [{"url": "pool.example"}]})" } }, true,
          { "pool 1 on the command line: \"url\" \"pool.example\" gives no port; port 3333 is used" } },
        // Every other key of a pool, against the pool's own table.
        { { { "a.json", R"({"pools": [{"url": "h:1", "algo": 5, "keepalive": "yes", "coin": "XYZ", "nicehash": 1,
                                        "daemon-poll-interval": -5}, {"url": "h:2", "algo": "cn/zzz"}]})" } },
          true,
          { "pool 1 in \"a.json\": \"daemon-poll-interval\" is -5, expected a number of milliseconds; 1000 is used",
            "pool 1 in \"a.json\": \"algo\" is 5, expected a known algorithm, such as rx/0; the algorithm the pool "
            "names will be used",
            "pool 1 in \"a.json\": \"coin\" is \"XYZ\", expected a known coin, such as XMR; the pool's algorithm will "
            "be used",
            "pool 1 in \"a.json\": \"nicehash\" is 1, expected true or false; false is used",
            "pool 1 in \"a.json\": \"keepalive\" is \"yes\", expected true, false or a number of seconds; off is used",
            "pool 2 in \"a.json\": \"algo\" is \"cn/zzz\", expected a known algorithm, such as rx/0; the algorithm the "
            "pool names will be used" } },
        // A pool that would otherwise connect in the clear, directly or to another place is left out, and only
        // that is said of it.
        { { { "a.json", R"({"pools": [{"url": "h:1", "tls": "yes", "algo": 5}, {"url": "h:2", "socks5": "p:99999"},
                                      {"url": "h:3", "daemon": true, "daemon-zmq-port": 70000},
                                      {"url": "h:4", "self-select": "node:1/x"}, {"url": "h:5"}]})" } },
          true,
          { "pool 1 in \"a.json\": \"tls\" is \"yes\", expected true or false; it is left out",
            "pool 2 in \"a.json\": \"socks5\" is \"p:99999\", expected a proxy address [socks5://]host:port, or a "
            "local port from 1 to 65535; it is left out",
            "pool 3 in \"a.json\": \"daemon-zmq-port\" is 70000, expected a port from 1 to 65535, or -1 for none; it "
            "is left out",
            "pool 4 in \"a.json\": \"self-select\" is \"node:1/x\", expected a node address "
            "[daemon+http(s)://]host:port; it is left out" } },
        // On the command line a key is named by its option; a negative argument as given.
        { { { nullptr, R"({"pools": [{"url": "h:1", "daemon-zmq-port": "7x", "daemon": true}, {"url": "h:2"}],
                            "print-time": 7200, "cpu": {"priority": 18446744073709551611}, "http": {"port": 99999}})" } },
          true,
          { "--print-time is 7200, expected 0 to 3600 seconds; 3600 is used",
            "--http-port is 99999, expected 0 to 65535 (0: a free port the system picks); the HTTP API is not started",
            "--cpu-priority is -5, expected 0 (idle) to 5 (highest), or -1 to leave it; -1 is used: the priority is "
            "left alone",
            "pool 1 on the command line: --daemon-zmq-port is \"7x\", expected a port from 1 to 65535, or -1 for none; "
            "it is left out" } },
        // The sections in use, each key against its reader's table.
        { { { "a.json", R"({)" + kPool + R"(, "cpu": {"enabled": "yes", "max-threads-hint": "lots", "priority": 9,
                                "huge-pages": 1048576, "memory-pool": 1.5, "rx/0": [0, 1]},
                         "randomx": {"mode": "turbo", "init": "many", "numa": 1, "scratchpad_prefetch_mode": 4},
                         "http": {"enabled": true, "port": "eighty", "access-token": 5},
                         "dns": {"ttl": -1}, "tls": {"protocols": "TLSv1.2 SSLv3"}, "api": {"id": 7},
                         "opencl": {"devices-hint": "0,x"}, "cuda": {"bfactor-hint": 20}})" } },
          true,
          { "\"tls\" \"protocols\" in \"a.json\" is \"TLSv1.2 SSLv3\", expected names from \"TLSv1 TLSv1.1 TLSv1.2 "
            "TLSv1.3\" separated by blanks; only the names it knows are used (none: OpenSSL's defaults)",
            "\"api\" \"id\" in \"a.json\" is 7, expected a text; a made-up id is used",
            "\"http\" \"port\" in \"a.json\" is \"eighty\", expected 0 to 65535 (0: a free port the system picks); the "
            "HTTP API is not started",
            "\"http\" \"access-token\" in \"a.json\" is 5, expected a text; the HTTP API is not started",
            "\"dns\" \"ttl\" in \"a.json\" is -1, expected a number of seconds; 30 is used",
            "\"cpu\" \"enabled\" in \"a.json\" is \"yes\", expected true or false; true is used",
            "\"cpu\" \"huge-pages\" in \"a.json\" is 1048576, expected true, false or a page size in KiB below 1048576; "
            "2048 KiB pages are used",
            "\"cpu\" \"priority\" in \"a.json\" is 9, expected 0 (idle) to 5 (highest), or -1 to leave it; -1 is used: "
            "the priority is left alone",
            "\"cpu\" \"memory-pool\" in \"a.json\" is 1.5, expected true, false or a number of 2 MiB pages (-1: "
            "automatic); false (no pool) is used",
            "\"cpu\" \"max-threads-hint\" in \"a.json\" is \"lots\", expected a percentage of the logical processors; "
            "100 is used",
            "\"randomx\" \"init\" in \"a.json\" is \"many\", expected a number of threads (0 or less: automatic); -1 "
            "(automatic) is used",
            "\"randomx\" \"mode\" in \"a.json\" is \"turbo\", expected auto, fast or light (or 0, 1 or 2); auto is used",
            "\"randomx\" \"numa\" in \"a.json\" is 1, expected true, false or an array of NUMA node numbers; true is "
            "used",
            "\"randomx\" \"scratchpad_prefetch_mode\" in \"a.json\" is 4, expected 0 to 3; 1 is used",
            "\"opencl\" \"devices-hint\" in \"a.json\" is \"0,x\", expected device numbers separated by commas; every "
            "device is used",
            "\"cuda\" \"bfactor-hint\" in \"a.json\" is 20, expected 0 to 12; 12 is used" } },
        // What the readers take in more than one form gives no line.
        { { { "a.json", R"({)" + kPool + R"(, "cpu": true, "opencl": false, "tls": "api.example", "title": "t",
                         "verbose": true, "pause-on-active": 30, "randomx": {"mode": 1, "numa": [0, 1]},
                         "http": {"port": 0, "access-token": null}, "log-file": null})" } },
          true, {} },
        // Root keys: a value a later document gives wrongly leaves the earlier one in force, and says so.
        { { { "c.json", R"({)" + kPool + R"(, "print-time": 30, "donate-level": 5, "colors": "no"})" },
            { nullptr, R"({"print-time": 18446744073709551615, "donate-level": 0, "retries": 0})" } },
          true,
          { "\"colors\" in \"c.json\" is \"no\", expected true or false; true is used",
            "--print-time is -1, expected 0 to 3600 seconds; 30 in \"c.json\" is used",
            "--donate-level is 0, expected 1 to 99; 5 in \"c.json\" is used",
            "-r/--retries is 0, expected 1 to 1000; 5 is used" } },
        // The pools in use are the most recent array only.
        { { { nullptr, R"({"pools": [{"url": "h"}]})" }, { "c.json", R"({"pools": [{"url": "h:1"}]})" } }, true, {} },
        // A benchmark run reads no pools; its keys are checked.
        { { { nullptr, R"({"benchmark": {"size": "100K"}})" } }, false,
          { "--bench is \"100K\", expected 250K, 500K or 1M to 10M (--bench=1M); no benchmark is run" } },
        { { { "b.json", R"({"benchmark": {"size": "1M", "algo": "cn/r", "hash": "xyz"}, "pools": [{"url": "h"}]})" } },
          true,
          { "\"benchmark\" \"algo\" in \"b.json\" is \"cn/r\", expected a RandomX or GhostRider algorithm; rx/0 is used",
            "\"benchmark\" \"hash\" in \"b.json\" is \"xyz\", expected up to 16 hexadecimal digits; no hash sum is "
            "checked" } },
        { { { nullptr, R"({"benchmark": {"size": "250k", "algo": "rx/wow"}})" } }, true, {} },
        // A "benchmark" that asks for no run (an --algo given alone) is not checked.
        { { { nullptr, R"({"benchmark": {"algo": "cn/r"}, "pools": [{"url": "h:1"}]})" } }, true, {} },
    };

    // Each case gets its own chain and log capture through report(); nothing is shared between
    // iterations.
    for (const Case &c : cases) {
        const Report r = report(c.docs, c.usable);
        // Lines are compared as a whole vector, so an extra, missing or reordered line fails. The
        // first document's JSON is printed to tell the cases apart; every case has at least one
        // document.
        EXPECT_EQ(r.lines, tagged(c.lines)) << c.docs.front().json;
        // Every line is a problem but the note on the default port.
        size_t notes = 0;
        for (const std::string &line : r.lines) {
            // Matches by substring. Any line that contains "port 3333 is used" is treated as a
            // note, not a problem.
            notes += line.find("port 3333 is used") != std::string::npos ? 1 : 0;
        }
        // Ties the returned count to the lines. Each logged line except the default-port note must
        // count once, no more and no less.
        EXPECT_EQ(r.problems, r.lines.size() - notes) << c.docs.front().json;
    }
}


// A key that no reader of its object knows is named, with the known key a
// misspelling is close to (case and "-" or "_" aside); it counts as a
// problem. Thread profiles, algorithm switches and aliases of a backend
// section, and unknown keys holding null, are not named.
TEST(ConfigCheck, UnknownKeysAreNamedWithTheNearestKnownKey)
{
    // No usable flag: every case here runs with usable set to true.
    struct Case
    {
        std::vector<Doc> docs;
        std::vector<std::string> lines;
    };
    // Expected matches ignore case, "-" and "_", so "Keep_Alive" is paired with "keepalive". A key
    // with no close match, such as "zzz" or "turbo", gets no suggestion. A key holding null
    // ("nul", "other") and algorithm or profile keys under "cpu" give no line. A control byte in a
    // key is shown escaped.
    const Case cases[] = {
        { { { "a.json", R"({"pools": [{"url": "h:1", "tsl": true, "Keep_Alive": 5, "zzz": 1, "nul": null,
                                        "t\u0001ls": true},
                                       {"ulr": "h:2"}],
                         "prnt-time": 5, "colours": false, "other": null,
                         "cpu": {"turbo": true, "rx/0": [0], "cn/0": false, "rx/wow": "rx/0", "*": [1], "yeild": false},
                         "randomx": {"mod": "light"}, "http": {"prot": 80}, "tls": {"cert-kye": "k"},
                         "dns": {"ttl": 5, "ipv7": true}, "api": {"ids": "x"}})" } },
          { "\"a.json\": unknown key \"prnt-time\", did you mean \"print-time\"? it is not used",
            "\"a.json\": unknown key \"colours\", did you mean \"colors\"? it is not used",
            "\"tls\" in \"a.json\": unknown key \"cert-kye\", did you mean \"cert_key\"? it is not used",
            "\"api\" in \"a.json\": unknown key \"ids\", did you mean \"id\"? it is not used",
            "\"http\" in \"a.json\": unknown key \"prot\", did you mean \"port\"? it is not used",
            "\"dns\" in \"a.json\": unknown key \"ipv7\", did you mean \"ipv6\"? it is not used",
            "\"cpu\" in \"a.json\": unknown key \"turbo\"; it is not used",
            "\"cpu\" in \"a.json\": unknown key \"yeild\", did you mean \"yield\"? it is not used",
            "\"randomx\" in \"a.json\": unknown key \"mod\", did you mean \"mode\"? it is not used",
            "pool 1 in \"a.json\": unknown key \"tsl\", did you mean \"tls\"? it is not used",
            "pool 1 in \"a.json\": unknown key \"Keep_Alive\", did you mean \"keepalive\"? it is not used",
            "pool 1 in \"a.json\": unknown key \"zzz\"; it is not used",
            "pool 1 in \"a.json\": unknown key \"t\\u0001ls\", did you mean \"tls\"? it is not used",
            "pool 2 in \"a.json\" has no \"url\" (give one with -o/--url); it is left out",
            "pool 2 in \"a.json\": unknown key \"ulr\", did you mean \"url\"? it is not used" } },
        // A benchmark run's object is known too.
        { { { "b.json", R"({"benchmark": {"size": "1M", "sise": 1}})" } },
          { "\"benchmark\" in \"b.json\": unknown key \"sise\", did you mean \"size\"? it is not used" } },
    };

    for (const Case &c : cases) {
        // The pool whose only key is "ulr" also gives the missing-url line, and that line counts
        // as a problem too.
        const Report r = report(c.docs, true);
        EXPECT_EQ(r.lines, tagged(c.lines)) << c.docs.front().json;
        // Every expected line is a problem here, since no case gives a default-port note.
        EXPECT_EQ(r.problems, c.lines.size()) << c.docs.front().json;
    }
}


// Bytes that are not UTF-8, control characters and long texts are shown
// escaped and cut at a whole character.
TEST(ConfigCheck, ValuesAreShownEscapedAndCutAtACharacter)
{
    // text is raw bytes, possibly invalid UTF-8; shown is the exact quoted form
    // ConfigKey::describe must return.
    struct Case
    {
        std::string text;
        std::string shown;
    };
    // Cut rule from the cases: the quote plus 58 "a" fill 59 bytes, and the 3-byte euro would end
    // at 62, past 61, so the cut comes before it and "..." follows. With 57 "a" it ends at 61 and
    // is kept. With 59 "a" the 4-character escape of 0xff would pass 61, so it is dropped whole.
    const Case cases[] = {
        { "ab\xff" "c", "\"ab\\xffc\"" },
        { "\xc3\xa9t\xc3", "\"\xc3\xa9t\\xc3\"" },                 // é kept, a lone lead byte escaped
        { "\xed\xa0\x80", "\"\\xed\\xa0\\x80\"" },                 // a surrogate is not UTF-8
        { "\xe2\x82", "\"\\xe2\\x82\"" },                           // a cut sequence
        { "a\x1b[31mb\"\\", "\"a\\u001b[31mb\\\"\\\\\"" },
        { "tab\there\nnl", "\"tab\\there\\nnl\"" },
        // A quote and 58 bytes of "a", then a three-byte euro sign that would pass byte 61: cut before it.
        { std::string(58, 'a') + "\xe2\x82\xac" + "zzzz", "\"" + std::string(58, 'a') + "..." },
        { std::string(57, 'a') + "\xe2\x82\xac" + "zzzz", "\"" + std::string(57, 'a') + "\xe2\x82\xac..." },
        // An escape is not split either.
        { std::string(59, 'a') + "\xff" + "zzzz", "\"" + std::string(59, 'a') + "..." },
    };

    for (const Case &c : cases) {
        // The length is passed explicitly, so bytes after an invalid one are not lost. rapidjson's
        // pointer-and-length constructor refers to c.text without copying, so c.text must outlive
        // value, as it does within this iteration.
        rapidjson::Value value(c.text.data(), static_cast<rapidjson::SizeType>(c.text.size()));
        // Only describe is tested here, with no chain. The same escaping in a full check line is
        // tested below.
        EXPECT_EQ(ConfigKey::describe(value), c.shown) << c.shown;
    }

    // The same in a line of the check.
    const Report r = report({ { "a.json", R"({)" + kPool + R"(, "cpu": {"argon2-impl": 5}, "log-file": 7,
                                             "user-agent": [1]})" },
                              { nullptr, "{\"randomx\": {\"mode\": \"t\xc3\xa9\xff\"}}" } },
                            true);
    // The second document is the command line, so its key is named --randomx-mode. The expected
    // line shows the valid two-byte sequence kept and the stray 0xff escaped. A value of the wrong
    // kind is described by its kind ("an array"), not by its contents.
    EXPECT_EQ(r.lines, tagged({ "\"log-file\" in \"a.json\" is 7, expected a text; no log file is written",
                                "\"user-agent\" in \"a.json\" is an array, expected a text; the built-in one is used",
                                "\"cpu\" \"argon2-impl\" in \"a.json\" is 5, expected a text; none is used",
                                "--randomx-mode is \"t\xc3\xa9\\xff\", expected auto, fast or light (or 0, 1 or 2); "
                                "auto is used" }));
}


// What corvex writes when it saves a configuration reads back without a
// line: the tables and the writers agree.
TEST(ConfigCheck, SavedConfigurationGivesNoLines)
{
    // A fixed topology takes the place of the machine's CPU information while the configuration is
    // read and saved, so the saved document does not depend on where the test runs.
    CpuInfoFacade::replace(new TopologyCpuInfo("pack:1 core:2 pu:1"));
    rapidjson::Document in;
    // Uses every section and many pool forms the writers produce: TLS, socks5 as a bare port,
    // daemon with a ZMQ port, self-select, and keepalive as a boolean and as seconds.
    in.Parse(R"({"pools": [{"url": "stratum+ssl://pool.example:443", "algo": "rx/0", "coin": "XMR",
                 "keepalive": true, "socks5": 9050, "tls-fingerprint": "ab"},
                {"url": "node.example:18081", "daemon": true, "daemon-zmq-port": 18083, "daemon-poll-interval": 500},
                {"url": "pool.example:3333", "self-select": "node.example:18081", "submit-to-origin": true,
                 "keepalive": 30}],
                "log-file": "/tmp/x.log", "title": "t", "verbose": 2, "pause-on-active": 30, "print-time": 5,
                "http": {"enabled": true, "port": 8080, "access-token": "t0k", "restricted": false},
                "tls": {"enabled": false, "protocols": "TLSv1.2 TLSv1.3", "cert": "c.pem", "cert_key": "k.pem"},
                "dns": {"ipv6": true, "ttl": 60}, "api": {"id": "i", "worker-id": "w"},
                "cpu": {"priority": 2, "huge-pages": 4096, "memory-pool": 16, "hw-aes": true,
                        "rx": [0, 1], "cn/0": false},
                "randomx": {"mode": "light", "init": 2}, "donate-level": 5, "retries": 3, "retry-pause": 7})");
    AppConfig config;
    // ASSERT rather than EXPECT: if the input is not accepted, nothing meaningful can be saved, so
    // the test stops here.
    ASSERT_TRUE(config.read(JsonValueReader(in), nullptr));
    rapidjson::Document saved;
    // Writes the configuration back out as JSON. This saved form, not the input above, is what the
    // check reads.
    config.toJSON(saved);
    // Undone after saving, before the check, so the replaced CPU information is not left in place
    // for other tests.
    CpuInfoFacade::release();

    ConfigChain chain;
    // Given a file origin, so any line would name "config.json". The test expects none at all.
    chain.add(std::move(saved), "config.json");
    test::LogCapture log;
    // Both the count and the log must be empty. A nonzero count would also show which writer and
    // table disagree through the captured lines.
    EXPECT_EQ(ConfigCheck::report(chain, true), 0u);
    EXPECT_EQ(log.plain(), std::vector<std::string>());
}


// Tests AppOptionTransform, which turns command-line options into a JSON document, logs its own
// lines and counts its own problems, apart from ConfigCheck.
TEST(ConfigCheck, OptionsThatAreNotNumbersOrKnownNames)
{
    using O = Options;
    struct Case
    {
        // Each pair is an option id and its argument, applied in order. A null argument stands for
        // an option that takes none, such as NoColor or Keepalive.
        std::vector<std::pair<int, const char *>> options;
        std::vector<std::string> lines;
    };
    // A number is read from its leading digits and the rest is named: "5s" gives 5, "50%" gives
    // 50, "4" followed by 0xff gives 4, and "abc", with no digits, gives 0.
    const Case cases[] = {
        { { { O::Threads, "abc" } }, { "-t/--threads \"abc\" is not a whole number; 0 is used" } },
        { { { O::PrintTime, "5s" } }, { "--print-time \"5s\" is not a whole number; 5 is used" } },
        { { { O::CpuMaxThreadsHint, "50%" } }, { "--cpu-max-threads-hint \"50%\" is not a whole number; 50 is used" } },
        { { { O::Threads, "4\xff" } }, { "-t/--threads \"4\\xff\" is not a whole number; 4 is used" } },
        { { { O::Algo, "foo" }, { O::Url, "h:1" } },
          { "-a/--algo \"foo\" is not a known algorithm; the algorithm the pool names will be used" } },
        { { { O::Coin, "zzz" } }, { "--coin \"zzz\" is not a known coin; the pool's algorithm will be used" } },
        // A pool address without a usable port is replaced by the next one, and that is said.
        { { { O::Url, "127.0.0.1:99999" }, { O::Url, "127.0.0.1:3333" } },
          { "-o/--url \"127.0.0.1:99999\" has no host or no usable port; the next -o/--url \"127.0.0.1:3333\" takes "
            "its place" } },
        // Ports are left to the keys' check, which names them as given.
        { { { O::HttpPort, "80x" }, { O::Url, "h:1" }, { O::DaemonZmqPort, "-1" } }, {} },
        // A benchmark run takes its own algorithm; a later known name replaces an unknown one.
        { { { O::Algo, "foo" }, { O::Bench, "1M" } }, {} },
        { { { O::Algo, "foo" }, { O::Algo, "rx/0" } }, {} },
        // The desktop application's command lines.
        { { { O::NoColor, nullptr }, { O::Url, "127.0.0.1:3333" }, { O::Algo, "rx" }, { O::Pass, "x" },
            { O::User, "XMR:addr.w#" }, { O::Keepalive, nullptr }, { O::PrintTime, "5" }, { O::Threads, "4" } },
          {} },
        { { { O::NoColor, nullptr }, { O::Bench, "1M" }, { O::PrintTime, "5" }, { O::Threads, "4" } }, {} },
    };

    for (const Case &c : cases) {
        // A fresh capture and transform per case, so neither lines nor the problem count carry
        // over between cases.
        test::LogCapture log;
        AppOptionTransform transform;
        // Starts as an empty object, because transform() adds members to it.
        rapidjson::Document doc(rapidjson::kObjectType);
        for (const auto &option : c.options) {
            // Order matters: a later -o/--url replaces one without a usable port, and a later
            // known --algo replaces an unknown one.
            transform.transform(doc, option.first, option.second);
        }
        // Whether an unknown --algo is reported depends on the options after it: a --bench or a
        // later known --algo leaves no line. So finalize() runs once all options are in, before
        // the log is compared.
        transform.finalize(doc);

        EXPECT_EQ(log.plain(), tagged(c.lines)) << c.options.front().second;
        // Each line the transform writes counts as exactly one problem.
        EXPECT_EQ(transform.problems(), c.lines.size()) << c.options.front().second;

        // The desktop application's lines give no line in the check either.
        if (c.options.front().first == O::NoColor) {
            ConfigChain chain;
            // No origin is given, so the document is checked as the command line's.
            chain.add(std::move(doc));
            // The transform already logged nothing for these cases; this adds that the resulting
            // document gives no line in the check either.
            EXPECT_EQ(ConfigCheck::report(chain, true), 0u) << c.options.front().second;
        }
    }
}


TEST(ConfigCheck, NoConfigurationLineNamesTheWizardOnlyWhenTheBuildSetsOne)
{
    // Capture begins before the three calls, so all three lines are collected in call order.
    test::LogCapture log;
    // An empty text and a null pointer must both give the line pointing to --help. Only a
    // non-empty text replaces that with "try" followed by the text itself.
    ConfigCheck::printNoConfig("");
    ConfigCheck::printNoConfig(nullptr);
    ConfigCheck::printNoConfig("https://wizard.example/");
    // The third call shows the given text is put into the line unchanged, not checked or
    // rewritten.
    EXPECT_EQ(log.plain(), (std::vector<std::string>{ "no valid configuration found, see corvex --help for the options",
                                                      "no valid configuration found, see corvex --help for the options",
                                                      "no valid configuration found, try https://wizard.example/" }));
}
