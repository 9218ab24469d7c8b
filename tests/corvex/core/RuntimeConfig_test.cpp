// The shared configuration: reading rules, write-back forms, TLS section and
// its self-signed certificate, HTTP API section, the start-up version lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/core/RuntimeConfig.h"
#include "corvex/network/DnsSettings.h"
#include "corvex/runtime/HttpApiSettings.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/JsonValueReader.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/TitleSetting.h"
#include "corvex/runtime/TlsSettings.h"

using namespace corvex;

namespace {

// A local configuration type whose write-back contains only the runtime members.
class TestConfig : public RuntimeConfig
{
public:
    void toJSON(rapidjson::Document &doc) const override { addRuntimeMembers(doc); }
};

// A parse error fails the test, but the document is still returned so the test can go on.
rapidjson::Document parse(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return doc;
}

// Compact writer with no spaces, which is why the expected JSON strings below contain none.
std::string dump(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// The smallest pools member with which read() succeeds; without an enabled pool it returns false.
constexpr const char *kPool = R"("pools":[{"url":"pool.invalid:3333"}])";

// Runs a test body inside a fresh temporary working directory.
class InTempDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs with a unique suffix and creates the directory.
        char tmpl[] = "/tmp/corvex-rtcfg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_previous = cwd;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }

    void TearDown() override
    {
        // Leaves the directory before removing it.
        ASSERT_EQ(chdir(m_previous.c_str()), 0);
        std::string cmd = "rm -rf '" + m_dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string m_dir;
    std::string m_previous;
};

} // namespace


TEST(RuntimeConfig, Defaults)
{
    TestConfig config;
    EXPECT_TRUE(config.isAutoSave());
    EXPECT_FALSE(config.isBackground());
    EXPECT_FALSE(config.isDryRun());
    EXPECT_FALSE(config.isSyslog());
    EXPECT_FALSE(config.isUpgrade());
    EXPECT_EQ(config.printTime(), 60u);
    EXPECT_TRUE(config.title().isEnabled());
    EXPECT_FALSE(config.tls().isEnabled());
    // The API is off by default, yet already restricted and bound to loopback on port 0.
    EXPECT_FALSE(config.http().isEnabled());
    EXPECT_TRUE(config.http().isRestricted());
    EXPECT_STREQ(config.http().host().data(), "127.0.0.1");
    EXPECT_EQ(config.http().port(), 0);
    EXPECT_FALSE(config.isWatch());   // no file
}


TEST(RuntimeConfig, ReadRulesTable)
{
    struct Case { std::string extra; uint32_t printTime; int verbose; bool colors; };
    // print-time 7200 is capped at 3600, a string "30" is ignored and 60 is kept, and 0 is kept.
    // verbose true gives 1 and false gives 0.
    const Case cases[] = {
        { R"("print-time":7200)",            3600, 0, true },
        { R"("print-time":"30")",            60,   0, true },
        { R"("print-time":0)",               0,    0, true },
        { R"("verbose":2)",                  60,   2, true },
        { R"("verbose":true)",               60,   1, true },
        { R"("verbose":false)",              60,   0, true },
        { R"("verbose":"3")",                60,   7, true },   // wrong kind keeps the level
        { R"("colors":false)",               60,   0, false },
    };

    for (const auto &c : cases) {
        // The level is preset to 7 only for the string case, so that "keeps the level" can be told
        // apart from a reset to 0.
        Logger::verboseLevel  = c.extra == R"("verbose":"3")" ? 7 : 0;
        Logger::colorsEnabled = true;

        const std::string json = "{" + std::string(kPool) + "," + c.extra + "}";
        auto doc = parse(json.c_str());
        TestConfig config;
        EXPECT_TRUE(config.read(JsonValueReader(doc), "x.json")) << json;
        EXPECT_EQ(config.printTime(), c.printTime) << json;
        EXPECT_EQ(Logger::verboseLevel, c.verbose) << json;
        EXPECT_EQ(Logger::colorsEnabled, c.colors) << json;
    }

    // Both are process-wide and are restored for later tests.
    Logger::verboseLevel  = 0;
    Logger::colorsEnabled = true;
}


TEST(RuntimeConfig, ReadFieldsAndProcessWideSettingsEvenWithoutPools)
{
    auto doc = parse(R"({"autosave":false,"background":true,"dry-run":true,"syslog":true,"watch":false,
        "log-file":"/tmp/x.log","user-agent":"ua/1","api":{"id":"rig-7"},"colors":false,"verbose":3,
        "dns":{"ipv6":true,"ttl":12}})");

