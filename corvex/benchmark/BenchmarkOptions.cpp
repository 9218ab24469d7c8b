/*
 * Reads the "benchmark" configuration object into a BenchmarkOptions record and writes it back out
 * as JSON. kKeys lists each accepted key, some with a check function from the anonymous namespace,
 * and kShape is built from that table. The constructor reads each value through the key handles:
 * it turns the size text, rotation and hash sum into numbers and splits the service text into a
 * host and a port. create() wraps the constructor and returns null when the object asks for
 * neither a run nor a verification. toJSON() writes the keys in a fixed order, with unset texts as
 * null.
 */
#include "corvex/benchmark/BenchmarkOptions.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <fmt/format.h>

#include "corvex/runtime/ConfigKey.h"

#ifndef CORVEX_BENCHMARK_SERVICE
// The service text the constructor uses when the object gives none; it is split like a configured
// one.
#   define CORVEX_BENCHMARK_SERVICE ""
#endif

namespace corvex {

namespace {

// Empty text becomes JSON null, so toJSON writes null rather than "" for an unset verify, token,
// seed or user.
rapidjson::Value textOrNull(const String &text, rapidjson::Document &doc)
{
    return text.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : text.toJSON(doc);
}


// "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address is a
// host); false for an empty host or a bad port.
bool splitService(const std::string &text, String &host, uint16_t &port)
{
    // With no brackets and either no colon or several colons, the whole text is the host, so
    // "a:b:c" gives host "a:b:c" and port 443.
    std::string name = text;
    std::string digits;

    // In the bracketed form the host lies between the brackets, and only ':' may follow the
    // closing one: "[::1]x" fails, while "[::1]:8080" gives "::1" and the digits "8080".
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            return false;
        }
        name = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            digits = text.substr(close + 2);
        }
    }
    else if (text.find(':') != std::string::npos && text.find(':') == text.rfind(':')) {
        name   = text.substr(0, text.find(':'));
        digits = text.substr(text.find(':') + 1);
    }

    port = BenchmarkOptions::kDefaultServicePort;
    // A trailing colon with nothing after it, as in "node:" or "[::1]:", still enters this block,
    // so the empty digits fail instead of falling back to 443.
    if (!digits.empty() || (name.size() < text.size() && text.back() == ':')) {
        char *end             = nullptr;
        const unsigned long n = strtoul(digits.c_str(), &end, 10);
        // The whole digit text must parse and lie in 1..65535, so "0", "65536" and "80x" are all
        // rejected.
        if (digits.empty() || *end != '\0' || n == 0 || n > 65535) {
            return false;
        }
        port = static_cast<uint16_t>(n);
    }

    host = String(name.c_str());
    // The host is assigned even when it is empty, but the result is then false, so "[]" and ":80"
    // fail.
    return !name.empty();
}

bool isSize(const rapidjson::Value &value)
{
    // Text is valid only when parseSize accepts it; a number is valid only when it is 0, which
    // matches the key's range of 0..0.
    return value.IsString() ? BenchmarkOptions::parseSize(value.GetString()) != 0 : value.GetUint64() == 0;
}


bool isRunAlgorithm(const rapidjson::Value &value)
{
    // Only the RandomX and GhostRider families pass; any other algorithm fails the check.
    const Algorithm::Family family = Algorithm(value).family();
    return family == Algorithm::FAMILY_RANDOM_X || family == Algorithm::FAMILY_GHOSTRIDER;
}


bool isDecimal(const rapidjson::Value &value)
{
    const char *text = value.GetString();
    // The text must be non-empty and all digits; strspn stops at the first other character, so
    // "12a" gives 2 against a length of 3 and fails.
    return *text && strspn(text, "0123456789") == value.GetStringLength();
}


bool isHashSum(const rapidjson::Value &value)
{
    const char *text = value.GetString();
    // At most 16 hex digits, so the constructor's base-16 read always fits in 64 bits.
    return *text && value.GetStringLength() <= 16 && strspn(text, "0123456789abcdefABCDEF") == value.GetStringLength();
}


bool isService(const rapidjson::Value &value)
{
    String host;
    uint16_t port = 0;
    return splitService(value.GetString(), host, port);
}


using K = ConfigKey;

// One entry per accepted key, each with its allowed JSON types and, for some, a check function
// from above; "service" is the only key without fromOption.
constexpr ConfigKey kKeys[] = {
    K::make("size", K::Text | K::Int, "no benchmark is run").range(0, 0).fromOption("--bench")
        .when(isSize, "250K, 500K or 1M to 10M (--bench=1M)"),
    K::make("algo", K::Text, "rx/0 is used").fromOption("-a/--algo")
        .when(isRunAlgorithm, "a RandomX or GhostRider algorithm"),
    K::make("submit", K::Bool, "false is used").fromOption("--submit"),
    K::make("verify", K::Text, "none is used").fromOption("--verify"),
    K::make("seed", K::Text, "none is used").fromOption("--seed"),
    K::make("token", K::Text, "none is used").fromOption("--token"),
    K::make("user", K::Text, "none is used").fromOption("-u/--user"),
    K::make("service", K::Text, "no service is used").when(isService, "host, host:port or [IPv6]:port"),
    K::make("rotation", K::Text, "0 is used").fromOption("--rotation").when(isDecimal, "a decimal number as a text"),
    K::make("hash", K::Text, "no hash sum is checked").fromOption("--hash")
        .when(isHashSum, "up to 16 hexadecimal digits"),
};

