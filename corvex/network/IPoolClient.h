#pragma once

#include <cstdint>
#include <functional>

#include <rapidjson/document.h>

namespace corvex {

class Algorithm;
class Job;
class JobResult;
class PoolEntry;
class SocksProxyUrl;
class String;

// One connection to a source of work (stratum pool, coin daemon, self-select
// node, benchmark). Owned by a pool strategy and released only through
// deleteLater(). Event-loop thread only. Keep the slot order.
class IPoolClient
{
public:
    // Answer to a request sent with a callback: the result (success) or the
    // error object, and the round trip in ms.
    using Callback = std::function<void(const rapidjson::Value &value, bool success, uint64_t elapsed)>;

    static constexpr int kExtensionCount = 5;

    virtual ~IPoolClient() = default;

    virtual bool disconnect() = 0;
    virtual bool hasExtension(int extension) const = 0;
    virtual bool isEnabled() const = 0;
    virtual bool isTLS() const = 0;
    virtual const char *mode() const = 0;
    virtual const char *tag() const = 0;
    virtual const char *tlsFingerprint() const = 0;
    virtual const char *tlsVersion() const = 0;
    virtual const Job &job() const = 0;
    virtual const PoolEntry &pool() const = 0;
    virtual const String &ip() const = 0;
    virtual int id() const = 0;
    virtual int64_t send(const rapidjson::Document &doc, Callback callback) = 0;
    virtual int64_t send(const rapidjson::Document &doc) = 0;
    virtual int64_t sequence() const = 0;
    virtual int64_t submit(const JobResult &result) = 0;
    virtual void connect() = 0;
    virtual void connect(const PoolEntry &pool) = 0;
    virtual void deleteLater() = 0;
    virtual void setAlgo(const Algorithm &algo) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setPool(const PoolEntry &pool) = 0;
    virtual void setProxy(const SocksProxyUrl &proxy) = 0;
    virtual void setQuiet(bool quiet) = 0;
    virtual void setRetries(int retries) = 0;
    virtual void setRetryPause(uint64_t ms) = 0;
    virtual void tick(uint64_t now) = 0;
};

} // namespace corvex