    TestConfig config;
    // read() returns false for lack of a pool, but every other field below has still been read.
    EXPECT_FALSE(config.read(JsonValueReader(doc), "cfg.json"));   // no enabled pool
    EXPECT_STREQ(config.fileName().data(), "cfg.json");
    EXPECT_FALSE(config.isAutoSave());
    EXPECT_TRUE(config.isBackground());
    EXPECT_TRUE(config.isDryRun());
    EXPECT_TRUE(config.isSyslog());
    EXPECT_FALSE(config.isWatch());
    EXPECT_STREQ(config.logFile().data(), "/tmp/x.log");
    EXPECT_STREQ(config.userAgent().data(), "ua/1");
    EXPECT_STREQ(config.apiId().data(), "rig-7");
    EXPECT_TRUE(config.apiWorkerId().isEmpty());
    EXPECT_FALSE(Logger::colorsEnabled);
    EXPECT_EQ(Logger::verboseLevel, 3);
    // DNS settings are process-wide too, set from the "dns" member.
    EXPECT_TRUE(DnsSettings::current().isIPv6());
    EXPECT_EQ(DnsSettings::current().ttl(), 12u);

    // An empty reader touches nothing process-wide.
    TestConfig other;
    EXPECT_FALSE(other.read(JsonValueReader(), "y.json"));
    EXPECT_FALSE(Logger::colorsEnabled);
    EXPECT_EQ(Logger::verboseLevel, 3);

    // Restores the process-wide DNS, colour and verbosity settings.
    DnsSettings::setCurrent(DnsSettings());
    Logger::colorsEnabled = true;
    Logger::verboseLevel  = 0;
}


TEST(RuntimeConfig, WatchNeedsAFileAndSaveNeedsAName)
{
    auto doc = parse((std::string("{") + kPool + "}").c_str());

    TestConfig cmdline;
    // With no file name, watch stays off and save() fails.
    ASSERT_TRUE(cmdline.read(JsonValueReader(doc), nullptr));
    EXPECT_FALSE(cmdline.isWatch());
    EXPECT_FALSE(cmdline.save());

    TestConfig file;
    ASSERT_TRUE(file.read(JsonValueReader(doc), "/tmp/c.json"));
    // With a file name and no "watch" key, watching is on.
    EXPECT_TRUE(file.isWatch());
}


TEST(TitleSetting, ReadAndWriteBack)
{
    struct Case { const char *json; const char *written; };
    // A non-empty string is kept as the title, and false is kept. true, a missing key, a number
    // and an empty string all write back true.
    const Case cases[] = {
        { R"({"title":"my rig"})", R"("my rig")" },
        { R"({"title":false})",    "false" },
        { R"({"title":true})",     "true" },
        { R"({})",                 "true" },
        { R"({"title":5})",        "true" },
        { R"({"title":""})",       "true" },
    };

    for (const auto &c : cases) {
        auto doc = parse(c.json);
        TitleSetting title(JsonFields::getValue(doc, "title"));
        rapidjson::Document out;
        EXPECT_EQ(dump(title.toJSON(out)), c.written) << c.json;
    }
}


