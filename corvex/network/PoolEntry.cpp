/*
 * Reads, holds, compares and writes back one pool's settings. The key table declares each JSON
 * key's type, default text, option name, range and validator. The object constructor reads the
 * keys through that table, and toJSON writes them back. clientKind picks a client kind from the
 * mode, algorithm and coin. createClient then builds that kind through a factory that the matching
 * client class registered earlier with setClientFactory. An entry whose address does not parse
 * keeps an invalid URL and reports itself as disabled.
 */
#include "corvex/network/PoolEntry.h"

#include <cstring>

#include "corvex/network/IPoolClient.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#ifndef CORVEX_DEFAULT_LOGIN
// The same build default serves as both the default login and the default password.
#   define CORVEX_DEFAULT_LOGIN "x"
#endif

namespace corvex {

namespace {

bool isPoolAddress(const rapidjson::Value &value)
{
    PoolUrl url;
    // Only called for keys declared as text, so GetString is reached only after the table's type
    // check.
    return url.parse(value.GetString()) && url.isValid();
}


bool isProxy(const rapidjson::Value &value)
{
    return SocksProxyUrl(value).isValid();
}


bool isAlgorithm(const rapidjson::Value &value)
{
    return Algorithm(value).isValid();
}


bool isCoin(const rapidjson::Value &value)
{
    return Coin(Coin::parse(value.GetString())).isValid();
}


bool isZmqPort(const rapidjson::Value &value)
{
    // Zero is refused. The key's range already limits the value to -1 through 65535.
    return value.GetInt64() != 0;
}


using K = ConfigKey;

// Each key is looked up by name through pick, so the names below must match these entries exactly.
constexpr ConfigKey kKeys[] = {
    K::make("url", K::Text, "it is left out").needed().fromOption("-o/--url")
        .when(isPoolAddress, "[stratum+tcp:// or stratum+ssl:// or daemon+http(s)://]host:port"),
    K::make("user", K::Text, "the default login is used").fromOption("-u/--user"),
    K::make("spend-secret-key", K::Text, "none is used").fromOption("--spend-secret-key"),
    K::make("pass", K::Text, "the default password is used").fromOption("-p/--pass"),
    K::make("rig-id", K::Text, "none is used").fromOption("--rig-id"),
    K::make("tls-fingerprint", K::Text, "it is left out").needed().fromOption("--tls-fingerprint"),
    K::make("daemon-poll-interval", K::Int, "1000 is used").range(0, UINT64_MAX).fromOption("--daemon-poll-interval")
        .says("a number of milliseconds"),
    K::make("daemon-job-timeout", K::Int, "15000 is used").range(0, UINT64_MAX).fromOption("--daemon-job-timeout")
        .says("a number of milliseconds"),
    K::make("algo", K::Text, "the algorithm the pool names will be used").fromOption("-a/--algo")
        .when(isAlgorithm, "a known algorithm, such as rx/0"),
    K::make("coin", K::Text, "the pool's algorithm will be used").fromOption("--coin")
        .when(isCoin, "a known coin, such as XMR"),
    K::make("self-select", K::Text, "it is left out").needed().fromOption("--self-select")
        .when(isPoolAddress, "a node address [daemon+http(s)://]host:port"),
    K::make("socks5", K::Text | K::Int, "it is left out").range(0, UINT64_MAX).needed().fromOption("-x/--proxy")
        .when(isProxy, "a proxy address [socks5://]host:port, or a local port from 1 to 65535"),
    K::make("daemon-zmq-port", K::Int, "it is left out").range(-1, 65535).needed().fromOption("--daemon-zmq-port")
        .when(isZmqPort, "a port from 1 to 65535, or -1 for none"),
    K::make("enabled", K::Bool, "true is used"),
    K::make("nicehash", K::Bool, "false is used").fromOption("--nicehash"),
    K::make("tls", K::Bool, "it is left out").needed().fromOption("--tls"),
    K::make("sni", K::Bool, "false is used"),
    K::make("keepalive", K::Bool | K::Int, "off is used").range(0, INT32_MAX).fromOption("-k/--keepalive")
        .says("true, false or a number of seconds"),
    K::make("submit-to-origin", K::Bool, "false is used").fromOption("--submit-to-origin"),
    K::make("daemon", K::Bool, "false is used").fromOption("--daemon"),
};

constexpr const ConfigKey &kUrl             = pick(kKeys, "url");
constexpr const ConfigKey &kUser            = pick(kKeys, "user");
constexpr const ConfigKey &kSpendSecretKey  = pick(kKeys, "spend-secret-key");
constexpr const ConfigKey &kPass            = pick(kKeys, "pass");
constexpr const ConfigKey &kRigId           = pick(kKeys, "rig-id");
constexpr const ConfigKey &kFingerprint     = pick(kKeys, "tls-fingerprint");
constexpr const ConfigKey &kDaemonPoll      = pick(kKeys, "daemon-poll-interval");
constexpr const ConfigKey &kDaemonJobTimeout = pick(kKeys, "daemon-job-timeout");
constexpr const ConfigKey &kAlgo            = pick(kKeys, "algo");
constexpr const ConfigKey &kCoin            = pick(kKeys, "coin");
constexpr const ConfigKey &kSelfSelect      = pick(kKeys, "self-select");
constexpr const ConfigKey &kSocks5          = pick(kKeys, "socks5");
constexpr const ConfigKey &kDaemonZmqPort   = pick(kKeys, "daemon-zmq-port");
constexpr const ConfigKey &kEnabled         = pick(kKeys, "enabled");
constexpr const ConfigKey &kNicehash        = pick(kKeys, "nicehash");
constexpr const ConfigKey &kTls             = pick(kKeys, "tls");
constexpr const ConfigKey &kSni             = pick(kKeys, "sni");
constexpr const ConfigKey &kKeepalive       = pick(kKeys, "keepalive");
constexpr const ConfigKey &kSubmitToOrigin  = pick(kKeys, "submit-to-origin");
constexpr const ConfigKey &kDaemon          = pick(kKeys, "daemon");

// Indexed by ClientKind. A slot stays null until a client class registers its factory, and
// createClient then skips the pool.
PoolEntry::ClientFactory factories[PoolEntry::CLIENT_KIND_MAX] = {};


// A text member; empty text and other types read as absent (null).
String textOf(const rapidjson::Value &object, const ConfigKey &key)
{
    const rapidjson::Value *value = key.find(object);
    return value ? String(*value) : String();
}


bool hostIsNicehash(const String &host)
{
    // Matches a substring: "pool.nicehash.com" counts as a Nicehash host.
    return !host.isNull() && strstr(host.data(), PoolEntry::kNicehashHost) != nullptr;
}


rapidjson::Value text(const String &value, rapidjson::Document &doc)
{
    return value.toJSON(doc);
}

} // namespace


const ConfigShape PoolEntry::kShape(kKeys);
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
    // An unusable object or a bad address leaves every field at its default. The reset URL makes
    // isEnabled false.
    if (!kShape.isUsable(object) || !m_url.parse(kUrl.getText(object, nullptr)) || !m_url.isValid()) {
        m_url = PoolUrl();
        return;
    }

