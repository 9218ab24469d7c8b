// vashmore's monitoring API: the input is what one client sends on one
// connection (JSON-RPC lines, or an HTTP request for the status page), read
// by the connection's own code from one end of a local socket pair. Behind it
// stand a farm of two idle stand-in miners and a pool manager with three
// pools that is never started. Input: byte 0 picks the access (open, read-only,
// password "secret"), byte 1 the read size (0: one read; see fuzz::readSize), the rest is sent.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "FuzzCheck.h"
#include "vashmore/api/ApiServer.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/mining/Miner.h"
#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/pool/PoolManager.h"

using namespace dev;
using namespace dev::eth;

namespace {

class IdleMiner : public Miner
{
public:
    IdleMiner(unsigned index, const DeviceDescriptor &d) : Miner("cl-", index) { m_deviceDescriptor = d; }
    ~IdleMiner() override { stopWorking(); }

protected:
    // A stop is followed by a kick, which wakes the loop.
    void kick_miner() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kicked = true;
        m_wake.notify_all();
    }
    bool initDevice() override { return true; }
    bool initEpoch_internal() override { return true; }
    void workLoop() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!shouldStop()) {
            m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_kicked; });
            m_kicked = false;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_kicked = false;
};


class IdleFarm : public Farm
{
public:
    using Farm::Farm;

protected:
    std::shared_ptr<Miner> createMiner(unsigned index, DeviceDescriptor &d) override
    {
        return std::make_shared<IdleMiner>(index, d);
    }
};


Farm &farm()
{
    static DeviceMap devices = [] {
        DeviceMap m;
        for (int i = 0; i < 2; ++i) {
            DeviceDescriptor d;
            d.uniqueId     = "0" + std::to_string(i) + ":00.0";
            d.subscription = DeviceSubscription::OpenCL;
            d.kind         = DeviceKind::Gpu;
            d.clDetected   = true;
            d.clName       = "Card " + std::to_string(i);
            d.totalMemory  = 8ULL << 30;
            m[d.uniqueId]  = d;
        }
        return m;
    }();
    static IdleFarm *f = [] {
        auto *made = new IdleFarm(devices, FarmSettings(), CUSettings(), CLSettings(), CPSettings());
        FUZZ_CHECK(made->start(), "the stand-in farm does not start");
        return made;
    }();
    return *f;
}


void pump()
{
    g_io_service.restart();
    while (g_io_service.poll_one() != 0) {
        g_io_service.restart();
    }
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const bool ready = [] {
        g_logStdout = true;
        return true;
    }();
    (void)ready;
    g_logOptions = 0;
    farm().resume();

    PoolSettings settings;
    for (const char *uri : {"stratum+tcp://wallet.rig@pool-a.invalid:4444", "stratum2+tcp://wallet@192.0.2.1:4444",
                            "getwork://pool-c.invalid:8545"}) {
        settings.pools.push_back(std::make_shared<URI>(uri));
    }
    PoolManager pools(settings, g_io_service);

    static boost::asio::io_context::strand strand(g_io_service);
    const unsigned access = data[0] % 3;
    auto connection = std::make_shared<ApiConnection>(strand, 1, access == 1, access == 2 ? "secret" : "");

    fuzz::SocketPair pair;
    connection->socket().assign(boost::asio::ip::tcp::v4(), pair.releaseFirst());
    connection->start();

    const size_t chunk = fuzz::readSize(data[1], size - 2);
    for (size_t at = 2; at < size && connection->socket().is_open(); at += chunk) {
        fuzz::writeAll(pair.second, data + at, std::min(chunk, size - at));
        pump();
        fuzz::drain(pair.second);
    }
    shutdown(pair.second, SHUT_WR);
    pump();
    fuzz::drain(pair.second);

    connection->disconnect();
    connection.reset();
    pump();
    fuzz::checkStdoutLog();
    return 0;
}
