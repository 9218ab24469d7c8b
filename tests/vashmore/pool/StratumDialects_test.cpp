// Stratum client against a scripted loopback pool, one dialect per test:
// exact wire messages, work packages built from notifications, share answers.

#include "vashmore/pool/ClientHarness.h"
#include "vashmore/pool/StratumTestServer.h"

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/Log.h"

#include <gtest/gtest.h>

using namespace pooltest;
using dev::h256;
using dev::HexPrefix;
using std::chrono::seconds;

namespace
{
// Distinct repeated-digit values make the header, seed and mix easy to tell apart in wire lines
// and work packages.
const std::string kHeader = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kSeed = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kMix = "3333333333333333333333333333333333333333333333333333333333333333";
// The client names itself with the build's project name and version, and the expected subscribe,
// hello and version answers embed this text.
const std::string kAgent = vashmore_get_buildinfo()->projectNameWithVersion;

std::string uriFor(const std::string& scheme, const std::string& cred, uint16_t port, const std::string& path = "")
{
    return scheme + "://" + cred + "@127.0.0.1:" + std::to_string(port) + path;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every test solution carries the same mix hash, so expected submit lines differ only in nonce,
// job and header.
dev::eth::Solution solution(const dev::eth::WorkPackage& work, uint64_t nonce, unsigned miner)
{
    dev::eth::Solution s;
    s.nonce = nonce;
    s.mixHash = h256("0x" + kMix);
    s.work = work;
    s.midx = miner;
    return s;
}

// Matches whole lines only, so an expected request must be byte-identical to what the client
// wrote, field order included.
bool hasLine(StratumTestServer& server, size_t conn, const std::string& line)
{
    for (const auto& l : server.lines(conn))
        if (l == line)
            return true;
    return false;
}

// A plain stratum pool that accepts the subscription and the login, and nothing else.
std::vector<std::string> subscribeAndAuthorize(size_t, const std::string& line)
{
    // Any other request, a submit included, gets no answer from this pool.
    if (contains(line, "mining.subscribe"))
        return {R"({"id":1,"result":true,"error":null})"};
    if (contains(line, "mining.authorize"))
        return {R"({"id":3,"result":true,"error":null})"};
    return {};
}
}  // namespace

TEST(StratumDialects, PlainStratumSessionWorkAndShares)
{
    LogCapture log;
    // Answers are keyed on the request id: 40 and 41 are the first two share submits and 42 the
    // third. Id 9, the hashrate report, is left unanswered.
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.subscribe"))
            return {R"({"id":1,"result":true,"error":null})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":true,"error":null})"};
        if (contains(line, R"("id":40,)"))
            return {R"({"id":40,"result":null,"error":null})"};
        if (contains(line, R"("id":41,)"))
            return {R"({"id":41,"result":false})"};
        if (contains(line, R"("id":42,)"))
        {
            // Holding back the answer to id 42 for 120 ms gives the third share a measurable
            // answer delay of at least that much.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            return {R"({"id":42,"result":true})"};
        }
        return {};
    });
    ClientHarness h(uriFor("stratum+tcp", "wallet.rig:x", server.port()));
    h.connect();
    // The first two lines must be the subscribe and then the authorize request, in exactly this
    // JSON form.
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() >= 2; }, seconds(5)));
    EXPECT_EQ(server.lines(0)[0], R"({"id":1,"jsonrpc":"2.0","method":"mining.subscribe","params":[]})");
    EXPECT_EQ(server.lines(0)[1], R"({"id":3,"jsonrpc":"2.0","method":"mining.authorize","params":["wallet.rig","x"]})");
    // Authorization is read through h.call, like every other use of the client in these tests.
    ASSERT_TRUE(waitFor([&] {
        bool ok = false;
        h.call([&](EthStratumClient& c) { ok = c.isAuthorized() && c.isSubscribed(); });
        return ok;
    }, seconds(5)));
    EXPECT_EQ(h.connected(), 1);

    // Two notifications in one segment: the first builds the work; a short target is widened.
    std::string notify1 = R"({"id":0,"method":"mining.notify","params":["job1","0x)" + kHeader + R"(","0x)" + kSeed +
                          R"(","0x00ff00ff00ff"]})";
    std::string notify2 = R"({"id":0,"method":"mining.notify","params":["job2","0x)" + kSeed + R"(","0x)" + kSeed +
                          R"(","0x00ff00ff00ff"]})";
    // Both notifications arrive in a single write, yet only one work package is expected, and it
    // is built from job1.
    server.sendRaw(notify1 + "\n" + notify2 + "\n");
    ASSERT_TRUE(waitFor([&] { return h.workCount() == 1; }, seconds(5)));
    auto work = h.lastWork();
    EXPECT_EQ(work.job, "job1");
    EXPECT_EQ(work.header.hex(), kHeader);
    EXPECT_EQ(work.seed.hex(), kSeed);
    // The six-byte target is left-padded to 32 bytes: 12 hex digits plus 52 zeros make 64.
    EXPECT_EQ(work.boundary.hex(), std::string(52, '0') + "00ff00ff00ff");
    // Plain stratum notifications carry no block number, so the block stays -1.
    EXPECT_EQ(work.block, -1);

    // Framing: junk, blank and CR-terminated lines, a message split over three segments.
    server.sendRaw("this is not json\n   \t \n");
    // The three pieces, sent 30 ms apart, form one client.get_version request with id 5 that ends
    // in spaces and CR-LF. The client must keep the partial text until the newline arrives.
    server.sendRaw(R"({"id":5,"meth)");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    server.sendRaw(R"(od":"client.get_vers)");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    server.sendRaw("ion\",\"params\":[\"?\"]}  \r\n");
    // mining.set_difficulty is not a plain stratum method here: it is logged as unknown and
    // answered with a Method not found error.
    server.sendRaw(R"({"id":0,"method":"mining.set_difficulty","params":[2]})"
                   "\n");
    // No request with id 43 was ever sent, so this answer is logged as belonging to an unknown id
    // and then dropped.
    server.sendRaw(R"({"id":43,"result":true})"
                   "\n");

    h.call([&](EthStratumClient& c) {
        // The two submits take ids 40 and 41 and the hashrate report takes id 9, which matches the
        // server's script.
        c.submitSolution(solution(work, 0x1234, 0));
        c.submitSolution(solution(work, 0x5678, 1));
        c.submitHashrate(0x1234, "0xabc");
    });
    ASSERT_TRUE(waitFor([&] { return h.shareEvents().size() == 2; }, seconds(5)));
    // The clock starts just before the third submit, so its reported delay can be bounded from
    // above by the time the test itself measures.
    const auto submitted = std::chrono::steady_clock::now();
    h.call([&](EthStratumClient& c) { c.submitSolution(solution(work, 0x9abc, 2)); });
    ASSERT_TRUE(waitFor([&] { return h.shareEvents().size() == 3; }, seconds(5)));
    const auto answered = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                submitted).count();

    EXPECT_TRUE(hasLine(server, 0, R"({"error":null,"id":5,"result":")" + kAgent + R"("})"));
    EXPECT_TRUE(hasLine(server, 0, R"({"error":"Method not found","id":0})"));
    // The user wallet.rig is split at the dot: the account goes in params and the worker in a
    // separate worker field. The nonce is zero-padded to 16 hex digits, and the header is sent.
    EXPECT_TRUE(hasLine(server, 0,
        R"({"id":40,"jsonrpc":"2.0","method":"mining.submit","params":["wallet","job1","0x0000000000001234","0x)" +
            kHeader + R"(","0x)" + kMix + R"("],"worker":"rig"})"));
    // The hashrate 0x1234 is sent zero-padded to 32 hex digits.
    EXPECT_TRUE(hasLine(server, 0,
        R"({"id":9,"jsonrpc":"2.0","method":"eth_submitHashrate","params":["0x00000000000000000000000000001234","0xabc"],"worker":"rig"})"));

    auto shares = h.shareEvents();
    EXPECT_TRUE(shares[0].accepted);  // null result, null error
    EXPECT_EQ(shares[0].miner, 0u);
    EXPECT_FALSE(shares[0].stale);
    EXPECT_FALSE(shares[1].accepted);  // result false
    EXPECT_EQ(shares[1].miner, 1u);
    EXPECT_TRUE(shares[2].accepted);
    EXPECT_GE(shares[2].delayMs, 120);
    EXPECT_LE(shares[2].delayMs, answered);  // from its own submit, not an earlier one

    std::string text = log.text();
    EXPECT_TRUE(contains(text, "Stratum mode : Stratum\n"));
    EXPECT_TRUE(contains(text, "Authorized worker wallet.rig\n"));
    EXPECT_TRUE(contains(text, "Stratum got invalid Json message : "));
    EXPECT_TRUE(contains(text, "Got unknown method [mining.set_difficulty] from pool. Discarding...\n"));
    EXPECT_TRUE(contains(text, "Got response for unknown message id [43] Discarding...\n"));
    // The rejected share came back with result false and no error member, which the client reports
    // as Unspecified.
    EXPECT_TRUE(contains(text, "Reject reason : Unspecified\n"));
    // A single connection and no disconnect show that bad lines and unknown ids never drop the
    // session.
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(h.disconnected(), 0);
}

