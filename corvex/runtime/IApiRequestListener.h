#pragma once

namespace corvex {

class ApiCall;

// A subsystem that answers API calls; the API core offers each call to its
// listeners in registration order until one finishes it.
class IApiRequestListener
{
public:
    virtual ~IApiRequestListener() = default;

    virtual void onRequest(ApiCall &call) = 0;
};

} // namespace corvex