    m_user           = textOf(object, kUser);
    m_spendSecretKey = textOf(object, kSpendSecretKey);
    m_password       = textOf(object, kPass);
    m_rigId          = textOf(object, kRigId);
    m_fingerprint    = textOf(object, kFingerprint);
    m_pollInterval   = kDaemonPoll.getUint(object, kDefaultPollInterval);
    m_jobTimeout     = kDaemonJobTimeout.getUint(object, kDefaultJobTimeout);

    if (const rapidjson::Value *algo = kAlgo.find(object)) {
        m_algorithm = Algorithm(*algo);
    }
    // A missing coin passes null to Coin::parse, and the resulting coin is checked with isValid
    // wherever it is used.
    m_coin = Coin(Coin::parse(kCoin.getText(object, nullptr)));

    m_daemon.parse(kSelfSelect.getText(object, nullptr));
    if (const rapidjson::Value *proxy = kSocks5.find(object)) {
        m_proxy = SocksProxyUrl(*proxy);
    }
    // -1 means no ZMQ port.
    m_zmqPort = static_cast<int>(kDaemonZmqPort.getInt(object, -1));

    m_flags.set(FLAG_ENABLED,  kEnabled.getBool(object, true));
    // Either the option or a Nicehash host name turns the flag on.
    m_flags.set(FLAG_NICEHASH, kNicehash.getBool(object, false) || hostIsNicehash(m_url.host()));
    // Either the option or a TLS URL scheme turns TLS on.
    m_flags.set(FLAG_TLS,      kTls.getBool(object, false) || m_url.isTLS());
    m_flags.set(FLAG_SNI,      kSni.getBool(object, false));