TEST(HttpApiSettings, ReadPortRangeAndWriteBack)
{
    // A port the API cannot listen on, or a token that is not a text, keeps
    // the API off rather than open it on a port or without a token nobody
    // asked for.
    struct Case { const char *json; uint16_t port; bool enabled; };
    // Ports 65536, 99999, -1 and "80" read as 0 and disable the API. A numeric token disables it
    // too, while a null token does not.
    const Case cases[] = {
        { R"({"http":{"enabled":true,"port":65535}})",                   65535, true },
        { R"({"http":{"enabled":true,"port":0}})",                       0,     true },
        { R"({"http":{"enabled":true,"port":65536}})",                   0,     false },
        { R"({"http":{"enabled":true,"port":99999}})",                   0,     false },
        { R"({"http":{"enabled":true,"port":-1}})",                      0,     false },
        { R"({"http":{"enabled":true,"port":"80"}})",                    0,     false },
        { R"({"http":{"enabled":true,"port":8080}})",                    8080,  true },
        { R"({"http":{"enabled":true,"port":8080,"access-token":5}})",   8080,  false },
        { R"({"http":{"enabled":true,"port":8080,"access-token":null}})", 8080, true },
    };
    for (const auto &c : cases) {
        auto doc = parse(c.json);
        const HttpApiSettings http(doc["http"]);
        EXPECT_EQ(http.port(), c.port) << c.json;
        EXPECT_EQ(http.isEnabled(), c.enabled) << c.json;
    }

    rapidjson::Document out;
    // The default form: off, loopback, port 0, null token, restricted.
    EXPECT_EQ(dump(HttpApiSettings(JsonFields::kNull).toJSON(out)),
              R"({"enabled":false,"host":"127.0.0.1","port":0,"access-token":null,"restricted":true})");

    auto doc = parse(R"({"enabled":true,"host":"","port":81,"access-token":"t0k","restricted":false})");
    // An empty host is written back as null.
    EXPECT_EQ(dump(HttpApiSettings(doc).toJSON(out)),
              R"({"enabled":true,"host":null,"port":81,"access-token":"t0k","restricted":false})");
}


TEST(HttpApiSettings, Equality)
{
    auto a = parse(R"({"enabled":true,"port":1,"access-token":""})");
    auto b = parse(R"({"enabled":true,"port":1})");
    auto c = parse(R"({"enabled":true,"port":2})");
    auto d = parse(R"({"enabled":true,"port":1,"host":"0.0.0.0"})");
    EXPECT_TRUE(HttpApiSettings(a).isEqual(HttpApiSettings(b)));   // "" and missing token alike
    // Settings that differ only by port, or only by host, are unequal.
    EXPECT_FALSE(HttpApiSettings(b).isEqual(HttpApiSettings(c)));
    EXPECT_FALSE(HttpApiSettings(b).isEqual(HttpApiSettings(d)));
    // Default construction and construction from null give equal settings.
    EXPECT_TRUE(HttpApiSettings().isEqual(HttpApiSettings(JsonFields::kNull)));
}


TEST(TlsSettings, ObjectFormWithoutGeneration)
{
    auto doc = parse(R"({"enabled":true,"protocols":"TLSv1.3 bogus TLSv1.2","cert":"c.pem","cert-key":"k.pem",
                          "ciphers":"HIGH","dhparam":"dh.pem"})");
    TlsSettings tls(doc);
    EXPECT_TRUE(tls.isEnabled());
    // Unknown protocol names are dropped and the known ones are combined as flags.
    EXPECT_EQ(tls.protocols(), TlsSettings::TLSv1_2 | TlsSettings::TLSv1_3);
    EXPECT_STREQ(tls.certKey().data(), "k.pem");   // the "cert-key" spelling

    rapidjson::Document out;
    // Protocols are written in ascending order whatever the input order. The key is written as
    // "cert_key", and an absent ciphersuites is written as null.
    EXPECT_EQ(dump(tls.toJSON(out)),
              R"({"enabled":true,"protocols":"TLSv1.2 TLSv1.3","cert":"c.pem","cert_key":"k.pem","ciphers":"HIGH",)"
              R"("ciphersuites":null,"dhparam":"dh.pem"})");

    auto unknown = parse(R"({"protocols":"SSLv3 foo","cert":"c","cert_key":"k"})");
    // With only unknown names the flags are 0, which is written back as null.
    EXPECT_EQ(TlsSettings(unknown).protocols(), 0u);
    EXPECT_EQ(dump(TlsSettings(unknown).toJSON(out)["protocols"]), "null");

    EXPECT_FALSE(TlsSettings(JsonFields::kNull).isEnabled());
    auto off = parse(R"({"enabled":false})");
    EXPECT_FALSE(TlsSettings(off).isEnabled());
}


TEST_F(InTempDir, TlsFalseGeneratesNothing)
{
    // Neither false nor an object with enabled false causes certificate files to be generated.
    auto doc = parse(R"({"a":false,"b":{"enabled":false}})");
    EXPECT_FALSE(TlsSettings(doc["a"]).isEnabled());
    EXPECT_FALSE(TlsSettings(doc["b"]).isEnabled());
    EXPECT_NE(access(TlsSettings::kCertFile, F_OK), 0);
    EXPECT_NE(access(TlsSettings::kCertKeyFile, F_OK), 0);
}


