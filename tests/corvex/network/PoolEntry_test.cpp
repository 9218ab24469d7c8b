/*
 * Tests how pool configuration is read, checked, written back, compared and printed. PoolUrl
 * parses addresses and SocksProxyUrl reads proxy settings. PoolEntry builds one pool from a JSON
 * object, and PoolList loads the whole list with its retry and donation settings and hands enabled
 * entries to a strategy factory. Cases go through parse and entryOf so JSON text becomes an entry
 * in one call, and roundTrip writes it back for exact key-order checks. The benchmark codec and
 * strategy factory are static hooks, so their tests install them and reset them to null at the
 * end.
 */
#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "LogCapture.h"
#include "corvex/network/IPoolClient.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/PoolList.h"
#include "corvex/network/PoolUrl.h"
#include "corvex/network/SocksProxyUrl.h"
#include "corvex/runtime/JsonValueReader.h"

using namespace corvex;

namespace {

// A parse error fails the current test, but the document is still returned, so the case goes on
// and may fail further.
rapidjson::Document parse(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return doc;
}


std::string write(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}


PoolEntry entryOf(const char *json)
{
    auto doc = parse(json);
    return PoolEntry(doc);
}


std::string roundTrip(const char *json)
{
    rapidjson::Document out;
    return write(entryOf(json).toJSON(out));
}

} // namespace


TEST(PoolUrl, ParsesEverySchemeHostAndPort)
{
    struct Case { const char *text; bool ok; bool tls; PoolUrl::Scheme scheme; const char *host; uint16_t port; };
    const Case cases[] = {
        {"STRATUM+SSL://pool.example:443", true, true, PoolUrl::SCHEME_STRATUM, "pool.example", 443},
        {"stratum+tcp://pool.example:3334", true, false, PoolUrl::SCHEME_STRATUM, "pool.example", 3334},
        {"socks5://10.0.0.1:1080", true, false, PoolUrl::SCHEME_SOCKS5, "10.0.0.1", 1080},
        {"daemon+https://node.example:18081", true, true, PoolUrl::SCHEME_DAEMON, "node.example", 18081},
        {"Daemon+Http://node.example:18081", true, false, PoolUrl::SCHEME_DAEMON, "node.example", 18081},
        {"pool.example", true, false, PoolUrl::SCHEME_NONE, "pool.example", 3333},
        {"pool.example:abc", true, false, PoolUrl::SCHEME_NONE, "pool.example", 0},
        // A port is digits alone from 1 to 65535; anything else reads as 0, an unusable address.
        {"pool.example:8080/path?q=1", true, false, PoolUrl::SCHEME_NONE, "pool.example", 0},
        {"pool.example:65537", true, false, PoolUrl::SCHEME_NONE, "pool.example", 0},
        {"pool.example:99999999999999999999", true, false, PoolUrl::SCHEME_NONE, "pool.example", 0},
        {"127.0.0.1:1:2", true, false, PoolUrl::SCHEME_NONE, "127.0.0.1", 0},
        {"127.0.0.1:1 ", true, false, PoolUrl::SCHEME_NONE, "127.0.0.1", 0},
        {"pool.example:65535", true, false, PoolUrl::SCHEME_NONE, "pool.example", 65535},
        {"[::1]:3333", true, false, PoolUrl::SCHEME_NONE, "::1", 3333},
        {"stratum+ssl://[2001:db8::2]:5555", true, true, PoolUrl::SCHEME_STRATUM, "2001:db8::2", 5555},
        {"[::1]", false, false, PoolUrl::SCHEME_NONE, "", 3333},
        {"[::1:3333", false, false, PoolUrl::SCHEME_NONE, "", 3333},
        {"http://pool.example:80", false, false, PoolUrl::SCHEME_NONE, "", 3333},
        {"stratum+tcp://", false, false, PoolUrl::SCHEME_STRATUM, "", 3333},
        {"/pool.example", false, false, PoolUrl::SCHEME_NONE, "", 3333},
        {"", false, false, PoolUrl::SCHEME_NONE, "", 3333},
        {nullptr, false, false, PoolUrl::SCHEME_NONE, "", 3333},
    };

    for (const auto &c : cases) {
        // Streaming a null char pointer is undefined, so null cases get a text label.
        const char *label = c.text ? c.text : "null";
        PoolUrl url;
        EXPECT_EQ(url.parse(c.text), c.ok) << label;
        EXPECT_EQ(url.isTLS(), c.tls) << label;
        EXPECT_EQ(url.scheme(), c.scheme) << label;
        EXPECT_EQ(std::string(url.host().isNull() ? "" : url.host().data()), c.host) << label;
        EXPECT_EQ(url.port(), c.port) << label;
        // When parsing succeeds, url() gives back the text exactly as written, case included.
        if (c.ok) {
            EXPECT_TRUE(url.url() == c.text) << label;
        }
    }

    // Built from parts, the url joins host and port with no scheme, and TLS comes from the
    // argument rather than from text.
    PoolUrl built("host", 1234, true, PoolUrl::SCHEME_NONE);
    EXPECT_TRUE(built.url() == "host:1234");
    EXPECT_TRUE(built.isTLS());
    EXPECT_FALSE(built.isEqual(PoolUrl("host:1234")));   // tls differs
}