    if (const rapidjson::Value *keepAlive = kKeepalive.find(object)) {
        // true becomes kKeepAliveTimeout and false becomes 0. A number is taken as seconds.
        m_keepAlive = keepAlive->IsBool() ? (keepAlive->GetBool() ? kKeepAliveTimeout : 0) : keepAlive->GetInt();
    }

    // A valid self-select node wins over "daemon": true. submit-to-origin is read only in
    // self-select mode.
    if (m_daemon.isValid()) {
        m_mode           = MODE_SELF_SELECT;
        m_submitToOrigin = kSubmitToOrigin.getBool(object, false);
    }
    else if (kDaemon.getBool(object, false)) {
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
    // The flags are compared as a whole, so enabled, Nicehash, TLS and SNI must all match.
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
        // Raven entries use this dialect even when no algorithm is set.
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

    // Reached only for a mode value outside the cases above. createClient treats it as having no
    // client.
    return CLIENT_KIND_MAX;
}


IPoolClient *PoolEntry::createClient(int id, IPoolClientListener *listener) const
{
    // Indexed by ClientKind, so the order of the names follows the enum.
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
    // An out-of-range kind is ignored rather than written past the table.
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

    obj.AddMember(StringRef(kAlgo.name), m_algorithm.toJSON(), allocator);
    obj.AddMember(StringRef(kCoin.name), m_coin.toJSON(), allocator);
    obj.AddMember(StringRef(kUrl.name),  m_url.toJSON(doc), allocator);
    obj.AddMember(StringRef(kUser.name), text(m_user, doc), allocator);

    if (!m_spendSecretKey.isEmpty()) {
        obj.AddMember(StringRef(kSpendSecretKey.name), text(m_spendSecretKey, doc), allocator);
    }

    if (m_mode != MODE_DAEMON) {
        obj.AddMember(StringRef(kPass.name),     text(m_password, doc), allocator);
        obj.AddMember(StringRef(kRigId.name),    text(m_rigId, doc), allocator);
        obj.AddMember(StringRef(kNicehash.name), isNicehash(), allocator);

        // A keepalive of 0 or the default timeout is written as false or true, so "keepalive":
        // true reads back the same way. Any other number is written as is.
        if (m_keepAlive == 0 || m_keepAlive == kKeepAliveTimeout) {
            obj.AddMember(StringRef(kKeepalive.name), m_keepAlive > 0, allocator);
        }
        else {
            obj.AddMember(StringRef(kKeepalive.name), m_keepAlive, allocator);
        }
    }

    obj.AddMember(StringRef(kEnabled.name),     m_flags.test(FLAG_ENABLED), allocator);
    obj.AddMember(StringRef(kTls.name),         isTLS(), allocator);
    obj.AddMember(StringRef(kSni.name),         isSNI(), allocator);
    obj.AddMember(StringRef(kFingerprint.name), text(m_fingerprint, doc), allocator);
    obj.AddMember(StringRef(kDaemon.name),      m_mode == MODE_DAEMON, allocator);
    obj.AddMember(StringRef(kSocks5.name),      m_proxy.toJSON(doc), allocator);

    // Daemon mode writes the polling settings, and every other mode writes the self-select
    // settings in their place.
    if (m_mode == MODE_DAEMON) {
        obj.AddMember(StringRef(kDaemonPoll.name),       m_pollInterval, allocator);
        obj.AddMember(StringRef(kDaemonJobTimeout.name), m_jobTimeout, allocator);
        obj.AddMember(StringRef(kDaemonZmqPort.name),    m_zmqPort, allocator);
    }
    else {
        obj.AddMember(StringRef(kSelfSelect.name),     m_daemon.toJSON(doc), allocator);
        obj.AddMember(StringRef(kSubmitToOrigin.name), m_submitToOrigin, allocator);
    }

    return obj;
}


std::string PoolEntry::printableName() const
{
    // ANSI colours: red for a disabled entry, green for TLS, cyan otherwise.
    const char *color = !isEnabled() ? "31" : (isTLS() ? "32" : "36");

    std::string out = std::string("\x1b[1;") + color + "m" + (m_url.url().isNull() ? "" : m_url.url().data()) + "\x1b[0m";

    // A valid coin is shown instead of the algorithm. "auto" appears when neither the coin nor the
    // algorithm is valid.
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