TEST_F(InTempDir, TlsGeneratesSelfSignedPairOnceAndReusesIt)
{
    // A string turns TLS on and supplies the certificate name; true turns it on too.
    auto doc = parse(R"({"a":"example","b":true})");

    TlsSettings first(doc["a"]);
    EXPECT_TRUE(first.isEnabled());
    EXPECT_NE(access(TlsSettings::kCertFile, F_OK), 0);   // reading writes nothing
    // ensureCertificate() generates the pair and points the settings at the two default file
    // names.
    ASSERT_TRUE(first.ensureCertificate());
    EXPECT_STREQ(first.cert().data(), "cert.pem");
    EXPECT_STREQ(first.certKey().data(), "cert_key.pem");

    FILE *f = fopen("cert.pem", "r");
    ASSERT_NE(f, nullptr);
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(cert, nullptr);

    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn));
    EXPECT_STREQ(cn, "example");
    // Self-signed: the issuer equals the subject.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 1);
    EXPECT_EQ(X509_get_version(cert), 0);   // version 1
    int days = 0, seconds = 0;
    // Valid for exactly 3650 days with no extra seconds.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);

    EVP_PKEY *pub = X509_get0_pubkey(cert);
    // A 2048-bit key, and the certificate verifies against its own public key.
    EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
    EXPECT_EQ(X509_verify(cert, pub), 1);

    f = fopen("cert_key.pem", "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(key, nullptr);
    // The stored private key matches the certificate.
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    EVP_PKEY_free(key);
    X509_free(cert);

    struct stat st{};
    ASSERT_EQ(stat("cert_key.pem", &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);   // the private key is not readable by others

    // A second configuration reuses the pair (same bytes, not regenerated).
    struct stat before{};
    ASSERT_EQ(stat("cert.pem", &before), 0);
    TlsSettings second(doc["b"]);
    EXPECT_TRUE(second.isEnabled());
    ASSERT_TRUE(second.ensureCertificate());
    EXPECT_STREQ(second.cert().data(), "cert.pem");
    struct stat after{};
    ASSERT_EQ(stat("cert.pem", &after), 0);
    // Same inode and same modification time, so the existing file was reused, not rewritten.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}


TEST_F(InTempDir, TlsObjectWithoutCertificateGeneratesWithGenName)
{
    // In object form without a certificate, "gen" supplies the common name of the generated
    // certificate.
    auto doc = parse(R"({"gen":"api.local"})");
    TlsSettings tls(doc);
    ASSERT_TRUE(tls.ensureCertificate());
    ASSERT_STREQ(tls.cert().data(), "cert.pem");

    FILE *f = fopen("cert.pem", "r");
    ASSERT_NE(f, nullptr);
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(cert, nullptr);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn));
    EXPECT_STREQ(cn, "api.local");
    X509_free(cert);
}


TEST_F(InTempDir, TlsWriteFailureLeavesNoCertificateConfigured)
{
    // A directory named cert.pem makes writing the certificate fail.
    ASSERT_EQ(mkdir("cert.pem", 0700), 0);   // the certificate cannot be written

    std::vector<std::string> lines;
    // Same plain-line sink as in the HTTP tests.
    class Sink : public ILogSink
    {
    public:
        explicit Sink(std::vector<std::string> *out) : m_out(out) {}
        void print(uint64_t, int, const char *line, size_t offset, size_t size, bool colors) override
        {
            if (!colors) {
                m_out->emplace_back(line + offset, size - offset - 1);
            }
        }
        std::vector<std::string> *m_out;
    };
    // The logger is set up before the sink is added and destroyed before the lines are checked.
    Logger::init();
    Logger::add(new Sink(&lines));

    // "true" asks for a generated certificate.
    auto doc = parse("true");
    TlsSettings tls(doc);
    EXPECT_FALSE(tls.ensureCertificate());
    Logger::destroy();

    // After the failure no certificate or key path is set, and exactly one line is logged.
    EXPECT_TRUE(tls.cert().isEmpty());
    EXPECT_TRUE(tls.certKey().isEmpty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "unable to write certificate to disk.");
}


