#pragma once

#include <cstdint>

#include <uv.h>

namespace corvex {

// Told of each incoming connection of a listening socket; it accepts the
// connection from the stream (uv_accept) during the call.
class ITcpServerListener
{
public:
    virtual ~ITcpServerListener() = default;

    virtual void onConnection(uv_stream_t *stream, uint16_t port) = 0;
};

} // namespace corvex
