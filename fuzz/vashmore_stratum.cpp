// vashmore's stratum client in its four dialects and their automatic
// detection, from the line framer on, as a pool would speak them. The client
// believes its connection has just opened: its socket is one end of a local
// socket pair, so its requests are really written; a dialect fall-back opens
// a fresh pair, as a reconnect would. The tick runs after every read, and a
// solution is submitted for each new work package, as the farm would.
//
// Input: byte 0 picks the pool address (dialect 0, 1, 2, 3, automatic), byte
// 1 the read size (0: one read; see fuzz::readSize), the rest is what the pool sends. Every log
// line must keep pool text from breaking or forging a line.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "FuzzCheck.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/EthStratumClient.h"

class EthStratumFuzzAccess
{
public:
    // What start_connect and a successful connect do, over the given socket.
    static void open(EthStratumClient &client, int fd)
    {
        client.m_connecting = true;
        client.m_endpoint   = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("192.0.2.1"), 4444);
        client.init_socket();
        client.m_plainSocket->assign(boost::asio::ip::tcp::v4(), fd);
        client.clear_response_pleas();
        client.enqueue_response_plea();
        client.m_maxSubmittedId = 0;
        client.connect_handler(boost::system::error_code());
    }

    // A fall-back to the next dialect is waiting for its reconnect.
    static bool takeFallback(EthStratumClient &client)
    {
        const bool pending = client.m_fallbackPending;
        client.m_fallbackPending = false;
        return pending;
    }

    static void tick(EthStratumClient &client) { client.workloop_timer_elapsed(boost::system::error_code()); }
};

namespace {

const char *const kPools[] = {
    "stratum+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum1+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum2+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum3+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
};


} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const bool ready = [] {
        dev::g_logStdout = true;
        dev::g_logOptions = 1;   // the raw lines too
        return true;
    }();
    (void)ready;

    static boost::asio::io_context io;
    auto client = std::make_unique<EthStratumClient>(180, 2, io);
    client->setConnection(std::make_shared<dev::URI>(kPools[data[0] % 5]));
    dev::eth::WorkPackage work;
    bool newWork = false;
    client->setWorkHandler([&](const dev::eth::WorkPackage &wp) {
        work    = wp;
        newWork = true;
    });

    auto pair = std::make_unique<fuzz::SocketPair>();
    EthStratumFuzzAccess::open(*client, pair->releaseFirst());

    // Runs every ready handler; a fall-back reconnects over a fresh pair
    // while the pool still has something to say.
    bool reconnect = true;
    auto pump = [&] {
        for (;;) {
            io.restart();
            if (io.poll_one() == 0) {
                return;
            }
            if (reconnect && client && EthStratumFuzzAccess::takeFallback(*client)) {
                pair = std::make_unique<fuzz::SocketPair>();
                EthStratumFuzzAccess::open(*client, pair->releaseFirst());
            }
        }
    };
    pump();

    const size_t chunk = fuzz::readSize(data[1], size - 2);
    for (size_t at = 2; at < size; at += chunk) {
        if (!client->isConnected()) {
            break;
        }
        fuzz::writeAll(pair->second, data + at, std::min(chunk, size - at));
        pump();
        EthStratumFuzzAccess::tick(*client);
        if (newWork) {
            newWork = false;
            dev::eth::Solution solution;
            solution.nonce = 0x0123456789abcdefULL;
            solution.work  = work;
            client->submitSolution(solution);
            client->submitHashrate(123456789, "0x01");
        }
        pump();
        fuzz::drain(pair->second);
    }

    reconnect = false;
    client->disconnect();
    pump();
    client.reset();
    pump();
    fuzz::checkStdoutLog();
    return 0;
}