// Named handles into kKeys; the constructor reads values through them, and toJSON takes its member
// names from their name field.
constexpr const ConfigKey &kSize     = pick(kKeys, "size");
constexpr const ConfigKey &kAlgo     = pick(kKeys, "algo");
constexpr const ConfigKey &kSubmit   = pick(kKeys, "submit");
constexpr const ConfigKey &kVerify   = pick(kKeys, "verify");
constexpr const ConfigKey &kSeed     = pick(kKeys, "seed");
constexpr const ConfigKey &kToken    = pick(kKeys, "token");
constexpr const ConfigKey &kUser     = pick(kKeys, "user");
constexpr const ConfigKey &kService  = pick(kKeys, "service");
constexpr const ConfigKey &kRotation = pick(kKeys, "rotation");
constexpr const ConfigKey &kHash     = pick(kKeys, "hash");

} // namespace


const ConfigShape BenchmarkOptions::kShape(kKeys);


std::shared_ptr<BenchmarkOptions> BenchmarkOptions::create(const rapidjson::Value &object, bool dmi)
{
    // A non-object or {} gives null before any key is read.
    if (!object.IsObject() || object.ObjectEmpty()) {
        return nullptr;
    }

    auto options = std::make_shared<BenchmarkOptions>(object, dmi);
    // Null when no run is asked for (size 0, from an absent or rejected size) and there is nothing
    // to verify; a verify id alone keeps the options.
    if (options->size() == 0 && options->verify().isEmpty()) {
        return nullptr;
    }

    return options;
}


uint32_t BenchmarkOptions::parseSize(const char *text)
{
    if (!text) {
        return 0;
    }

    // strtoul reads the leading number, and the lambda then requires the whole text to equal that
    // number plus the suffix, ignoring case. So "2m" gives 2000000, while "02M", " 2M" and "2.5M"
    // fail because the rebuilt "2M" differs from them.
    const unsigned long n = strtoul(text, nullptr, 10);
    const auto equals     = [text, n](char suffix) {
        return strcasecmp(text, (std::to_string(n) + suffix).c_str()) == 0;
    };

    if (n >= 1 && n <= 10 && equals('M')) {
        return static_cast<uint32_t>(n) * 1000000;
    }
    // Only these two K sizes are accepted: "250k" gives 250000, while "100K" gives 0.
    if ((n == 250 || n == 500) && equals('K')) {
        return static_cast<uint32_t>(n) * 1000;
    }

    return 0;
}


// The defaults follow the key table: rx/0, no submit, and null for absent texts; the size text
// goes through parseSize, so an absent or unaccepted size stays 0.
BenchmarkOptions::BenchmarkOptions(const rapidjson::Value &object, bool dmi) :
    m_algorithm(kAlgo.getText(object, "rx/0")),
    m_submit(kSubmit.getBool(object, false)),
    m_dmi(dmi),
    m_verify(kVerify.getText(object, nullptr)),
    m_seed(kSeed.getText(object, nullptr)),
    m_token(kToken.getText(object, nullptr)),
    m_user(kUser.getText(object, nullptr)),
    m_service(kService.getText(object, nullptr)),
    m_size(parseSize(kSize.getText(object, nullptr)))
{
    // Rotation and hash are read only when present, otherwise the member defaults of 0 remain; the
    // hash text is read in base 16.
    if (const char *rotation = kRotation.getText(object, nullptr)) {
        m_rotation = static_cast<uint32_t>(strtoul(rotation, nullptr, 10));
    }
    if (const char *hash = kHash.getText(object, nullptr)) {
        m_hash = strtoull(hash, nullptr, 16);
    }

    // When "service" is unset, the built-in text is split instead; if the split fails the host is
    // cleared, and the port is left as splitService set it.
    if (!splitService(m_service.isEmpty() ? CORVEX_BENCHMARK_SERVICE : m_service.data(), m_serviceHost, m_servicePort)) {
        m_serviceHost = String();
    }
}


rapidjson::Value BenchmarkOptions::toJSON(rapidjson::Document &doc) const
{
    using rapidjson::StringRef;
    using rapidjson::Value;

    auto &allocator = doc.GetAllocator();
    Value out(rapidjson::kObjectType);

    // A size of 0 is written as the number 0, any other size as text.
    if (m_size == 0) {
        out.AddMember(StringRef(kSize.name), 0, allocator);
    }
    else {
        // Counts above 999999 are written in M, others in K: 2000000 gives "2M" and 500000 gives
        // "500K". parseSize only yields exact multiples, so the text reads back to the same size.
        const std::string size = m_size > 999999 ? fmt::format("{}M", m_size / 1000000) : fmt::format("{}K", m_size / 1000);
        out.AddMember(StringRef(kSize.name), Value(size.c_str(), allocator), allocator);
    }

    out.AddMember(StringRef(kAlgo.name),   m_algorithm.toJSON(), allocator);
    out.AddMember(StringRef(kSubmit.name), m_submit, allocator);
    out.AddMember(StringRef(kVerify.name), textOrNull(m_verify, doc), allocator);
    out.AddMember(StringRef(kToken.name),  textOrNull(m_token, doc), allocator);
    out.AddMember(StringRef(kSeed.name),   textOrNull(m_seed, doc), allocator);
    out.AddMember(StringRef(kUser.name),   textOrNull(m_user, doc), allocator);
    // A set hash is written as 16 upper-case hex digits with leading zeros, so 0xABC becomes
    // "0000000000000ABC"; a hash of 0 is written as null.
    out.AddMember(StringRef(kHash.name),   m_hash ? Value(fmt::format("{:016X}", m_hash).c_str(), allocator) : Value(),
                  allocator);

    // Written only when the object gave it; the built-in fallback and the split host and port are
    // never written.
    if (!m_service.isEmpty()) {
        out.AddMember(StringRef(kService.name), m_service.toJSON(doc), allocator);
    }

    return out;
}

} // namespace corvex
