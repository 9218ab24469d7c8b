// vashmore's stratum protocol in its four dialects and their automatic
// detection, from the line framer on, as a pool would speak them: in-process,
// on the fuzzer's thread, with the connection played by this target. Requests
// are written as the client writes them; a disconnection ends the connection
// and a dialect fall-back opens the next one while input remains, as a
// reconnect would. The tick runs after every read, and a solution is
// submitted for each new work package, as the farm would.
//
// Input: byte 0 picks the pool address (dialect 0, 1, 2, 3, automatic), byte
// 1 the read size (0: one read; see fuzz::readSize), the rest is what the pool sends. Every log
// line must keep pool text from breaking or forging a line.
#include <algorithm>
#include <memory>
#include <string>

#include <json/json.h>

#include "FuzzCheck.h"
#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/StratumProtocol.h"

namespace {

const char *const kPools[] = {
    "stratum+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum1+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum2+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum3+tcp://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
    "stratum://0x00112233445566778899aabbccddeeff00112233.rig:x@pool.invalid:4444",
};

// The connection as the client keeps it: the messages are written as it
// writes them (and logged as it logs them), a disconnection takes effect
// after the read that asked for it.
class Connection : public dev::eth::StratumLink
{
public:
    void send(const Json::Value &message) override
    {
        static const Json::StreamWriterBuilder writer = [] {
            Json::StreamWriterBuilder b;
            b["indentation"] = "";
            return b;
        }();
        const std::string text = Json::writeString(writer, message);
        FUZZ_CHECK(text.find('\n') == std::string::npos, "a request spans lines: " + text);
        if (dev::g_logOptions.load(std::memory_order_relaxed) & 1) {
            dev::NoteLog() << " >> " << dev::printable(text);
        }
    }
    void requestDisconnect() override { disconnecting = true; }
    void expectAnswer() override { ++awaited; }
    int64_t answerArrived() override
    {
        if (awaited > 0) {
            --awaited;
        }
        return 0;
    }
    void sessionStarted() override {}
    void solutionAccepted(int64_t, unsigned, bool) override {}
    void solutionRejected(int64_t, unsigned, const std::string &reason) override
    {
        dev::WarnLog() << "Reject reason : " << reason;
    }

    bool disconnecting = false;
    int awaited        = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const bool ready = [] {
        dev::g_logStdout  = true;
        dev::g_logOptions = 1;   // the raw lines too
        return true;
    }();
    (void)ready;

    auto conn = std::make_shared<dev::URI>(kPools[data[0] % 5]);
    std::unique_ptr<dev::eth::Session> session;
    Connection link;
    dev::eth::StratumProtocol protocol(link, conn, session);
    dev::LineFramer framer;

    // What connect_handler does once the socket is open.
    auto open = [&] {
        conn->SetResponds(true);
        framer.clear();
        protocol.resetSubmittedIds();
        link.disconnecting = false;
        link.awaited       = 1;
        protocol.send(protocol.opened());
    };
    open();

    bool connected    = true;
    const size_t chunk = fuzz::readSize(data[1], size - 2);
    for (size_t at = 2; at < size && connected; at += chunk) {
        framer.append(reinterpret_cast<const char *>(data + at), std::min(chunk, size - at));
        protocol.clearNewWork();
        std::string line;
        while (framer.next(line)) {
            protocol.receiveLine(line);
        }
        if (protocol.newWorkPending() && !link.disconnecting) {
            dev::eth::Solution solution;
            solution.nonce = 0x0123456789abcdefULL;
            solution.work  = protocol.work();
            if (protocol.isAuthorized()) {
                protocol.submitSolution(solution);
            }
            protocol.submitHashrate(123456789, "0x01");
        }
        protocol.tick(dev::eth::StratumProtocol::Clock::now());
        if (link.disconnecting) {
            // What disconnect_finalize does: the session ends; an unconfirmed
            // dialect falls back to the next one, which connects anew.
            session.reset();
            protocol.clearAuthPending();
            connected = protocol.fallBack();
            if (connected) {
                open();
            }
        }
    }
    session.reset();
    fuzz::checkStdoutLog();
    return 0;
}