// The protocol trace shows a pool's job name with its control bytes replaced; the
// pool gets its name back unchanged.
TEST(StratumDialects, TracedSubmitLinesCarryNoControlBytes)
{
    LogCapture log;
    // exchange returns the old options while setting the lowest bit, which this test needs for the
    // traced lines. The old value is put back once the submit has been seen.
    const unsigned before = dev::g_logOptions.exchange(dev::g_logOptions.load() | 1);
    StratumTestServer server(subscribeAndAuthorize);
    ClientHarness h(uriFor("stratum+tcp", "wallet.rig:x", server.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() >= 2; }, seconds(5)));
    // The job name carries a 0x7f byte between "job" and "1".
    server.sendRaw(R"({"id":0,"method":"mining.notify","params":["job)" "\x7f" R"(1","0x)" + kHeader + R"(","0x)" +
                   kSeed + R"(","0x00ff00ff00ff"]})" "\n");
    ASSERT_TRUE(waitFor([&] { return h.workCount() == 1; }, seconds(5)));
    auto work = h.lastWork();
    h.call([&](EthStratumClient& c) { c.submitSolution(solution(work, 0x1234, 0)); });
    // The third line on the connection is the submit, after subscribe and authorize.
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() >= 3; }, seconds(5)));
    dev::g_logOptions = before;

    // The pool receives the byte exactly as it came, while the log shows a question mark in its
    // place and never contains the raw byte.
    EXPECT_TRUE(contains(server.lines(0)[2], "\"job\x7f" "1\""));
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "\"job?1\"")) << text;
    EXPECT_FALSE(contains(text, "\x7f")) << text;
}

