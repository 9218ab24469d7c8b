// vashmore's getwork client: one exchange of JSON-RPC over HTTP/1.0. The
// client sends its request over one end of a local socket pair (standing in
// for the connection to the node); the input is the node's whole answer, sent
// before the node closes. Input: byte 0 picks the request waiting for the
// answer (a work poll, a solution of device 0-3, the hash rate) and the
// address form, the rest is the answer.
#include <memory>
#include <string>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "FuzzCheck.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/EthGetworkClient.h"

namespace dev {
namespace eth {

class GetworkFuzzAccess
{
public:
    // The client with one request queued, as send() leaves it before connecting.
    static void queue(EthGetworkClient &client, unsigned pick)
    {
        client.m_connecting = true;
        client.m_txPending  = true;
        client.m_session.reset(new Session);
        switch (pick % 6) {
        case 0:
        case 1:
            client.m_txQueue.push(new std::string(client.m_getWorkRequest));
            break;
        case 5: {
            client.submitHashrate(123456789, "0x01");
            break;
        }
        default: {
            Solution solution;
            solution.nonce = 0x0123456789abcdefULL;
            solution.midx  = pick % 6 - 2;
            client.submitSolution(solution);
            break;
        }
        }
    }

    // What a successful connect does, over the given socket.
    static void open(EthGetworkClient &client, int fd)
    {
        client.m_socket.assign(boost::asio::ip::tcp::v4(), fd);
        client.handle_connect(boost::system::error_code());
    }
};

} // namespace eth
} // namespace dev

namespace {

const char *const kNodes[] = {
    "getwork://pool.invalid:8545",
    "http://0x00112233445566778899aabbccddeeff00112233.rig@192.0.2.1:8545/rpc/path",
};

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const bool ready = [] {
        dev::g_logStdout  = true;
        dev::g_logOptions = 1;
        return true;
    }();
    (void)ready;

    static boost::asio::io_context io;
    auto pump = [] {
        io.restart();
        while (io.poll_one() != 0) {
            io.restart();
        }
    };

    auto client = std::make_unique<dev::eth::EthGetworkClient>(180, 500, io);
    client->setConnection(std::make_shared<dev::URI>(kNodes[(data[0] / 6) % 2]));
    client->setWorkHandler([](const dev::eth::WorkPackage &wp) {
        // A node's answer without a usable header gives an empty package, which the pool
        // manager drops; any other package is named by its header.
        FUZZ_CHECK(!wp || wp.job == wp.header.hex(), "work handed on under another job name");
    });

    fuzz::SocketPair pair;
    dev::eth::GetworkFuzzAccess::queue(*client, data[0]);
    dev::eth::GetworkFuzzAccess::open(*client, pair.releaseFirst());
    pump();

    fuzz::drain(pair.second);
    fuzz::writeAll(pair.second, data + 1, size - 1);
    shutdown(pair.second, SHUT_WR);
    pump();

    client.reset();
    pump();

    fuzz::checkStdoutLog();
    return 0;
}
