#include "vashmore/libdevcore/EventLoop.h"

namespace dev
{
namespace eth
{
boost::asio::io_context g_io_service;
}  // namespace eth
}  // namespace dev
