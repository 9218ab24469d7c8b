// vashmore's monitoring API: the input is what one client sends on one
// connection (JSON-RPC lines, or an HTTP request for the status page), handed
// in reads to the connection's session on the fuzzer's thread. Behind it stand
// a farm of two idle stand-in miners and a pool manager with three pools that
// is never started. Input: byte 0 picks the access (open, read-only, password
// "secret"), byte 1 the read size (0: one read; see fuzz::readSize), the rest
// is sent. Checked: the log lines, and that the session answers either with
// JSON-RPC lines or with one HTTP answer that ends the conversation.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "vashmore/api/ApiSession.h"
#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/mining/Miner.h"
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


// Every reply is one line holding one JSON-RPC 2.0 object.
void checkRpcLines(const std::string &bytes)
{
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        FUZZ_CHECK(end != std::string::npos, "a reply does not end with a line feed");
        const std::string_view line(bytes.data() + start, end - start);
        FUZZ_CHECK(line.size() > 2 && line.front() == '{' && line.back() == '}' &&
                       line.find("\"jsonrpc\":\"2.0\"") != std::string_view::npos,
                   "a reply line is no JSON-RPC 2.0 object: " + std::string(line));
        start = end + 1;
    }
}

// Runs what the farm and pool manager have queued on the event loop.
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

    // Fresh copies of the three pools for every input, parsed once.
    static const std::vector<URI> uris = {URI("stratum+tcp://wallet.rig@pool-a.invalid:4444"),
                                          URI("stratum2+tcp://wallet@192.0.2.1:4444"),
                                          URI("getwork://pool-c.invalid:8545")};
    PoolSettings settings;
    for (const URI &uri : uris) {
        settings.pools.push_back(std::make_shared<URI>(uri));
    }
    PoolManager pools(settings, g_io_service);
    // The pool manager's restart stops and starts the miners' threads, which
    // is no part of the API: a restart request only counts here.
    static unsigned restarts = 0;
    farm().onMinerRestart([] { ++restarts; });

    const unsigned access = data[0] % 3;
    ApiSession session(access == 1, access == 2 ? "secret" : "");

    const size_t chunk = fuzz::readSize(data[1], size - 2);
    for (size_t at = 2; at < size; at += chunk) {
        const std::string_view bytes(reinterpret_cast<const char *>(data) + at, std::min(chunk, size - at));
        ApiSession::Output out = session.receive(bytes);
        pump();
        if (out.close) {
            FUZZ_CHECK(out.bytes.rfind("HTTP/1.", 0) == 0, "a closing answer is no HTTP answer");
            FUZZ_CHECK(session.receive("{}\n").bytes.empty(), "a closed session answers again");
            break;
        }
        checkRpcLines(out.bytes);
    }
    pump();
    fuzz::checkStdoutLog();
    return 0;
}