// A message that breaks JSON-RPC 2.0 (another version, or a notification with
// nothing in it) is not acted on: the client warns and leaves the pool.
TEST(StratumDialects, InvalidJsonRpcMessagesDisconnect)
{
    const std::string notify = R"("method":"mining.notify","params":["job1","0x)" + kHeader + R"(","0x)" + kSeed +
                               R"(","0x00ff00ff00ff"]})";
    // The cases are a jsonrpc version of "1.0", a version given as the number 2, and a
    // notification with empty params. Each case runs against its own server and log capture.
    for (const std::string& bad : {R"({"id":0,"jsonrpc":"1.0",)" + notify, R"({"id":0,"jsonrpc":2,)" + notify,
             std::string(R"({"id":0,"method":"mining.notify","params":[]})")})
    {
        SCOPED_TRACE(bad);
        LogCapture log;
        StratumTestServer server(subscribeAndAuthorize);
        ClientHarness h(uriFor("stratum+tcp", "wallet.rig:x", server.port()));
        h.connect();
        ASSERT_TRUE(waitFor([&] { return server.lines(0).size() >= 2; }, seconds(5)));
        server.sendRaw(bad + "\n");
        // A disconnection with no work package shows that the message was refused before it was
        // acted on.
        ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
        EXPECT_EQ(h.workCount(), 0u);
        const std::string text = log.text();
        EXPECT_TRUE(contains(text, "Pool sent an invalid jsonrpc message...\n")) << text;
        EXPECT_TRUE(contains(text, "Do not blame vashmore for this. Ask pool devs to follow JSON-RPC 2.0: "
                                   "https://www.jsonrpc.org/\n")) << text;
        EXPECT_TRUE(contains(text, "Disconnecting...\n")) << text;
    }
}