TEST(SocksProxyUrl, TextPortOrNothing)
{
    struct Case { const char *json; bool usable; const char *host; uint16_t port; const char *written; };
    const Case cases[] = {
        {"9050", true, "127.0.0.1", 9050, "9050"},
        {"\"socks5://10.0.0.1:1080\"", true, "10.0.0.1", 1080, "\"socks5://10.0.0.1:1080\""},
        {"\"10.0.0.2:1081\"", true, "10.0.0.2", 1081, "\"10.0.0.2:1081\""},
        {"\"stratum+tcp://10.0.0.1:1080\"", false, "10.0.0.1", 1080, "null"},
        {"\"ftp://10.0.0.1:1080\"", false, nullptr, 0, "null"},
        {"-5", false, nullptr, 0, "null"},
        {"70000", false, nullptr, 0, "null"},   // not kept in 16 bits
        {"\"10.0.0.2:99999\"", false, nullptr, 0, "null"},
        {"true", false, nullptr, 0, "null"},
        {"null", false, nullptr, 0, "null"},
    };

    for (const auto &c : cases) {
        auto doc = parse(c.json);
        SocksProxyUrl proxy(doc);
        EXPECT_EQ(proxy.isValid(), c.usable) << c.json;
        EXPECT_EQ(proxy.port(), c.port) << c.json;
        if (c.host) {
            EXPECT_STREQ(proxy.host(), c.host) << c.json;
        }
        rapidjson::Document out;
        EXPECT_EQ(write(proxy.toJSON(out)), c.written) << c.json;
    }
}


