#include "corvex/runtime/OptionTransform.h"

#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OptionTable.h"
#include "corvex/runtime/PortText.h"
#include "corvex/runtime/ProcessInfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <string>

namespace corvex {

namespace {

using rapidjson::Document;
using rapidjson::StringRef;
using rapidjson::Value;

bool hasPort(const char *text)
{
    return PortText::read(text) == PortText::kValid;
}

// A whole number and nothing else: the digits with an optional sign.
bool isWholeNumber(const char *text)
{
    const char *digits = text + (*text == '-' || *text == '+' ? 1 : 0);
    return *digits && strspn(digits, "0123456789") == strlen(digits);
}

} // namespace

void OptionTransform::load(ConfigChain &chain, const ProcessInfo &process, OptionTransform &transform)
{
    const int argc = process.arguments().argc();
    char **argv    = process.arguments().argv();
    if (argc < 1 || !argv) {
        return;
    }

    Document doc(rapidjson::kObjectType);
    optind = 0;   // a full restart of the parser's state
    int key   = 0;
    int index = 0;
    while ((key = getopt_long(argc, argv, Options::kShort, Options::kLong, &index)) != -1) {
        if (key == Options::Config) {
            chain.add(std::move(doc));
            // A text that parses but adds nothing ([] or {}) is not reported.
            if (!chain.addFile(optarg) && !(chain.fileName() == optarg)) {
                ++transform.m_problems;
            }
            Document fresh(rapidjson::kObjectType);
            doc.Swap(fresh);
            continue;
        }
        if (key == '?' || key == ':') {
            ++transform.m_problems;   // the parser has said which
        }
        transform.transform(doc, key, optarg);
    }

    if (optind < argc) {
        Logger::print(LogLevel::WARNING, "%s: unsupported non-option argument '%s'", argv[0], argv[optind]);
        ++transform.m_problems;
    }

    transform.finalize(doc);
    chain.add(std::move(doc));
}

void OptionTransform::finalize(Document &doc)
{
    // A benchmark run (a size or a verify id) takes its own algorithm.
    auto benchmark        = doc.FindMember("benchmark");
    const bool isBenchRun = benchmark != doc.MemberEnd() && benchmark->value.IsObject() &&
                            (benchmark->value.HasMember("size") || benchmark->value.HasMember("verify"));
    if (!m_unknownAlgorithm.empty() && !isBenchRun) {
        Logger::print(LogLevel::WARNING,
                      "%s \x1b[0;33m-a/--algo %s is not a known algorithm; the algorithm the pool names will be "
                      "used\x1b[0m",
                      LogTag::config(), ConfigKey::quote(m_unknownAlgorithm.c_str()).c_str());
        ++m_problems;
    }
    if (!m_unknownCoin.empty()) {
        Logger::print(LogLevel::WARNING,
                      "%s \x1b[0;33m--coin %s is not a known coin; the pool's algorithm will be used\x1b[0m",
                      LogTag::config(), ConfigKey::quote(m_unknownCoin.c_str()).c_str());
        ++m_problems;
    }

    if (m_algorithm.isValid() || m_coin.isValid()) {
        auto pools = doc.FindMember("pools");
        if (pools != doc.MemberEnd() && pools->value.IsArray()) {
            for (Value &pool : pools->value.GetArray()) {
                if (!pool.IsObject()) {
                    continue;
                }
                if (m_algorithm.isValid() && !pool.HasMember("algo")) {
                    pool.AddMember("algo", Value(m_algorithm.name(), doc.GetAllocator()), doc.GetAllocator());
                }
                if (m_coin.isValid() && !pool.HasMember("coin")) {
                    pool.AddMember("coin", Value(m_coin.code(), doc.GetAllocator()), doc.GetAllocator());
                }
            }
        }
    }

    if (m_http) {
        setSectionBool(doc, "http", "enabled", true);
    }
}

void OptionTransform::transform(Document &doc, int key, const char *arg)
{
    switch (key) {
    case Options::Url:
        if (arg) {
            transformPoolUrl(doc, arg);
        }
        return;

    case Options::Stress:
        transformPoolUrl(doc, CORVEX_STRESS_POOL_URL);
        return;

    case Options::UserPass: {
        const char *colon = arg ? strrchr(arg, ':') : nullptr;
        if (!colon) {
            return;
        }
        const std::string user(arg, static_cast<size_t>(colon - arg));
        setArrayString(doc, "pools", "user", user.c_str());
        setArrayString(doc, "pools", "pass", colon + 1);
        return;
    }

    case Options::Algo:
        if (doc.HasMember("pools")) {
            setArrayString(doc, "pools", "algo", arg);
        }
        else {
            m_algorithm        = Algorithm(Algorithm::parse(arg));
            m_unknownAlgorithm = arg && !m_algorithm.isValid() ? arg : "";
        }
        return;

    case Options::Coin:
        if (doc.HasMember("pools")) {
            setArrayString(doc, "pools", "coin", arg);
        }
        else {
            m_coin        = Coin(Coin::parse(arg));
            m_unknownCoin = arg && !m_coin.isValid() ? arg : "";
        }
        return;

    case Options::HttpEnabled:
        m_http = true;
        return;

    case Options::HttpHost:
    case Options::HttpAccessToken:
        m_http = true;
        setSectionString(doc, "http", key == Options::HttpHost ? "host" : "access-token", arg);
        return;

    default:
        break;
    }

    // Text options.
    struct TextKey { int id; const char *section; const char *key; };
    static const TextKey pools[] = {
        { Options::User, nullptr, "user" },
        { Options::Pass, nullptr, "pass" },
        { Options::Proxy, nullptr, "socks5" },
        { Options::RigId, nullptr, "rig-id" },
        { Options::TlsFingerprint, nullptr, "tls-fingerprint" },
        { Options::SelfSelect, nullptr, "self-select" },
        { Options::SpendSecretKey, nullptr, "spend-secret-key" },
    };
    for (const auto &t : pools) {
        if (t.id == key) {
            setArrayString(doc, "pools", t.key, arg);
            return;
        }
    }
    static const TextKey texts[] = {
        { Options::LogFile, nullptr, "log-file" },
        { Options::UserAgent, nullptr, "user-agent" },
        { Options::Title, nullptr, "title" },
        { Options::ApiId, "api", "id" },
        { Options::ApiWorkerId, "api", "worker-id" },
        { Options::TlsCert, "tls", "cert" },
        { Options::TlsCertKey, "tls", "cert_key" },
        { Options::TlsDhparam, "tls", "dhparam" },
        { Options::TlsProtocols, "tls", "protocols" },
        { Options::TlsCiphers, "tls", "ciphers" },
        { Options::TlsCiphersuites, "tls", "ciphersuites" },
        { Options::TlsGen, "tls", "gen" },
    };
    for (const auto &t : texts) {
        if (t.id == key) {
            if (t.section) {
                setSectionString(doc, t.section, t.key, arg);
            }
            else {
                setString(doc, t.key, arg);
            }
            return;
        }
    }

    switch (key) {
    case Options::Retries:
    case Options::RetryPause:
    case Options::DonateLevel:
    case Options::DonateOverProxy:
    case Options::PrintTime:
    case Options::DnsTtl:
    case Options::DaemonPollInterval:
    case Options::DaemonJobTimeout:
        checkNumber(key, arg);
        transformUint64(doc, key, toUint64(arg));
        return;

    case Options::HttpPort:
    case Options::DaemonZmqPort:
        transformPort(doc, key, arg);
        return;

    case Options::Background:
    case Options::Syslog:
    case Options::Verbose:
    case Options::DryRun:
    case Options::DnsIpv6:
    case Options::Keepalive:
    case Options::Nicehash:
    case Options::Tls:
    case Options::Daemon:
    case Options::SubmitToOrigin:
        transformBoolean(doc, key, true);
        return;

    case Options::NoColor:
    case Options::NoTitle:
    case Options::HttpNoRestricted:
        transformBoolean(doc, key, false);
        return;

    default:
        return;   // the application's options and unknown ids
    }
}

void OptionTransform::transformBoolean(Document &doc, int key, bool value)
{
    switch (key) {
    case Options::Background:
        return setBool(doc, "background", value);
    case Options::Syslog:
        return setBool(doc, "syslog", value);
    case Options::Verbose:
        return setBool(doc, "verbose", value);
    case Options::DryRun:
        return setBool(doc, "dry-run", value);
    case Options::NoColor:
        return setBool(doc, "colors", value);
    case Options::NoTitle:
        return setBool(doc, "title", value);
    case Options::HttpNoRestricted:
        m_http = true;
        return setSectionBool(doc, "http", "restricted", value);
    case Options::DnsIpv6:
        return setSectionBool(doc, "dns", "ipv6", value);
    case Options::Keepalive:
        return setArrayBool(doc, "pools", "keepalive", value);
    case Options::Nicehash:
        return setArrayBool(doc, "pools", "nicehash", value);
    case Options::Tls:
        return setArrayBool(doc, "pools", "tls", value);
    case Options::Daemon:
        return setArrayBool(doc, "pools", "daemon", value);
    case Options::SubmitToOrigin:
        return setArrayBool(doc, "pools", "submit-to-origin", value);
    default:
        return;
    }
}

void OptionTransform::transformUint64(Document &doc, int key, uint64_t value)
{
    switch (key) {
    case Options::Retries:
        return setUint64(doc, "retries", value);
    case Options::RetryPause:
        return setUint64(doc, "retry-pause", value);
    case Options::DonateLevel:
        return setUint64(doc, "donate-level", value);
    case Options::DonateOverProxy:
        return setUint64(doc, "donate-over-proxy", value);
    case Options::PrintTime:
        return setUint64(doc, "print-time", value);
    case Options::DnsTtl:
        return setSectionUint64(doc, "dns", "ttl", value);
    case Options::DaemonPollInterval:
        return setArrayUint64(doc, "pools", "daemon-poll-interval", value);
    case Options::DaemonJobTimeout:
        return setArrayUint64(doc, "pools", "daemon-job-timeout", value);
    default:
        return;
    }
}

void OptionTransform::transformPort(Document &doc, int key, const char *arg)
{
    if (!arg) {
        return;
    }

    // A port is taken as written: a number as the number (so that its check
    // names it, and -1 stays -1), anything else as the text, which no port
    // reader takes.
    Value value;
    errno = 0;
    char *end          = nullptr;
    const long long n  = strtoll(arg, &end, 10);
    if (isWholeNumber(arg) && errno == 0 && end && *end == '\0') {
        value.SetInt64(n);
    }
    else {
        value.SetString(arg, doc.GetAllocator());
    }

    if (key == Options::HttpPort) {
        m_http = true;
        set(doc, section(doc, "http"), "port", std::move(value));
    }
    else {
        set(doc, arrayElement(doc, "pools", false), "daemon-zmq-port", std::move(value));
    }
}

void OptionTransform::transformPoolUrl(Document &doc, const char *url)
{
    auto &alloc = doc.GetAllocator();
    auto pools  = doc.FindMember("pools");
    if (pools == doc.MemberEnd()) {
        doc.AddMember("pools", Value(rapidjson::kArrayType), alloc);
        pools = doc.FindMember("pools");
    }
    else if (!pools->value.IsArray()) {
        pools->value.SetArray();
    }

    Value &array = pools->value;
    bool append  = array.Empty() || !array[array.Size() - 1].IsObject();
    if (!append) {
        const Value &last = array[array.Size() - 1];
        auto current      = last.FindMember("url");
        const bool given  = current != last.MemberEnd() && current->value.IsString();
        append            = given && isCompletePoolUrl(current->value.GetString());
        if (given && !append) {
            Logger::print(LogLevel::WARNING,
                          "%s \x1b[0;33m-o/--url %s has no host or no usable port; the next -o/--url %s takes its "
                          "place\x1b[0m",
                          LogTag::config(), ConfigKey::quote(current->value.GetString()).c_str(),
                          ConfigKey::quote(url).c_str());
            ++m_problems;
        }
    }
    if (append) {
        array.PushBack(Value(rapidjson::kObjectType), alloc);
    }
    setString(doc, array[array.Size() - 1], "url", url);
}

void OptionTransform::set(Document &doc, Value &obj, const char *key, Value &&value)
{
    if (!obj.IsObject()) {
        obj.SetObject();
    }
    auto member = obj.FindMember(key);
    if (member != obj.MemberEnd()) {
        member->value = value;   // moves
        return;
    }
    obj.AddMember(StringRef(key), value, doc.GetAllocator());
}

void OptionTransform::setBool(Document &doc, Value &obj, const char *key, bool value)
{
    set(doc, obj, key, Value(value));
}

void OptionTransform::setInt64(Document &doc, Value &obj, const char *key, int64_t value)
{
    set(doc, obj, key, Value(value));
}

void OptionTransform::setUint64(Document &doc, Value &obj, const char *key, uint64_t value)
{
    set(doc, obj, key, Value(value));
}

void OptionTransform::setString(Document &doc, Value &obj, const char *key, const char *value)
{
    if (!value) {
        return;
    }
    set(doc, obj, key, Value(value, doc.GetAllocator()));
}

Value &OptionTransform::section(Document &doc, const char *name)
{
    auto member = doc.FindMember(name);
    if (member == doc.MemberEnd()) {
        doc.AddMember(StringRef(name), Value(rapidjson::kObjectType), doc.GetAllocator());
        member = doc.FindMember(name);
    }
    else if (!member->value.IsObject()) {
        member->value.SetObject();
    }
    return member->value;
}

void OptionTransform::setSectionBool(Document &doc, const char *name, const char *key, bool value)
{
    setBool(doc, section(doc, name), key, value);
}

void OptionTransform::setSectionInt64(Document &doc, const char *name, const char *key, int64_t value)
{
    setInt64(doc, section(doc, name), key, value);
}

void OptionTransform::setSectionUint64(Document &doc, const char *name, const char *key, uint64_t value)
{
    setUint64(doc, section(doc, name), key, value);
}

void OptionTransform::setSectionString(Document &doc, const char *name, const char *key, const char *value)
{
    if (value) {
        setString(doc, section(doc, name), key, value);
    }
}

Value &OptionTransform::arrayElement(Document &doc, const char *arrayKey, bool newElement)
{
    auto &alloc = doc.GetAllocator();
    auto member = doc.FindMember(arrayKey);
    if (member == doc.MemberEnd()) {
        doc.AddMember(StringRef(arrayKey), Value(rapidjson::kArrayType), alloc);
        member = doc.FindMember(arrayKey);
    }
    else if (!member->value.IsArray()) {
        member->value.SetArray();
    }

    Value &array = member->value;
    if (newElement || array.Empty() || !array[array.Size() - 1].IsObject()) {
        array.PushBack(Value(rapidjson::kObjectType), alloc);
    }
    return array[array.Size() - 1];
}

void OptionTransform::setArrayBool(Document &doc, const char *arrayKey, const char *key, bool value, bool newElement)
{
    setBool(doc, arrayElement(doc, arrayKey, newElement), key, value);
}

void OptionTransform::setArrayUint64(Document &doc, const char *arrayKey, const char *key, uint64_t value,
                                     bool newElement)
{
    setUint64(doc, arrayElement(doc, arrayKey, newElement), key, value);
}

void OptionTransform::setArrayString(Document &doc, const char *arrayKey, const char *key, const char *value,
                                     bool newElement)
{
    if (value) {
        setString(doc, arrayElement(doc, arrayKey, newElement), key, value);
    }
}

std::string OptionTransform::optionName(int key)
{
    std::string name;
    if (key > 0 && key < 128) {
        name = std::string("-") + static_cast<char>(key) + "/";
    }
    for (const option *entry = Options::kLong; entry->name; ++entry) {
        if (entry->val == key) {
            return name + "--" + entry->name;
        }
    }
    return name;
}

bool OptionTransform::checkNumber(int key, const char *arg)
{
    if (!arg) {
        return false;
    }
    char *end = nullptr;
    const long value = strtol(arg, &end, 10);
    if (end != arg && *end == '\0') {
        return true;
    }
    Logger::print(LogLevel::WARNING, "%s \x1b[0;33m%s %s is not a whole number; %ld is used\x1b[0m", LogTag::config(),
                  optionName(key).c_str(), ConfigKey::quote(arg).c_str(), value);
    ++m_problems;
    return false;
}

uint64_t OptionTransform::toUint64(const char *arg)
{
    return arg ? static_cast<uint64_t>(strtol(arg, nullptr, 10)) : 0;
}

bool OptionTransform::isCompletePoolUrl(const char *url)
{
    if (!url) {
        return false;
    }

    const char *rest = url;
    if (const char *scheme = strstr(url, "://")) {
        static const char *const prefixes[] = { "stratum+tcp://", "stratum+ssl://", "socks5://", "daemon+https://",
                                                "daemon+http://" };
        bool known = false;
        for (const char *prefix : prefixes) {
            if (strncasecmp(url, prefix, strlen(prefix)) == 0) {
                known = true;
                break;
            }
        }
        if (!known) {
            return false;
        }
        rest = scheme + 3;
    }
    if (*rest == '\0' || *rest == '/') {
        return false;
    }

    if (*rest == '[') {
        const char *close = strchr(rest, ']');
        const char *colon = close ? strchr(close, ':') : nullptr;
        if (!colon) {
            return false;
        }
        return close - rest > 1 && hasPort(colon + 1);
    }

    const char *colon = strchr(rest, ':');
    if (!colon) {
        return true;   // the default port
    }
    return colon > rest && hasPort(colon + 1);
}

} // namespace corvex