TEST(StratumDialects, EthProxyLoginGetWorkAndBlockNumbers)
{
    LogCapture log;
    std::string target = "0x00000000ffff0000000000000000000000000000000000000000000000000000";
    // Eth-Proxy answers are keyed on the method name. The getWork answer's fourth element, 0x10,
    // is the block number.
    StratumTestServer server([&](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "eth_submitLogin"))
            return {R"({"id":1,"jsonrpc":"2.0","result":true})"};
        if (contains(line, "eth_getWork"))
            return {R"({"id":5,"jsonrpc":"2.0","result":["0x)" + kHeader + R"(","0x)" + kSeed + R"(",")" + target +
                    R"(","0x10"]})"};
        if (contains(line, "eth_submitWork"))
            return {R"({"id":40,"jsonrpc":"2.0","result":true})"};
        return {};
    });
    // In stratum1 the path /path is appended to the account in the login and the password pw goes
    // second. The worker rig travels in its own field.
    ClientHarness h(uriFor("stratum1+tcp", "0xwallet.rig:pw", server.port(), "/path"));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return h.workCount() == 1; }, seconds(5)));
    EXPECT_EQ(server.lines(0)[0], R"({"id":1,"method":"eth_submitLogin","params":["0xwallet/path","pw"],"worker":"rig"})");
    // The client asks for work with eth_getWork (id 5) right after the login, before any work has
    // arrived.
    EXPECT_EQ(server.lines(0)[1], R"({"id":5,"method":"eth_getWork","params":[]})");
    auto work = h.lastWork();
    // The hex fourth element 0x10 gives block 16, and the job name is the header with its 0x
    // prefix.
    EXPECT_EQ(work.block, 16);
    EXPECT_EQ(work.job, "0x" + kHeader);
    EXPECT_EQ(work.boundary.hex(HexPrefix::Add), target);

    // A fourth element without "0x" leaves the block unknown; a block past the limit drops the message.
    server.sendRaw(R"({"id":0,"jsonrpc":"2.0","result":["0x)" + kSeed + R"(","0x)" + kSeed + R"(",")" + target +
                   R"(","16"]})"
                   "\n");
    // A result with id 0 still builds new work, even though no getWork request asked for it.
    ASSERT_TRUE(waitFor([&] { return h.workCount() == 2; }, seconds(5)));
    EXPECT_EQ(h.lastWork().block, -1);
    // 0x9660181 is one past the highest accepted block number, so this message is logged as
    // invalid and makes no work, as the unchanged count of 2 confirms.
    server.sendRaw(R"({"id":0,"jsonrpc":"2.0","result":["0x)" + kHeader + R"(","0x)" + kSeed + R"(",")" + target +
                   R"(","0x9660181"]})"
                   "\n");

    // The submit uses the first work package: its header and the nonce 0xff, padded to 16 hex
    // digits, appear in eth_submitWork with id 40.
    h.call([&](EthStratumClient& c) { c.submitSolution(solution(work, 0xff, 0)); });
    ASSERT_TRUE(waitFor([&] { return h.shareEvents().size() == 1; }, seconds(5)));
    EXPECT_TRUE(h.shareEvents()[0].accepted);
    EXPECT_TRUE(hasLine(server, 0,
        R"({"id":40,"method":"eth_submitWork","params":["0x00000000000000ff","0x)" + kHeader + R"(","0x)" + kMix +
            R"("],"worker":"rig"})"));
    EXPECT_EQ(h.workCount(), 2u);
    EXPECT_TRUE(contains(log.text(), "Stratum mode : Eth-Proxy compatible\n"));
    EXPECT_TRUE(contains(log.text(), "Stratum got invalid Json message : Block number"));
}

