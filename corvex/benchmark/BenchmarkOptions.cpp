#include "corvex/benchmark/BenchmarkOptions.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <fmt/format.h>

#include "corvex/runtime/JsonFields.h"

#ifndef CORVEX_BENCHMARK_SERVICE
#   define CORVEX_BENCHMARK_SERVICE ""
#endif

namespace corvex {

namespace {

constexpr const char *kAlgo     = "algo";
constexpr const char *kHash     = "hash";
constexpr const char *kRotation = "rotation";
constexpr const char *kSeed     = "seed";
constexpr const char *kService  = "service";
constexpr const char *kSize     = "size";
constexpr const char *kSubmit   = "submit";
constexpr const char *kToken    = "token";
constexpr const char *kUser     = "user";
constexpr const char *kVerify   = "verify";


rapidjson::Value textOrNull(const String &text, rapidjson::Document &doc)
{
    return text.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : text.toJSON(doc);
}


// "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address is a
// host); false for an empty host or a bad port.
bool splitService(const std::string &text, String &host, uint16_t &port)
{
    std::string name = text;
    std::string digits;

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
    if (!digits.empty() || (name.size() < text.size() && text.back() == ':')) {
        char *end             = nullptr;
        const unsigned long n = strtoul(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || n == 0 || n > 65535) {
            return false;
        }
        port = static_cast<uint16_t>(n);
    }

    host = String(name.c_str());
    return !name.empty();
}

} // namespace


std::shared_ptr<BenchmarkOptions> BenchmarkOptions::create(const rapidjson::Value &object, bool dmi)
{
    if (!object.IsObject() || object.ObjectEmpty()) {
        return nullptr;
    }

    auto options = std::make_shared<BenchmarkOptions>(object, dmi);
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

    const unsigned long n = strtoul(text, nullptr, 10);
    const auto equals     = [text, n](char suffix) {
        return strcasecmp(text, (std::to_string(n) + suffix).c_str()) == 0;
    };

    if (n >= 1 && n <= 10 && equals('M')) {
        return static_cast<uint32_t>(n) * 1000000;
    }
    if ((n == 250 || n == 500) && equals('K')) {
        return static_cast<uint32_t>(n) * 1000;
    }

    return 0;
}


BenchmarkOptions::BenchmarkOptions(const rapidjson::Value &object, bool dmi) :
    m_algorithm(JsonFields::getString(object, kAlgo)),
    m_submit(JsonFields::getBool(object, kSubmit)),
    m_dmi(dmi),
    m_verify(JsonFields::getString(object, kVerify)),
    m_seed(JsonFields::getString(object, kSeed)),
    m_token(JsonFields::getString(object, kToken)),
    m_user(JsonFields::getString(object, kUser)),
    m_service(JsonFields::getString(object, kService)),
    m_size(parseSize(JsonFields::getString(object, kSize)))
{
    const Algorithm::Family family = m_algorithm.family();
    if (family != Algorithm::FAMILY_RANDOM_X && family != Algorithm::FAMILY_GHOSTRIDER) {
        m_algorithm = Algorithm(Algorithm::RX_0);
    }

    if (const char *rotation = JsonFields::getString(object, kRotation)) {
        m_rotation = static_cast<uint32_t>(strtoul(rotation, nullptr, 10));
    }
    if (const char *hash = JsonFields::getString(object, kHash)) {
        m_hash = strtoull(hash, nullptr, 16);
    }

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

    if (m_size == 0) {
        out.AddMember(StringRef(kSize), 0, allocator);
    }
    else {
        const std::string size = m_size > 999999 ? fmt::format("{}M", m_size / 1000000) : fmt::format("{}K", m_size / 1000);
        out.AddMember(StringRef(kSize), Value(size.c_str(), allocator), allocator);
    }

    out.AddMember(StringRef(kAlgo),   m_algorithm.toJSON(), allocator);
    out.AddMember(StringRef(kSubmit), m_submit, allocator);
    out.AddMember(StringRef(kVerify), textOrNull(m_verify, doc), allocator);
    out.AddMember(StringRef(kToken),  textOrNull(m_token, doc), allocator);
    out.AddMember(StringRef(kSeed),   textOrNull(m_seed, doc), allocator);
    out.AddMember(StringRef(kUser),   textOrNull(m_user, doc), allocator);
    out.AddMember(StringRef(kHash),   m_hash ? Value(fmt::format("{:016X}", m_hash).c_str(), allocator) : Value(),
                  allocator);

    if (!m_service.isEmpty()) {
        out.AddMember(StringRef(kService), m_service.toJSON(doc), allocator);
    }

    return out;
}

} // namespace corvex
