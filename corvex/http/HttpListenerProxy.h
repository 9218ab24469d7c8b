#pragma once

#include "corvex/http/IHttpDataListener.h"

namespace corvex {

// Forwards to a listener it does not own. The owner keeps the proxy in a
// shared pointer and gives connections a weak one, so a connection that
// outlives its owner finds the proxy gone and delivers nothing.
class HttpListenerProxy : public IHttpDataListener
{
public:
    explicit HttpListenerProxy(IHttpDataListener *listener) : m_listener(listener) {}

    void onHttpData(const HttpMessage &data) override { m_listener->onHttpData(data); }

private:
    IHttpDataListener *m_listener;
};

} // namespace corvex