TEST(StratumDialects, EthereumStratum1ExtraNonceDifficultyAndCutNonce)
{
    LogCapture log;
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        // The subscribe answer lists the notify subscription and the protocol name, and gives the
        // extranonce 080c as its last element.
        if (contains(line, R"("id":1,)"))
            return {R"({"id":1,"result":[["mining.notify","ae6812eb4cd7735a302a8a9dd95cf71f","EthereumStratum/1.0.0"],"080c"],"error":null})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":true,"error":null})"};
        if (contains(line, "mining.submit"))
            return {R"({"id":40,"result":true,"error":null})"};
        return {};
    });
    // No password is given, so the authorize request carries X.
    ClientHarness h(uriFor("stratum2+tcp", "wallet.rig", server.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() >= 3; }, seconds(5)));
    EXPECT_EQ(server.lines(0)[0],
        R"({"id":1,"method":"mining.subscribe","params":[")" + kAgent + R"(","EthereumStratum/1.0.0"]})");
    // EthereumStratum/1.0.0 sends three requests in order: subscribe with agent and protocol, then
    // extranonce.subscribe, then authorize.
    EXPECT_EQ(server.lines(0)[1], R"({"id":2,"method":"mining.extranonce.subscribe","params":[]})");
    EXPECT_EQ(server.lines(0)[2], R"({"id":3,"method":"mining.authorize","params":["wallet.rig","X"]})");

    // A difficulty of 0 yields the boundary for difficulty 0.0001, as checked below.
    server.sendRaw(R"({"id":null,"method":"mining.set_difficulty","params":[0]})"
                   "\n");
    // In this dialect the notification gives the seed before the header, the reverse of plain
    // stratum.
    server.sendRaw(R"({"id":null,"method":"mining.notify","params":["bf0488aa",")" + kSeed + R"(",")" + kHeader +
                   R"(",true]})"
                   "\n");
    ASSERT_TRUE(waitFor([&] { return h.workCount() == 1; }, seconds(5)));
    auto work = h.lastWork();
    EXPECT_EQ(work.job, "bf0488aa");
    // The extranonce 080c fills the top of the 64-bit start nonce, and exSizeBytes is expected to
    // be 4 for its four hex digits.
    EXPECT_EQ(work.startNonce, 0x080c000000000000ull);
    EXPECT_EQ(work.exSizeBytes, 4);
    EXPECT_EQ(work.boundary, h256(dev::getTargetFromDiff(0.0001, HexPrefix::Add)));
    EXPECT_EQ(work.header.hex(), kHeader);
    EXPECT_EQ(work.seed.hex(), kSeed);

    // The nonce begins with the extranonce, and the submit sends only the remaining 12 hex digits,
    // 00000000abcd, with no 0x.
    h.call([&](EthStratumClient& c) { c.submitSolution(solution(work, 0x080c00000000abcdull, 0)); });
    ASSERT_TRUE(waitFor([&] { return h.shareEvents().size() == 1; }, seconds(5)));
    EXPECT_TRUE(hasLine(server, 0, R"({"id":40,"method":"mining.submit","params":["wallet.rig","bf0488aa","00000000abcd"]})"));
    EXPECT_TRUE(contains(log.text(), "Stratum mode : EthereumStratum/1.0.0 (NiceHash)\n"));
    EXPECT_TRUE(contains(log.text(), "Extranonce set to 080c\n"));
}

