#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "corvex/network/PoolUrl.h"
#include "corvex/network/SocksProxyUrl.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/Coin.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

class BenchmarkOptions;
class IPoolClient;
class IPoolClientListener;

enum PoolMode : int {
    MODE_POOL        = 0,
    MODE_DAEMON      = 1,
    MODE_SELF_SELECT = 2,
    MODE_AUTO        = 3,
    MODE_BENCHMARK   = 4,
};

// One configured pool: where it is, how to log in, its algorithm or coin,
// the client kind that speaks to it and its TLS, proxy and keep-alive
// settings. Read from one object of the "pools" array and written back in a
// fixed member order. An entry whose URL lacks a host or a usable port is
// invalid, and so is one whose proxy, self-select node, ZMQ port, "tls" or
// "tls-fingerprint" is given in a form that cannot be used (kShape).
class PoolEntry
{
public:
    enum Flag : size_t {
        FLAG_ENABLED  = 0,
        FLAG_NICEHASH = 1,
        FLAG_TLS      = 2,
        FLAG_SNI      = 3,
        FLAG_MAX
    };

    // Client kinds createClient() chooses between.
    enum ClientKind : int {
        CLIENT_STRATUM,
        CLIENT_NOTIFY_STRATUM,
        CLIENT_NODE_RPC,
        CLIENT_SELF_SELECT,
        CLIENT_SWITCHING_STRATUM,
        CLIENT_BENCHMARK,
        CLIENT_KIND_MAX
    };

    // Makes a client of one kind; installed by the module that provides it.
    using ClientFactory = IPoolClient *(*)(const PoolEntry &entry, int id, IPoolClientListener *listener);

    // The keys of a pool object.
    static const ConfigShape kShape;

    static constexpr uint64_t kDefaultPollInterval = 1000;
    static constexpr uint64_t kDefaultJobTimeout   = 15000;
    static constexpr int kKeepAliveTimeout         = 60;
    static const char *const kNicehashHost;

    // Login sent when an entry has no user or password.
    static const String kDefaultUser;
    static const String kDefaultPassword;

    PoolEntry();
    explicit PoolEntry(const rapidjson::Value &object);
    PoolEntry(const char *host, uint16_t port, const char *user, const char *password, const char *spendSecretKey,
              int keepAlive, bool nicehash, bool tls, PoolMode mode);
    explicit PoolEntry(const std::shared_ptr<BenchmarkOptions> &benchmark);

    bool isEnabled() const;
    bool isValid() const                            { return m_url.isValid(); }
    bool isEqual(const PoolEntry &other) const;
    bool operator==(const PoolEntry &other) const   { return isEqual(other); }
    bool operator!=(const PoolEntry &other) const   { return !isEqual(other); }

    // The kind createClient() makes for this entry; CLIENT_KIND_MAX for none.
    ClientKind clientKind() const;
    IPoolClient *createClient(int id, IPoolClientListener *listener) const;
    static void setClientFactory(ClientKind kind, ClientFactory factory);

    rapidjson::Value toJSON(rapidjson::Document &doc) const;
    std::string printableName() const;

    const Algorithm &algorithm() const              { return m_algorithm; }
    bool isSubmitToOrigin() const                   { return m_submitToOrigin; }
    const Coin &coin() const                        { return m_coin; }
    int keepAlive() const                           { return m_keepAlive; }
    PoolMode mode() const                           { return m_mode; }
    const SocksProxyUrl &proxy() const              { return m_proxy; }
    bool isNicehash() const                         { return m_flags.test(FLAG_NICEHASH); }
    bool isTLS() const                              { return m_flags.test(FLAG_TLS) || m_url.isTLS(); }
    bool isSNI() const                              { return m_flags.test(FLAG_SNI); }
    const String &fingerprint() const               { return m_fingerprint; }
    const String &password() const                  { return m_password; }
    const String &rigId() const                     { return m_rigId; }
    const String &user() const                      { return m_user; }
    const String &spendSecretKey() const            { return m_spendSecretKey; }
    uint64_t pollInterval() const                   { return m_pollInterval; }
    uint64_t jobTimeout() const                     { return m_jobTimeout; }
    const PoolUrl &daemon() const                   { return m_daemon; }
    const PoolUrl &url() const                      { return m_url; }
    const String &host() const                      { return m_url.host(); }
    uint16_t port() const                           { return m_url.port(); }
    int zmqPort() const                             { return m_zmqPort; }
    const std::shared_ptr<BenchmarkOptions> &benchmark() const { return m_benchmark; }

    void setAlgo(const Algorithm &algorithm)        { m_algorithm = algorithm; }
    void setProxy(const SocksProxyUrl &proxy)       { m_proxy = proxy; }
    void setEnabled(bool enabled)                   { m_flags.set(FLAG_ENABLED, enabled); }
    void setUser(const String &user)                { m_user = user; }
    void setPassword(const String &password)        { m_password = password; }
    void setRigId(const String &rigId)              { m_rigId = rigId; }

private:
    Algorithm m_algorithm;
    bool m_submitToOrigin   = false;
    Coin m_coin;
    int m_keepAlive         = 0;
    PoolMode m_mode         = MODE_POOL;
    SocksProxyUrl m_proxy;
    std::bitset<FLAG_MAX> m_flags = 0;
    String m_fingerprint;
    String m_password;
    String m_rigId;
    String m_user;
    String m_spendSecretKey;
    uint64_t m_pollInterval = kDefaultPollInterval;
    uint64_t m_jobTimeout   = kDefaultJobTimeout;
    PoolUrl m_daemon;
    PoolUrl m_url;
    int m_zmqPort           = -1;
    std::shared_ptr<BenchmarkOptions> m_benchmark;
};

} // namespace corvex
