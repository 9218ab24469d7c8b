#pragma once

namespace corvex {

class IApiRequestListener;
class IConfigListener;
class IMiningCore;
class PoolList;
class RuntimeConfig;

// What the Network needs of the application's controller, which lives in a
// layer above it: the configuration stays opaque here and is read through
// pools(). Event-loop thread only.
class INetworkController
{
public:
    virtual ~INetworkController() = default;

    // The configuration in force; the same object that configuration
    // listeners receive as the new one.
    virtual RuntimeConfig *config() const = 0;
    // The pool list of the configuration in force or of one announced to the
    // configuration listeners (valid for the duration of that call).
    virtual const PoolList &poolsOf(const RuntimeConfig *config) const = 0;
    virtual IMiningCore *miningCore() const = 0;            // null until the core exists
    virtual void addListener(IConfigListener *listener) = 0;
    // Appends a request listener to the API core, behind those already there.
    virtual void addApiListener(IApiRequestListener *listener) = 0;
    // The CPU section's hardware-AES decision (used to re-check GPU shares).
    virtual bool isHwAES() const = 0;
    // Once a second from the Network's timer, after the pool strategies:
    // the API core's tick, which binds a failed HTTP API again.
    virtual void tickApi() = 0;

    const PoolList &pools() const { return poolsOf(config()); }
};

} // namespace corvex
