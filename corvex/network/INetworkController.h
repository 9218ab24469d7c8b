#pragma once

namespace corvex {

class ApiCore;
class IConfigListener;
class IMiningCore;
class RuntimeConfig;

// What the Network needs of the application's controller. Event-loop thread only.
class INetworkController
{
public:
    virtual ~INetworkController() = default;

    virtual RuntimeConfig *config() const = 0;
    virtual ApiCore *api() const = 0;                       // null: no API
    virtual IMiningCore *miningCore() const = 0;            // null until the core exists
    virtual void addListener(IConfigListener *listener) = 0;
    // The CPU section's hardware-AES decision (used to re-check GPU shares).
    virtual bool isHwAES() const = 0;
};

} // namespace corvex
