#pragma once

#include "corvex/network/INetworkController.h"

namespace corvex {

class AppConfig;
class MiningCore;

// What the mining core and the CPU backend need of the application's
// controller, which lives above them (corvex/app): the Network's view of it,
// plus the configuration in force as the application's own and the mining
// core it made. Event-loop thread only.
class IMiningController : public INetworkController
{
public:
    // The configuration in force (the same object as config()).
    virtual AppConfig *appConfig() const = 0;
    // Null until the mining core exists.
    virtual MiningCore *core() const = 0;
};

} // namespace corvex
