#pragma once

namespace corvex {

class RuntimeConfig;

// Told about every replacement of the configuration, on the event-loop
// thread, in registration order. The previous configuration is deleted as
// soon as every listener has returned: copy what is needed during the call.
class IConfigListener
{
public:
    virtual ~IConfigListener() = default;

    virtual void onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig) = 0;
};

} // namespace corvex