TEST(RuntimeConfig, WritesBackEveryRuntimeKey)
{
    auto doc = parse(R"({"pools":[{"url":"pool.invalid:3333"}],"title":"rig","print-time":30,
                          "http":{"enabled":true,"port":4000},"api":{"worker-id":"w1"}})");
    TestConfig config;
    ASSERT_TRUE(config.read(JsonValueReader(doc), nullptr));

    rapidjson::Document out(rapidjson::kObjectType);
    config.toJSON(out);
    // Every runtime key is present in the output, whether or not the input set it.
    for (const char *key : { "api", "http", "autosave", "background", "colors", "title", "dry-run", "log-file",
                             "pools", "donate-level", "retries", "retry-pause", "print-time", "syslog", "tls",
                             "dns", "user-agent", "verbose", "watch" }) {
        EXPECT_TRUE(out.HasMember(key)) << key;
    }
    EXPECT_STREQ(out["title"].GetString(), "rig");
    EXPECT_EQ(out["print-time"].GetUint(), 30u);
    EXPECT_EQ(out["http"]["port"].GetUint(), 4000u);
    EXPECT_STREQ(out["api"]["worker-id"].GetString(), "w1");
    // An absent API id is written as null.
    EXPECT_TRUE(out["api"]["id"].IsNull());

    // What was written reads back to the same settings.
    TestConfig again;
    // The output is read back into a second configuration and compared field by field.
    ASSERT_TRUE(again.read(JsonValueReader(out), nullptr));
    EXPECT_EQ(again.printTime(), 30u);
    EXPECT_TRUE(again.http().isEqual(config.http()));
    EXPECT_TRUE(again.pools() == config.pools());
    EXPECT_STREQ(again.title().value().data(), "rig");
}


TEST(RuntimeConfig, PrintVersionsLines)
{
    class Sink : public ILogSink
    {
    public:
        // Every version line is logged at level None; plain and coloured forms go to separate
        // lists.
        void print(uint64_t, int level, const char *line, size_t offset, size_t size, bool colors) override
        {
            EXPECT_EQ(level, LogLevel::None);
            (colors ? coloured : plain).emplace_back(line + offset, size - offset - 1);
        }
        std::vector<std::string> coloured, plain;
    };

    auto *sink = new Sink;
    Logger::init();
    Logger::add(sink);
    RuntimeConfig::printVersions("hwloc/2.9.0");
    // Each call yields two lines, so two calls give four; the second call's last line ends with
    // the library text it was given.
    RuntimeConfig::printVersions("basic/1");
    // Copied out before Logger::destroy so the checks no longer touch the sink.
    const std::vector<std::string> coloured = sink->coloured, plain = sink->plain;
    Logger::destroy();

    ASSERT_EQ(plain.size(), 4u);
    // The ABOUT line holds the program version, compiler and build target; the LIBS line ends with
    // the text passed in.
    EXPECT_TRUE(std::regex_match(plain[0], std::regex(R"( \* ABOUT        Corvex/\d+\.\d+\.\d+ (gcc|clang)/\d+\.\d+\.\d+ )"
                                                      R"(\(built for Linux x86-64, 64 bit\))")))
        << plain[0];
    EXPECT_TRUE(std::regex_match(plain[1], std::regex(R"( \* LIBS         libuv/\d+\.\d+\.\d+ OpenSSL/.{5} hwloc/2\.9\.0)")))
        << plain[1];
    EXPECT_EQ(plain[3].substr(plain[3].size() - 8), " basic/1");

    // In the coloured form each field is wrapped in its own ANSI escape sequence and reset.
    const std::regex about("\x1b\\[1;32m \\* \x1b\\[0m\x1b\\[1;37mABOUT        \x1b\\[0m\x1b\\[1;36mCorvex/[0-9.]+\x1b\\[0m"
                           "\x1b\\[1;37m [a-z]+/[0-9.]+\x1b\\[0m\x1b\\[1;37m \\(built for Linux\x1b\\[0m"
                           "\x1b\\[1;37m x86-64,\x1b\\[0m\x1b\\[1;37m 64 bit\\)\x1b\\[0m.*");
    ASSERT_EQ(coloured.size(), 4u);
    EXPECT_TRUE(std::regex_match(coloured[0], about));
    EXPECT_EQ(coloured[1].substr(0, 40), "\x1b[1;32m * \x1b[0m\x1b[1;37mLIBS         libuv/");
}
