#include "corvex/network/PoolEntry.h"

#include <cstring>

#include "corvex/network/IPoolClient.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#ifndef CORVEX_DEFAULT_LOGIN
#   define CORVEX_DEFAULT_LOGIN "x"
#endif

namespace corvex {

namespace {

constexpr const char *kAlgo             = "algo";
constexpr const char *kCoin             = "coin";
constexpr const char *kDaemon           = "daemon";
constexpr const char *kDaemonJobTimeout = "daemon-job-timeout";
constexpr const char *kDaemonPoll       = "daemon-poll-interval";
constexpr const char *kDaemonZmqPort    = "daemon-zmq-port";
constexpr const char *kEnabled          = "enabled";
constexpr const char *kFingerprint      = "tls-fingerprint";
constexpr const char *kKeepalive        = "keepalive";
constexpr const char *kNicehash         = "nicehash";
constexpr const char *kPass             = "pass";
constexpr const char *kRigId            = "rig-id";
constexpr const char *kSelfSelect       = "self-select";
constexpr const char *kSni              = "sni";
constexpr const char *kSocks5           = "socks5";
constexpr const char *kSpendSecretKey   = "spend-secret-key";
constexpr const char *kSubmitToOrigin   = "submit-to-origin";
constexpr const char *kTls              = "tls";
constexpr const char *kUrl              = "url";
constexpr const char *kUser             = "user";

PoolEntry::ClientFactory factories[PoolEntry::CLIENT_KIND_MAX] = {};


// A text member; empty text and other types read as absent (null).
String textOf(const rapidjson::Value &object, const char *key)
{
    return String(JsonFields::getValue(object, key));
}


bool hostIsNicehash(const String &host)
{
    return !host.isNull() && strstr(host.data(), PoolEntry::kNicehashHost) != nullptr;
}


rapidjson::Value text(const String &value, rapidjson::Document &doc)
{
    return value.toJSON(doc);
}

} // namespace


const char *const PoolEntry::kNicehashHost = "nicehash.com";
const String PoolEntry::kDefaultUser(CORVEX_DEFAULT_LOGIN);
const String PoolEntry::kDefaultPassword(CORVEX_DEFAULT_LOGIN);


PoolEntry::PoolEntry()
{
    m_flags.set(FLAG_ENABLED);
}


PoolEntry::PoolEntry(const rapidjson::Value &object) :
    PoolEntry()
{
    if (!m_url.parse(JsonFields::getString(object, kUrl)) || !m_url.isValid()) {
        return;
    }

    m_user           = textOf(object, kUser);
    m_spendSecretKey = textOf(object, kSpendSecretKey);
    m_password       = textOf(object, kPass);
    m_rigId          = textOf(object, kRigId);
    m_fingerprint    = textOf(object, kFingerprint);
    m_pollInterval   = JsonFields::getUint64(object, kDaemonPoll, kDefaultPollInterval);
    m_jobTimeout     = JsonFields::getUint64(object, kDaemonJobTimeout, kDefaultJobTimeout);
    m_algorithm      = Algorithm(JsonFields::getValue(object, kAlgo));

    const char *coin = JsonFields::getString(object, kCoin);
    m_coin           = Coin(Coin::parse(coin));

    m_daemon.parse(JsonFields::getString(object, kSelfSelect));
    m_proxy          = SocksProxyUrl(JsonFields::getValue(object, kSocks5));
    m_zmqPort        = JsonFields::getInt(object, kDaemonZmqPort, -1);

    m_flags.set(FLAG_ENABLED,  JsonFields::getBool(object, kEnabled, true));
    m_flags.set(FLAG_NICEHASH, JsonFields::getBool(object, kNicehash) || hostIsNicehash(m_url.host()));
    m_flags.set(FLAG_TLS,      JsonFields::getBool(object, kTls) || m_url.isTLS());
    m_flags.set(FLAG_SNI,      JsonFields::getBool(object, kSni));

    const rapidjson::Value &keepAlive = JsonFields::getValue(object, kKeepalive);
    if (keepAlive.IsBool()) {
        m_keepAlive = keepAlive.GetBool() ? kKeepAliveTimeout : 0;
    }
    else if (keepAlive.IsInt()) {
        m_keepAlive = keepAlive.GetInt() > 0 ? keepAlive.GetInt() : 0;
    }

    if (m_daemon.isValid()) {
        m_mode           = MODE_SELF_SELECT;
        m_submitToOrigin = JsonFields::getBool(object, kSubmitToOrigin);
    }
    else if (JsonFields::getBool(object, kDaemon)) {
        m_mode = MODE_DAEMON;
    }
}


PoolEntry::PoolEntry(const char *host, uint16_t port, const char *user, const char *password,
                     const char *spendSecretKey, int keepAlive, bool nicehash, bool tls, PoolMode mode) :
    m_keepAlive(keepAlive),
    m_mode(mode),
    m_password(password),
    m_user(user),
    m_spendSecretKey(spendSecretKey),
    m_url(host, port, tls, PoolUrl::SCHEME_NONE)
{
    m_flags.set(FLAG_ENABLED);
    m_flags.set(FLAG_NICEHASH, nicehash || hostIsNicehash(m_url.host()));
    m_flags.set(FLAG_TLS, tls);
}


PoolEntry::PoolEntry(const std::shared_ptr<BenchmarkOptions> &benchmark) :
    m_mode(MODE_BENCHMARK),
    m_url("benchmark"),
    m_benchmark(benchmark)
{
    m_flags.set(FLAG_ENABLED);
}


bool PoolEntry::isEnabled() const
{
    return m_flags.test(FLAG_ENABLED) && m_url.isValid();
}


bool PoolEntry::isEqual(const PoolEntry &other) const
{
    return m_flags == other.m_flags
           && m_keepAlive == other.m_keepAlive
           && m_algorithm == other.m_algorithm
           && m_coin == other.m_coin
           && m_mode == other.m_mode
           && m_fingerprint == other.m_fingerprint
           && m_password == other.m_password
           && m_rigId == other.m_rigId
           && m_url == other.m_url
           && m_user == other.m_user
           && m_pollInterval == other.m_pollInterval
           && m_jobTimeout == other.m_jobTimeout
           && m_daemon == other.m_daemon
           && m_proxy == other.m_proxy;
}


PoolEntry::ClientKind PoolEntry::clientKind() const
{
    switch (m_mode) {
    case MODE_POOL: {
        const auto family = m_algorithm.family();
        if (family == Algorithm::FAMILY_KAWPOW || family == Algorithm::FAMILY_GHOSTRIDER || m_coin == Coin::RAVEN) {
            return CLIENT_NOTIFY_STRATUM;
        }
        return CLIENT_STRATUM;
    }

    case MODE_DAEMON:
        return CLIENT_NODE_RPC;

    case MODE_SELF_SELECT:
        return CLIENT_SELF_SELECT;

    case MODE_AUTO:
        return CLIENT_SWITCHING_STRATUM;

    case MODE_BENCHMARK:
        return CLIENT_BENCHMARK;
    }

    return CLIENT_KIND_MAX;
}


IPoolClient *PoolEntry::createClient(int id, IPoolClientListener *listener) const
{
    static const char *const kKindNames[CLIENT_KIND_MAX] = { "stratum", "subscribe/notify stratum", "node RPC",
                                                             "self-select", "automatic stratum", "benchmark" };

    const ClientKind kind = clientKind();
    if (kind == CLIENT_KIND_MAX || !factories[kind]) {
        Logger::print(LogLevel::ERR, "%s \x1b[1;31m%s:%d: this build has no %s client, the pool is skipped\x1b[0m",
                      LogTag::net(), host().isEmpty() ? "" : host().data(), static_cast<int>(port()),
                      kind == CLIENT_KIND_MAX ? "such" : kKindNames[kind]);
        return nullptr;
    }

    IPoolClient *client = factories[kind](*this, id, listener);
    if (client) {
        client->setPool(*this);
    }

    return client;
}


void PoolEntry::setClientFactory(ClientKind kind, ClientFactory factory)
{
    if (kind >= 0 && kind < CLIENT_KIND_MAX) {
        factories[kind] = factory;
    }
}


rapidjson::Value PoolEntry::toJSON(rapidjson::Document &doc) const
{
    using rapidjson::StringRef;
    using rapidjson::Value;

    auto &allocator = doc.GetAllocator();
    Value obj(rapidjson::kObjectType);

    obj.AddMember(StringRef(kAlgo), m_algorithm.toJSON(), allocator);
    obj.AddMember(StringRef(kCoin), m_coin.toJSON(), allocator);
    obj.AddMember(StringRef(kUrl),  m_url.toJSON(doc), allocator);
    obj.AddMember(StringRef(kUser), text(m_user, doc), allocator);

    if (!m_spendSecretKey.isEmpty()) {
        obj.AddMember(StringRef(kSpendSecretKey), text(m_spendSecretKey, doc), allocator);
    }

    if (m_mode != MODE_DAEMON) {
        obj.AddMember(StringRef(kPass),     text(m_password, doc), allocator);
        obj.AddMember(StringRef(kRigId),    text(m_rigId, doc), allocator);
        obj.AddMember(StringRef(kNicehash), isNicehash(), allocator);

        if (m_keepAlive == 0 || m_keepAlive == kKeepAliveTimeout) {
            obj.AddMember(StringRef(kKeepalive), m_keepAlive > 0, allocator);
        }
        else {
            obj.AddMember(StringRef(kKeepalive), m_keepAlive, allocator);
        }
    }

    obj.AddMember(StringRef(kEnabled),     m_flags.test(FLAG_ENABLED), allocator);
    obj.AddMember(StringRef(kTls),         isTLS(), allocator);
    obj.AddMember(StringRef(kSni),         isSNI(), allocator);
    obj.AddMember(StringRef(kFingerprint), text(m_fingerprint, doc), allocator);
    obj.AddMember(StringRef(kDaemon),      m_mode == MODE_DAEMON, allocator);
    obj.AddMember(StringRef(kSocks5),      m_proxy.toJSON(doc), allocator);

    if (m_mode == MODE_DAEMON) {
        obj.AddMember(StringRef(kDaemonPoll),       m_pollInterval, allocator);
        obj.AddMember(StringRef(kDaemonJobTimeout), m_jobTimeout, allocator);
        obj.AddMember(StringRef(kDaemonZmqPort),    m_zmqPort, allocator);
    }
    else {
        obj.AddMember(StringRef(kSelfSelect),     m_daemon.toJSON(doc), allocator);
        obj.AddMember(StringRef(kSubmitToOrigin), m_submitToOrigin, allocator);
    }

    return obj;
}


std::string PoolEntry::printableName() const
{
    const char *color = !isEnabled() ? "31" : (isTLS() ? "32" : "36");

    std::string out = std::string("\x1b[1;") + color + "m" + (m_url.url().isNull() ? "" : m_url.url().data()) + "\x1b[0m";

    if (m_coin.isValid()) {
        out += std::string(" coin \x1b[1;37m") + m_coin.name() + "\x1b[0m";
    }
    else {
        out += std::string(" algo \x1b[1;37m") + (m_algorithm.isValid() ? m_algorithm.name() : "auto") + "\x1b[0m";
    }

    if (m_mode == MODE_SELF_SELECT) {
        out += std::string(" self-select \x1b[1;") + (m_daemon.isTLS() ? "32" : "36") + "m"
               + (m_daemon.url().isNull() ? "" : m_daemon.url().data()) + "\x1b[1;37m"
               + (m_submitToOrigin ? " submit-to-origin" : "") + "\x1b[0m";
    }

    return out;
}

} // namespace corvex