TEST(StratumDialects, EthereumStratum2SessionSetNotifySharesAndKeepAlive)
{
    LogCapture log;
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.hello"))
            return {R"({"id":1,"result":{"encoding":"plain","maxerrors":5,"node":"n1","proto":"EthereumStratum/2.0.0","resume":1,"timeout":30}})"};
        if (contains(line, "mining.subscribe"))
            return {R"({"id":2,"result":"s-12345"})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":"w-1"})"};
        if (contains(line, R"("id":40,)"))
            return {R"({"id":40,"error":{"code":21,"message":"stale"}})"};
        if (contains(line, R"("id":41,)"))
            return {R"({"id":41,"error":{"code":31,"message":"low"}})"};
        return {};
    });
    ClientHarness h(uriFor("stratum3+tcp", "wallet.rig", server.port()));
    // With a manual tick, the keep-alive runs only when the test calls tickAfter, so its timing is
    // under the test's control.
    h.connectWithManualTick();
    ASSERT_TRUE(waitFor([&] {
        bool ok = false;
        h.call([&](EthStratumClient& c) { ok = c.isAuthorized(); });
        return ok;
    }, seconds(5)));
    char port[8];
    // The hello request gives the port as lowercase hex text.
    std::snprintf(port, sizeof port, "%x", server.port());
    EXPECT_EQ(server.lines(0)[0], R"({"id":1,"method":"mining.hello","params":{"agent":")" + kAgent +
                                      R"(","host":"127.0.0.1","port":")" + port +
                                      R"(","proto":"EthereumStratum/2.0.0"}})");
    // The subscribe request here has no params member at all.
    EXPECT_EQ(server.lines(0)[1], R"({"id":2,"method":"mining.subscribe"})");
    EXPECT_EQ(server.lines(0)[2], R"({"id":3,"method":"mining.authorize","params":["wallet.rig","X"]})");

    // n1 sent before any mining.set is dropped, and the later j0 notification, with only three
    // params, is invalid.
    std::string n1 = R"({"method":"mining.notify","params":["j1","a0",")" + kSeed + R"(","0"]})";
    std::string n2 = R"({"method":"mining.notify","params":["j2","a1","11","0"]})";
    server.sendRaw(n1 + "\n");
    // mining.set values are hex strings. Epoch a gives 10, extranonce af4c fills the top of the
    // start nonce, the target is right-aligned in 32 bytes, and timeout 6 sets the keep-alive.
    server.sendRaw(R"({"method":"mining.set","params":{"epoch":"a","extranonce":"af4c","target":"00000000ffff","timeout":"6"}})"
                   "\n");
    // n1 and n2 follow j0 in the same write, and the single work package handed on is built from
    // n2, the last notification.
    server.sendRaw(R"({"method":"mining.notify","params":["j0","a1","11"]})"
                   "\n" + n1 + "\n" + n2 + "\n");
    // The answer to a later request shows that every line before it was read.
    server.sendRaw(R"({"id":6,"method":"client.get_version","params":["?"]})"
                   "\n");
    const std::string versionAnswer = R"({"error":null,"id":6,"result":")" + kAgent + R"("})";
    ASSERT_TRUE(waitFor([&] { return hasLine(server, 0, versionAnswer); }, seconds(5)));
    // The client hands on a read's work after all its lines, so the answer can
    // reach the pool first: let the client's thread finish that read.
    h.drain();
    ASSERT_EQ(h.workCount(), 1u);
    auto work = h.lastWork();
    EXPECT_EQ(work.job, "j2");
    // The block a1 is read as hex, so 0xa1 gives 161.
    EXPECT_EQ(work.block, 0xa1);
    EXPECT_EQ(work.epoch, 10);
    // The header 11 is left-padded with 62 zeros.
    EXPECT_EQ(work.header.hex(), std::string(62, '0') + "11");
    EXPECT_EQ(work.boundary.hex(), std::string(52, '0') + "00000000ffff");
    EXPECT_EQ(work.startNonce, 0xaf4c000000000000ull);
    EXPECT_EQ(work.exSizeBytes, 4);

    // The shares take ids 40 and 41 and the hashrate takes id 9. Each nonce is sent without its
    // extranonce prefix and with the worker id.
    h.call([&](EthStratumClient& c) {
        c.submitSolution(solution(work, 0xaf4c000000001234ull, 0));
        c.submitSolution(solution(work, 0xaf4c000000005678ull, 1));
        c.submitHashrate(0x1234, "0xabc");
    });
    ASSERT_TRUE(waitFor([&] { return h.shareEvents().size() == 2; }, seconds(5)));
    auto shares = h.shareEvents();
    EXPECT_TRUE(shares[0].accepted);
    EXPECT_TRUE(shares[0].stale);
    EXPECT_FALSE(shares[1].accepted);
    EXPECT_TRUE(hasLine(server, 0, R"({"id":40,"method":"mining.submit","params":["j2","000000001234","w-1"]})"));
    // The hashrate is sent as bare hex 1234, with no padding and no prefix.
    EXPECT_TRUE(hasLine(server, 0, R"({"id":9,"method":"mining.hashrate","params":["1234","w-1"]})"));

    // The session time-out of 6 s sends the keep-alive after more than 1 idle second.
    EXPECT_FALSE(hasLine(server, 0, R"({"id":7,"method":"mining.noop"})"));
    // Two seconds without writes is more than the one idle second allowed, so this tick sends the
    // no-op.
    h.tickAfter(std::chrono::seconds(2));
    EXPECT_TRUE(waitFor([&] { return hasLine(server, 0, R"({"id":7,"method":"mining.noop"})"); }, seconds(5)));

    std::string text = log.text();
    EXPECT_TRUE(contains(text, "Stratum mode : EthereumStratum/2.0.0\n"));
    EXPECT_TRUE(contains(text, "Got mining.notify before mining.set message. Discarding ...\n"));
    EXPECT_TRUE(contains(text, "Got invalid mining.notify message. Discarding ...\n"));
    EXPECT_TRUE(contains(text, "Reject reason : code:31 message:low \n"));
    EXPECT_TRUE(contains(text, "Authorized worker wallet.rig\n"));

    // mining.bye makes the client close the connection, and the close is logged with the pool
    // host.
    server.sendRaw(R"({"method":"mining.bye","params":[1]})"
                   "\n");
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
    EXPECT_TRUE(contains(log.text(), "127.0.0.1 requested connection close. Disconnecting ...\n"));
}

