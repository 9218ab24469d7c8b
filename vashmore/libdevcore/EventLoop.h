#pragma once
// The one event loop of the process, shared by the farm, the pool manager and
// the API server. The front end runs it on its I/O thread; tests and fuzz
// targets run or poll it themselves. No errors of its own.

#include <boost/asio/io_context.hpp>

namespace dev
{
namespace eth
{
extern boost::asio::io_context g_io_service;
}  // namespace eth
}  // namespace dev
