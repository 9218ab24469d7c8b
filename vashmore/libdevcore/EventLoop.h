#pragma once
// Errors: none; a declaration.
//
// The one event loop of the process. The program runs it on its I/O thread;
// the farm, the pool clients and the API server post their handlers to it.

#include <boost/asio/io_context.hpp>

namespace dev
{
namespace eth
{
extern boost::asio::io_context g_io_service;
}  // namespace eth
}  // namespace dev