TEST(StratumDialects, AutoDetectFallsBackThroughEveryDialect)
{
    LogCapture log;
    // Every connection's first request has id 1 and is refused with an error, so each dialect's
    // negotiation fails.
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, R"("id":1,)"))
            return {R"({"id":1,"error":"no","result":null})"};
        return {};
    });
    // A bare stratum scheme with no credentials leaves the dialect to detection, which tries one
    // dialect per connection.
    ClientHarness h("stratum://127.0.0.1:" + std::to_string(server.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(10)));
    // Four connections, one per dialect, each open with that dialect's first request in the order
    // EthereumStratum/2.0.0, EthereumStratum/1.0.0, Eth-Proxy, plain stratum.
    ASSERT_EQ(server.connections(), 4u);
    EXPECT_TRUE(contains(server.lines(0).at(0), "mining.hello"));
    EXPECT_TRUE(contains(server.lines(1).at(0), R"("EthereumStratum/1.0.0"])"));
    EXPECT_TRUE(contains(server.lines(2).at(0), "eth_submitLogin"));
    EXPECT_EQ(server.lines(3).at(0), R"({"id":1,"jsonrpc":"2.0","method":"mining.subscribe","params":[]})");
    // After the last dialect fails, the address is marked unrecoverable, and no connection ever
    // counted as connected.
    EXPECT_TRUE(h.uri->IsUnrecoverable());
    EXPECT_EQ(h.connected(), 0);

    std::string text = log.text();
    for (const char* line : {"Negotiation of EthereumStratum/2.0.0 failed. Trying another ...\n",
             "Negotiation of EthereumStratum/1.0.0 failed. Trying another ...\n",
             "Negotiation of Eth-Proxy compatible failed. Trying another ...\n", "Negotiation of Stratum failed.\n"})
        EXPECT_TRUE(contains(text, line)) << line;
    // After drain the count is still 1, so the failed negotiations raise only the final
    // disconnect.
    h.drain();
    EXPECT_EQ(h.disconnected(), 1);
}