TEST(PoolEntry, ReadsFlagsModesAndKeepAlive)
{
    const PoolEntry tls = entryOf(R"({"url":"STRATUM+SSL://pool.example:443"})");
    EXPECT_TRUE(tls.isEnabled());
    EXPECT_TRUE(tls.isTLS());
    EXPECT_EQ(tls.mode(), MODE_POOL);

    const PoolEntry plain = entryOf(R"({"url":"pool.example"})");
    EXPECT_EQ(plain.port(), 3333);
    EXPECT_FALSE(plain.isTLS());
    EXPECT_EQ(plain.zmqPort(), -1);
    EXPECT_EQ(plain.pollInterval(), 1000u);
    EXPECT_EQ(plain.jobTimeout(), 15000u);

    // An entry is invalid with an unusable port, no url at all, or a scheme the url parser
    // refuses.
    EXPECT_FALSE(entryOf(R"({"url":"pool.example:abc"})").isValid());
    EXPECT_FALSE(entryOf(R"({"user":"u"})").isValid());
    EXPECT_FALSE(entryOf(R"({"url":"http://pool.example:80"})").isValid());

    // Disabled is not invalid: the entry is kept but not enabled.
    const PoolEntry disabled = entryOf(R"({"url":"pool.example:1","enabled":false})");
    EXPECT_TRUE(disabled.isValid());
    EXPECT_FALSE(disabled.isEnabled());

    // Keys of the wrong type count as absent...
    const PoolEntry wrongTypes = entryOf(
        R"({"url":"pool.example:1","user":5,"enabled":"no","algo":7,"daemon-poll-interval":-1,"keepalive":-5})");
    EXPECT_TRUE(wrongTypes.isValid());
    EXPECT_TRUE(wrongTypes.user().isNull());
    EXPECT_TRUE(wrongTypes.isEnabled());
    EXPECT_FALSE(wrongTypes.algorithm().isValid());
    EXPECT_EQ(wrongTypes.pollInterval(), 1000u);
    // A negative keepalive reads as 0, the same as absent.
    EXPECT_EQ(wrongTypes.keepAlive(), 0);

    // ...except where absent would connect otherwise than asked: a proxy, a
    // node, a ZMQ port, "tls" or a pinned certificate that cannot be used
    // leaves the entry out.
    for (const char *json : {
             R"({"url":"pool.example:1","tls":"yes"})",
             R"({"url":"pool.example:1","tls":1})",
             R"({"url":"pool.example:1","tls-fingerprint":5})",
             R"({"url":"pool.example:1","socks5":"127.0.0.1:99999"})",
             R"({"url":"pool.example:1","socks5":70000})",
             R"({"url":"pool.example:1","socks5":"ftp://h:1"})",
             R"({"url":"pool.example:1","self-select":"node:0"})",
             R"({"url":"pool.example:1","self-select":"node:18081/"})",
             R"({"url":"pool.example:1","daemon":true,"daemon-zmq-port":"7"})",
             R"({"url":"pool.example:1","daemon":true,"daemon-zmq-port":99999})",
             R"({"url":"pool.example:1","daemon":true,"daemon-zmq-port":0})",
         }) {
        // Each case fails on one key alone. The failing keys are a non-boolean tls, a non-string
        // fingerprint, an unusable proxy, a self-select address with port 0 or a path, or a daemon
        // ZMQ port that is a string, 0 or above 65535.
        EXPECT_FALSE(entryOf(json).isValid()) << json;
    }
    for (const char *json : {
             R"({"url":"pool.example:1","tls":null,"socks5":null,"self-select":null,"tls-fingerprint":null})",
             R"({"url":"pool.example:1","daemon":true,"daemon-zmq-port":-1})",
             R"({"url":"pool.example:1","daemon":true,"daemon-zmq-port":65535})",
             R"({"url":"pool.example:1","socks5":9050})",
         }) {
        // null counts as absent for these keys, -1 and 65535 are accepted ZMQ ports, and a numeric
        // proxy port is usable.
        EXPECT_TRUE(entryOf(json).isValid()) << json;
    }

    // No nicehash key is given, so the flag comes from the address itself.
    const PoolEntry nicehash = entryOf(R"({"url":"randomxmonero.auto.nicehash.com:9200"})");
    EXPECT_TRUE(nicehash.isNicehash());

    // Mode comes from keys, not the url scheme. A daemon+http url stays in pool mode,
    // "daemon":true gives daemon mode, and self-select with daemon set gives self-select mode.
    // submit-to-origin holds only in self-select mode.
    struct Mode { const char *json; PoolMode mode; bool submitToOrigin; };
    const Mode modes[] = {
        {R"({"url":"a:1"})", MODE_POOL, false},
        {R"({"url":"daemon+http://a:1"})", MODE_POOL, false},
        {R"({"url":"a:1","daemon":true})", MODE_DAEMON, false},
        {R"({"url":"a:1","daemon":true,"self-select":"node:18081","submit-to-origin":true})", MODE_SELF_SELECT, true},
        {R"({"url":"a:1","submit-to-origin":true})", MODE_POOL, false},
    };
    for (const auto &m : modes) {
        const PoolEntry entry = entryOf(m.json);
        EXPECT_EQ(entry.mode(), m.mode) << m.json;
        EXPECT_EQ(entry.isSubmitToOrigin(), m.submitToOrigin) << m.json;
    }

    // true means 60 seconds and 60 is written back as true, so the two read the same. Other
    // positive counts are written as numbers, while zero, negatives and strings read as 0 and
    // write as false.
    struct KeepAlive { const char *value; int seconds; const char *written; };
    const KeepAlive keepAlives[] = {
        {"true", 60, "true"}, {"60", 60, "true"}, {"false", 0, "false"}, {"30", 30, "30"},
        {"-5", 0, "false"}, {"\"60\"", 0, "false"}, {"0", 0, "false"},
    };
    for (const auto &k : keepAlives) {
        const std::string json = std::string(R"({"url":"a:1","keepalive":)") + k.value + "}";
        const PoolEntry entry = entryOf(json.c_str());
        EXPECT_EQ(entry.keepAlive(), k.seconds) << k.value;
        rapidjson::Document out;
        const auto written = entry.toJSON(out);
        EXPECT_EQ(write(written["keepalive"]), k.written) << k.value;
    }
}


TEST(PoolEntry, WritesBackInKeyOrder)
{
    // Keys are written in a fixed order whatever the input order, the algorithm name is normalized
    // so RandomX becomes rx/0, and a pool entry omits the daemon-only keys.
    EXPECT_EQ(roundTrip(R"({"url":"stratum+ssl://pool.example:443","user":"wallet","pass":"x","rig-id":"rig",)"
                        R"("algo":"RandomX","keepalive":30,"tls-fingerprint":"ab","socks5":9050,"sni":true})"),
              R"({"algo":"rx/0","coin":null,"url":"stratum+ssl://pool.example:443","user":"wallet","pass":"x",)"
              R"("rig-id":"rig","nicehash":false,"keepalive":30,"enabled":true,"tls":true,"sni":true,)"
              R"("tls-fingerprint":"ab","daemon":false,"socks5":9050,"self-select":null,"submit-to-origin":false})");

    // A daemon entry writes another set of keys. pass, rig-id, nicehash, keepalive and self-select
    // are left out, while spend-secret-key and the daemon timing and ZMQ keys appear with defaults
    // filled in. The given pass is dropped and the coin is upper-cased.
    EXPECT_EQ(roundTrip(R"({"url":"node:18081","daemon":true,"coin":"xmr","spend-secret-key":"k",)"
                        R"("daemon-poll-interval":500,"daemon-zmq-port":18083,"pass":"ignored"})"),
              R"({"algo":null,"coin":"XMR","url":"node:18081","user":null,"spend-secret-key":"k","enabled":true,)"
              R"("tls":false,"sni":false,"tls-fingerprint":null,"daemon":true,"socks5":null,)"
              R"("daemon-poll-interval":500,"daemon-job-timeout":15000,"daemon-zmq-port":18083})");

    // submit-to-origin is written as true here because self-select is set.
    EXPECT_EQ(roundTrip(R"({"url":"a:1","self-select":"daemon+https://node:1","submit-to-origin":true})"),
              R"({"algo":null,"coin":null,"url":"a:1","user":null,"pass":null,"rig-id":null,"nicehash":false,)"
              R"("keepalive":false,"enabled":true,"tls":false,"sni":false,"tls-fingerprint":null,"daemon":false,)"
              R"("socks5":null,"self-select":"daemon+https://node:1","submit-to-origin":true})");
}


// a and b differ only in submit-to-origin and ZMQ port yet compare equal. Each differing text
// changes one other field of a and must compare unequal.
TEST(PoolEntry, EqualityIgnoresOriginZmqAndSpendKey)
{
    const PoolEntry a = entryOf(R"({"url":"a:1","self-select":"n:2","submit-to-origin":true,"daemon-zmq-port":1})");
    const PoolEntry b = entryOf(R"({"url":"a:1","self-select":"n:2","submit-to-origin":false,"daemon-zmq-port":2})");
    EXPECT_TRUE(a.isEqual(b));

    const char *differing[] = {
        R"({"url":"a:1","self-select":"n:2","user":"u"})",
        R"({"url":"a:1","self-select":"n:3"})",
        R"({"url":"a:1","self-select":"n:2","socks5":1})",
        R"({"url":"a:1","self-select":"n:2","keepalive":true})",
        R"({"url":"a:1","self-select":"n:2","sni":true})",
        R"({"url":"a:1","self-select":"n:2","algo":"rx/0"})",
        R"({"url":"a:1","self-select":"n:2","daemon-job-timeout":1})",
    };
    for (const char *json : differing) {
        EXPECT_FALSE(a.isEqual(entryOf(json))) << json;
    }
}


// The url is cyan (1;36) by default, green (1;32) with TLS and red (1;31) when disabled. A set
// coin replaces the algorithm in its display form, and auto stands for no algorithm. A self-select
// address is green when its scheme is TLS and cyan otherwise, and submit-to-origin is appended
// when set.
TEST(PoolEntry, PrintableName)
{
    struct Case { const char *json; const char *name; };
    const Case cases[] = {
        {R"({"url":"a:1","algo":"rx/0"})", "\x1b[1;36ma:1\x1b[0m algo \x1b[1;37mrx/0\x1b[0m"},
        {R"({"url":"a:1","tls":true})", "\x1b[1;32ma:1\x1b[0m algo \x1b[1;37mauto\x1b[0m"},
        {R"({"url":"a:1","enabled":false,"coin":"monero"})", "\x1b[1;31ma:1\x1b[0m coin \x1b[1;37mMonero\x1b[0m"},
        {R"({"url":"a:1","self-select":"daemon+https://n:2","submit-to-origin":true})",
         "\x1b[1;36ma:1\x1b[0m algo \x1b[1;37mauto\x1b[0m self-select \x1b[1;32mdaemon+https://n:2\x1b[1;37m submit-to-origin\x1b[0m"},
        {R"({"url":"a:1","self-select":"n:2"})",
         "\x1b[1;36ma:1\x1b[0m algo \x1b[1;37mauto\x1b[0m self-select \x1b[1;36mn:2\x1b[1;37m\x1b[0m"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(entryOf(c.json).printableName(), c.name) << c.json;
    }
}


// Daemon and self-select keys pick their own clients. Otherwise an algorithm or coin of the notify
// family (kawpow, gr and RVN here) picks the notify stratum client.
TEST(PoolEntry, ClientKindByModeAlgorithmAndCoin)
{
    struct Case { const char *json; PoolEntry::ClientKind kind; };
    const Case cases[] = {
        {R"({"url":"a:1"})", PoolEntry::CLIENT_STRATUM},
        {R"({"url":"a:1","algo":"rx/0"})", PoolEntry::CLIENT_STRATUM},
        {R"({"url":"a:1","algo":"kawpow"})", PoolEntry::CLIENT_NOTIFY_STRATUM},
        {R"({"url":"a:1","algo":"gr"})", PoolEntry::CLIENT_NOTIFY_STRATUM},
        {R"({"url":"a:1","coin":"RVN"})", PoolEntry::CLIENT_NOTIFY_STRATUM},
        {R"({"url":"a:1","daemon":true})", PoolEntry::CLIENT_NODE_RPC},
        {R"({"url":"a:1","self-select":"n:2"})", PoolEntry::CLIENT_SELF_SELECT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(entryOf(c.json).clientKind(), c.kind) << c.json;
    }

    // Built in code with MODE_AUTO, the entry gets the switching client, and its url carries no
    // scheme.
    const PoolEntry donation("donate.example", 443, "u", "p", nullptr, 0, false, true, MODE_AUTO);
    EXPECT_EQ(donation.clientKind(), PoolEntry::CLIENT_SWITCHING_STRATUM);
    EXPECT_TRUE(donation.isTLS());
    EXPECT_TRUE(donation.url().url() == "donate.example:443");
    EXPECT_EQ(donation.url().scheme(), PoolUrl::SCHEME_NONE);

    // A benchmark entry has host benchmark and port 3333 even with empty options.
    const PoolEntry bench(std::shared_ptr<BenchmarkOptions>{});
    EXPECT_EQ(bench.clientKind(), PoolEntry::CLIENT_BENCHMARK);
    EXPECT_TRUE(bench.host() == "benchmark");
    EXPECT_EQ(bench.port(), 3333);

    // A kind without a client is skipped with a line naming the pool.
    test::LogCapture log;
    EXPECT_EQ(donation.createClient(0, nullptr), nullptr);
    EXPECT_EQ(bench.createClient(0, nullptr), nullptr);
    const auto lines = log.plain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" net      donate.example:443: this build has no automatic stratum client, the pool is skipped"),
              std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" net      benchmark:3333: this build has no benchmark client, the pool is skipped"),
              std::string::npos) << lines[1];
}


// Out-of-range or wrongly typed settings fall back to donate-level 1, donate-over-proxy 1, retries
// 5 and retry-pause 5. As donate levels 0 and 100 are refused while 5 is kept. For
// donate-over-proxy 3 is refused and 2 kept, retries 0 is refused and 1000 kept, and retry-pause
// 3601 is refused and 3600 kept. The string "7" and the float 2.0 are ignored.
TEST(PoolList, LoadsWithRangesAndSkipsInvalidEntries)
{
    struct Case { const char *json; size_t pools; size_t active; int donate; int overProxy; int retries; int pause; };
    const Case cases[] = {
        {R"({"pools":[{"url":"a:1"}],"donate-level":0})", 1, 1, 1, 1, 5, 5},
        {R"({"pools":[{"url":"a:1"}],"donate-level":100})", 1, 1, 1, 1, 5, 5},
        {R"({"pools":[{"url":"a:1"}],"donate-level":5,"donate-over-proxy":2})", 1, 1, 5, 2, 5, 5},
        {R"({"pools":[{"url":"a:1"}],"donate-over-proxy":3,"retries":0,"retry-pause":3601})", 1, 1, 1, 1, 5, 5},
        {R"({"pools":[{"url":"a:1"}],"retries":1000,"retry-pause":3600})", 1, 1, 1, 1, 1000, 3600},
        {R"({"pools":[{"url":"a:1"}],"retries":"7","donate-level":2.0})", 1, 1, 1, 1, 5, 5},
        {R"({"retries":7,"donate-level":3})", 0, 0, 1, 1, 5, 5},                 // no "pools": nothing else read
        {R"({"pools":{"url":"a:1"},"retries":7})", 0, 0, 1, 1, 5, 5},
        {R"({"pools":[{"url":"a:0"},"a:1",5,{"url":"b:2","enabled":false},{"url":"c:3"}],"retries":7})",
         2, 1, 1, 1, 7, 5},
    };

    for (const auto &c : cases) {
        auto doc = parse(c.json);
        PoolList list;
        list.load(JsonValueReader(doc));
        // data() keeps every valid entry, disabled ones included, while active() counts only
        // enabled ones. In the last case a:0, a bare string and a number are dropped, leaving b
        // and c with only c active.
        EXPECT_EQ(list.data().size(), c.pools) << c.json;
        EXPECT_EQ(list.active(), c.active) << c.json;
        EXPECT_EQ(list.donateLevel(), c.donate) << c.json;
        EXPECT_EQ(list.donateOverProxy(), c.overProxy) << c.json;
        EXPECT_EQ(list.retries(), c.retries) << c.json;
        EXPECT_EQ(list.retryPause(), c.pause) << c.json;
    }
}


// Output keys come in a fixed order whatever the input order, and the unset donate-over-proxy is
// written as its default 1.
TEST(PoolList, WritesBackInKeyOrderAndComparesWithoutDonation)
{
    auto doc = parse(R"({"retry-pause":9,"pools":[{"url":"a:1","user":"u"}],"donate-level":3,"retries":4})");
    PoolList list;
    list.load(JsonValueReader(doc));

    rapidjson::Document out(rapidjson::kObjectType);
    list.toJSON(out, out);
    EXPECT_EQ(write(out),
              R"({"donate-level":3,"donate-over-proxy":1,"pools":[{"algo":null,"coin":null,"url":"a:1","user":"u",)"
              R"("pass":null,"rig-id":null,"nicehash":false,"keepalive":false,"enabled":true,"tls":false,"sni":false,)"
              R"("tls-fingerprint":null,"daemon":false,"socks5":null,"self-select":null,"submit-to-origin":false}],)"
              R"("retries":4,"retry-pause":9})");

    // What is written reads back into an equal list.
    PoolList again;
    again.load(JsonValueReader(out));
    EXPECT_TRUE(again.isEqual(list));

    auto other = parse(R"({"retry-pause":9,"pools":[{"url":"a:1","user":"u"}],"donate-level":7,"retries":4,)"
                       R"("donate-over-proxy":0})");
    PoolList donationOnly;
    donationOnly.load(JsonValueReader(other));
    // Donation settings differ here yet the lists compare equal. Retries, retry pause, any pool
    // field and the pool count do count, as the texts below show.
    EXPECT_TRUE(donationOnly.isEqual(list));

    const char *differing[] = {
        R"({"retry-pause":8,"pools":[{"url":"a:1","user":"u"}],"retries":4})",
        R"({"retry-pause":9,"pools":[{"url":"a:1","user":"u"}],"retries":5})",
        R"({"retry-pause":9,"pools":[{"url":"a:1","user":"v"}],"retries":4})",
        R"({"retry-pause":9,"pools":[{"url":"a:1","user":"u"},{"url":"b:1"}],"retries":4})",
    };
    for (const char *json : differing) {
        auto d = parse(json);
        PoolList l;
        l.load(JsonValueReader(d));
        EXPECT_FALSE(l.isEqual(list)) << json;
    }
}


// The strategy kind depends on enabled entries, not all entries: one enabled gives fixed, two give
// failover.
TEST(PoolList, StrategyChoiceAndSummaryLines)
{
    auto doc = parse(R"({"pools":[{"url":"a:1","enabled":false},{"url":"b:2","algo":"rx/0"}]})");
    PoolList list;
    list.load(JsonValueReader(doc));
    EXPECT_EQ(list.strategyKind(), PoolList::STRATEGY_FIXED);
    ASSERT_EQ(list.enabledEntries().size(), 1u);
    EXPECT_TRUE(list.enabledEntries()[0].host() == "b");

    auto two = parse(R"({"pools":[{"url":"a:1"},{"url":"b:2","enabled":false},{"url":"c:3"}]})");
    PoolList failover;
    failover.load(JsonValueReader(two));
    EXPECT_EQ(failover.strategyKind(), PoolList::STRATEGY_FAILOVER);
    ASSERT_EQ(failover.enabledEntries().size(), 2u);
    EXPECT_TRUE(failover.enabledEntries()[1].host() == "c");

    test::LogCapture log;
    // print lists every entry, disabled ones too, numbered from 1 in list order.
    list.print();
    EXPECT_EQ(log.plain(), (std::vector<std::string>{" * POOL #1      a:1 algo auto", " * POOL #2      b:2 algo rx/0"}));
    ASSERT_EQ(log.colored().size(), 2u);
    EXPECT_NE(log.colored()[0].find("\x1b[1;31ma:1"), std::string::npos);   // disabled: red
}


namespace {

// Stands in for the benchmark options' reader and writer: the list only
// keeps, hands on and writes back what they give.
std::shared_ptr<int> benchmarkHolder = std::make_shared<int>(0);
// Holds the dmi flag the list passed to the reader on its last call.
bool lastDmi = false;

// Returns null unless the object has a size key, and the list treats null as no benchmark run.
std::shared_ptr<BenchmarkOptions> readBenchmark(const rapidjson::Value &object, bool dmi)
{
    lastDmi = dmi;
    if (!object.HasMember("size")) {
        return nullptr;
    }
    return std::shared_ptr<BenchmarkOptions>(benchmarkHolder, reinterpret_cast<BenchmarkOptions *>(benchmarkHolder.get()));
}

// Writes a fixed object so the list's output can be matched exactly.
rapidjson::Value writeBenchmark(const std::shared_ptr<BenchmarkOptions> &, rapidjson::Document &doc)
{
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("size", "1M", doc.GetAllocator());
    return out;
}

} // namespace


TEST(PoolList, BenchmarkOptionsReplaceThePools)
{
    // The codec is static, so it is cleared at the end of the test.
    PoolList::setBenchmarkCodec(readBenchmark, writeBenchmark);

    auto doc = parse(R"({"benchmark":{"size":"1M"},"dmi":false,"pools":[{"url":"a:1"}],"donate-level":5,"retries":9})");
    PoolList list;
    list.load(JsonValueReader(doc));
    EXPECT_FALSE(lastDmi);
    // A benchmark run replaces the configured pools with one benchmark entry sharing the list's
    // options, and it sets donation to 0.
    ASSERT_EQ(list.data().size(), 1u);
    EXPECT_EQ(list.data()[0].mode(), MODE_BENCHMARK);
    EXPECT_TRUE(list.data()[0].host() == "benchmark");
    EXPECT_EQ(list.data()[0].benchmark(), list.benchmark());
    EXPECT_EQ(list.active(), 1u);
    EXPECT_EQ(list.donateLevel(), 0);
    EXPECT_EQ(list.retries(), 5);   // nothing else is read

    rapidjson::Document out(rapidjson::kObjectType);
    list.toJSON(out, out);
    // Only the benchmark key is written back, through the registered writer.
    EXPECT_EQ(write(out), R"({"benchmark":{"size":"1M"}})");

    // A "benchmark" object that asks for no run leaves normal mining.
    auto normal = parse(R"({"benchmark":{"algo":"rx/0"},"pools":[{"url":"a:1"}],"donate-level":5})");
    PoolList mining;
    mining.load(JsonValueReader(normal));
    EXPECT_TRUE(lastDmi);   // "dmi" defaults to true
    EXPECT_EQ(mining.benchmark(), nullptr);
    EXPECT_EQ(mining.donateLevel(), 5);
    EXPECT_EQ(mining.data()[0].mode(), MODE_POOL);

    PoolList::setBenchmarkCodec(nullptr, nullptr);
}


namespace {

// One recorded factory call: the strategy kind, the host of each entry handed over, and the retry
// settings.
struct StrategyCall
{
    PoolList::StrategyKind kind;
    std::vector<std::string> hosts;
    int retryPause;
    int retries;
};
// Shared across this file, so the test below expects it to hold exactly its own two calls.
std::vector<StrategyCall> strategyCalls;

// Records each call and returns no strategy.
IPoolStrategy *recordStrategy(PoolList::StrategyKind kind, const std::vector<PoolEntry> &entries, int retryPause,
                              int retries, IPoolStrategyListener *)
{
    StrategyCall call{kind, {}, retryPause, retries};
    for (const auto &entry : entries) {
        call.hosts.emplace_back(entry.host().data());
    }
    strategyCalls.push_back(call);
    return nullptr;
}

} // namespace


TEST(PoolList, CreateStrategyHandsOnEnabledEntriesAndRetrySettings)
{
    // The factory is static and is cleared at the end, after which createStrategy returns null.
    PoolList::setStrategyFactory(recordStrategy);

    auto one = parse(R"({"pools":[{"url":"a:1","enabled":false},{"url":"b:2"}],"retries":3,"retry-pause":7})");
    PoolList fixed;
    fixed.load(JsonValueReader(one));
    fixed.createStrategy(nullptr);

    auto three = parse(R"({"pools":[{"url":"a:1"},{"url":"b:2","enabled":false},{"url":"c:3"}]})");
    PoolList failover;
    failover.load(JsonValueReader(three));
    failover.createStrategy(nullptr);

    ASSERT_EQ(strategyCalls.size(), 2u);
    EXPECT_EQ(strategyCalls[0].kind, PoolList::STRATEGY_FIXED);
    // Only enabled entries are handed over, in list order, along with the list's retry settings.
    EXPECT_EQ(strategyCalls[0].hosts, (std::vector<std::string>{"b"}));
    EXPECT_EQ(strategyCalls[0].retryPause, 7);
    EXPECT_EQ(strategyCalls[0].retries, 3);
    EXPECT_EQ(strategyCalls[1].kind, PoolList::STRATEGY_FAILOVER);
    EXPECT_EQ(strategyCalls[1].hosts, (std::vector<std::string>{"a", "c"}));

    PoolList::setStrategyFactory(nullptr);
    EXPECT_EQ(fixed.createStrategy(nullptr), nullptr);
}
