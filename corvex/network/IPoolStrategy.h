#pragma once

#include <cstdint>

namespace corvex {

class Algorithm;
class IPoolClient;
class JobResult;
class SocksProxyUrl;

// A set of pool connections seen by its listener as one active pool.
// Event-loop thread only. Keep the slot order.
class IPoolStrategy
{
public:
    virtual ~IPoolStrategy() = default;

    virtual bool isActive() const = 0;                  // a pool is logged in and active
    virtual IPoolClient *client() const = 0;            // the active client, else the one being tried
    virtual int64_t submit(const JobResult &result) = 0; // request id, or -1 when nothing was sent
    virtual void connect() = 0;
    virtual void resume() = 0;                          // the active client's job to the listener again
    virtual void setAlgo(const Algorithm &algorithm) = 0;
    virtual void setProxy(const SocksProxyUrl &proxy) = 0;
    virtual void stop() = 0;
    virtual void tick(uint64_t now) = 0;                // steady ms, every 1000 ms
};

} // namespace corvex