TEST(StratumDialects, ConfirmedDialectRefusalsMakeTheAddressUnrecoverable)
{
    struct Case
    {
        const char* scheme;
        std::string answer;  // to every request id 1 and 3
        const char* line;
    };
    // The second case puts the id 3 refusal into the reply to the subscribe, since only lines
    // containing "id":1, get an answer. The third case's hello answer lacks the maxerrors member
    // that accepted hello answers carry.
    const std::vector<Case> cases = {
        {"stratum+tcp", R"({"id":1,"error":[1,"bad"],"result":null})", "Negotiation of Stratum failed.\n"},
        {"stratum+tcp", R"({"id":1,"result":true})" "\n" R"({"id":3,"result":false})",
            "Worker wallet.rig not authorized : \n"},
        {"stratum3+tcp", R"({"id":1,"result":{"encoding":"plain","node":"n","proto":"EthereumStratum/2.0.0","resume":1,"timeout":30}})",
            "Negotiation of EthereumStratum/2.0.0 failed. Change your connection parameters\n"},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        StratumTestServer server([&](size_t, const std::string& line) -> std::vector<std::string> {
            if (contains(line, R"("id":1,)"))
                return {c.answer};
            return {};
        });
        ClientHarness h(uriFor(c.scheme, "wallet.rig", server.port()));
        h.connect();
        ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5))) << c.answer;
        EXPECT_TRUE(h.uri->IsUnrecoverable()) << c.answer;
        EXPECT_TRUE(contains(log.text(), c.line)) << c.answer;
        // A fixed scheme is not stepped down to another dialect, so each case uses exactly one
        // connection.
        EXPECT_EQ(server.connections(), 1u);
    }
}

TEST(StratumDialects, ProcessErrorTexts)
{
    Json::Value m;
    // A missing error member and a null one both give Unknown error.
    EXPECT_EQ(EthStratumClient::processError(m), "Unknown error");
    m["error"] = Json::nullValue;
    EXPECT_EQ(EthStratumClient::processError(m), "Unknown error");
    m["error"] = Json::Value(Json::arrayValue);
    m["error"].append("a");
    m["error"].append("b");
    // Each array element is followed by a space.
    EXPECT_EQ(EthStratumClient::processError(m), "a b ");
    m["error"] = Json::Value(Json::objectValue);
    m["error"]["message"] = "low";
    m["error"]["code"] = 21;
    // Object members print in key order, code before message, whatever order they were set in, and
    // each is followed by a space.
    EXPECT_EQ(EthStratumClient::processError(m), "code:21 message:low ");
    m["error"] = true;
    // A boolean prints as its JSON text.
    EXPECT_EQ(EthStratumClient::processError(m), "true");
    m["error"] = Json::Value(Json::arrayValue);
    m["error"].append(Json::Value(Json::arrayValue));
    // A nested array inside the error array is not turned into text, and the call throws.
    EXPECT_THROW(EthStratumClient::processError(m), std::exception);
}
