#pragma once

#include <cstdint>
#include <memory>

#include <rapidjson/document.h>

#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

// The "benchmark" object of the configuration: the run's algorithm and size,
// the expected sum, a seed for the blob, and what the benchmark service is
// asked (publish the run, or re-run a published one). Read-only once made;
// shared by the pool list, the benchmark pool entry and its client.
class BenchmarkOptions
{
public:
    // The object's keys.
    static const ConfigShape kShape;

    static constexpr uint16_t kDefaultServicePort = 443;
    static constexpr uint32_t kMaxSize            = 10000000;   // the largest run, "10M"

    // Options from the object, or null when it asks for no run: it must have
    // a member, and a valid size or a verify id. dmi is the top-level flag,
    // kept and never sent.
    static std::shared_ptr<BenchmarkOptions> create(const rapidjson::Value &object, bool dmi);

    // 1M to 10M and 250K or 500K (any case) as a count; anything else 0.
    static uint32_t parseSize(const char *text);

    BenchmarkOptions(const rapidjson::Value &object, bool dmi);

    // The written form, members in a fixed order; "rotation" is not written,
    // "service" only when it was given.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    const Algorithm &algorithm() const  { return m_algorithm; }
    bool isSubmit() const               { return m_submit; }
    bool dmi() const                    { return m_dmi; }
    const String &verify() const        { return m_verify; }
    const String &seed() const          { return m_seed; }
    const String &token() const         { return m_token; }
    const String &user() const          { return m_user; }
    uint32_t size() const               { return m_size; }
    uint32_t rotation() const           { return m_rotation; }
    uint64_t hash() const               { return m_hash; }

    // The benchmark service: host and port from "service" ("host",
    // "host:port" or "[v6]:port", port 443 when none is given), else the
    // built-in host; an empty host means none is known.
    const String &serviceHost() const   { return m_serviceHost; }
    uint16_t servicePort() const        { return m_servicePort; }

private:
    Algorithm m_algorithm;
    bool m_submit = false;
    bool m_dmi    = true;
    String m_verify;
    String m_seed;
    String m_token;
    String m_user;
    String m_service;
    String m_serviceHost;
    uint16_t m_servicePort = kDefaultServicePort;
    uint32_t m_size     = 0;
    uint32_t m_rotation = 0;
    uint64_t m_hash     = 0;
};

} // namespace corvex
