// The stratum protocol without a socket: lines in, requests out through a
// recording link; the tick with a given time; the dialect fall-back chain.

#include "vashmore/pool/StratumProtocol.h"
#include "vashmore/pool/StratumTestServer.h"

#include <gtest/gtest.h>

using namespace dev::eth;
using Clock = std::chrono::steady_clock;

namespace
{
class RecordingLink : public StratumLink
{
public:
    RecordingLink() { m_writer["indentation"] = ""; }
    void send(const Json::Value& message) override { sent.push_back(Json::writeString(m_writer, message)); }
    void requestDisconnect() override { ++disconnects; }
    void expectAnswer() override {}
    int64_t answerArrived() override { return 0; }
    void sessionStarted() override { ++sessions; }
    void solutionAccepted(int64_t, unsigned, bool) override {}
    void solutionRejected(int64_t, unsigned, const std::string&) override {}

    std::vector<std::string> sent;
    int disconnects = 0;
    int sessions = 0;

private:
    Json::StreamWriterBuilder m_writer;
};

struct Fixture
{
    explicit Fixture(const std::string& uri) : conn(std::make_shared<dev::URI>(uri)), protocol(link, conn, session) {}
    // The pool's lines, one read.
    void pool(const std::vector<std::string>& lines)
    {
        protocol.clearNewWork();
        for (const auto& line : lines)
            protocol.receiveLine(line);
    }

    RecordingLink link;
    std::shared_ptr<dev::URI> conn;
    std::unique_ptr<Session> session;
    StratumProtocol protocol;
};

const char* const kHello =
    R"({"id":1,"result":{"encoding":"plain","maxerrors":3,"node":"n","proto":"EthereumStratum/2.0.0","resume":1,"timeout":30}})";
}  // namespace

// EthereumStratum/2.0.0 keeps an idle line open: a "mining.noop" once more
// than the pool's timeout less five seconds have passed since the last write.
TEST(StratumProtocol, KeepAliveFollowsThePoolsTimeoutAndTheLastWrite)
{
    Fixture f("stratum3+tcp://wallet.rig@pool.invalid:4444");
    f.protocol.send(f.protocol.opened());
    f.conn->SetResponds(true);
    f.pool({kHello, R"({"id":2,"result":"s1"})", R"({"id":3,"result":"w1"})",
        R"({"method":"mining.set","params":{"epoch":"a","target":"ff","timeout":"14"}})"});
    ASSERT_NE(f.session, nullptr);
    EXPECT_EQ(f.session->timeout, 20);
    EXPECT_EQ(f.session->workerId, "w1");
    const auto start = Clock::now();
    f.protocol.written(start);
    const size_t before = f.link.sent.size();

    f.protocol.tick(start + std::chrono::seconds(15));
    EXPECT_EQ(f.link.sent.size(), before);
    f.protocol.tick(start + std::chrono::seconds(16));
    ASSERT_EQ(f.link.sent.size(), before + 1);
    EXPECT_EQ(f.link.sent.back(), R"({"id":7,"method":"mining.noop"})");

    f.protocol.written(start + std::chrono::seconds(16));
    f.protocol.tick(start + std::chrono::seconds(31));
    EXPECT_EQ(f.link.sent.size(), before + 1);

    // The other dialects send no keep-alive.
    Fixture plain("stratum+tcp://wallet.rig@pool.invalid:4444");
    plain.protocol.send(plain.protocol.opened());
    plain.pool({R"({"id":1,"result":true})", R"({"id":3,"result":true})"});
    ASSERT_NE(plain.session, nullptr);
    plain.protocol.tick(Clock::now() + std::chrono::hours(1));
    EXPECT_EQ(plain.link.sent.size(), 2u);
}

// An automatic URI that answers but never confirms a dialect is tried from
// EthereumStratum/2.0.0 down to plain stratum, then given up; a URI that never
// answered and one with a fixed dialect are not stepped down.
TEST(StratumProtocol, FallBackStepsDownOnlyForAnAnsweringUnconfirmedUri)
{
    Fixture f("stratum://wallet.rig@pool.invalid:4444");
    std::vector<std::string> first;
    do
    {
        f.conn->SetResponds(true);
        f.protocol.send(f.protocol.opened());
        first.push_back(f.link.sent.back());
    } while (f.protocol.fallBack());
    ASSERT_EQ(first.size(), 4u);
    EXPECT_NE(first[0].find("\"mining.hello\""), std::string::npos);
    EXPECT_NE(first[1].find("\"EthereumStratum/1.0.0\""), std::string::npos);
    EXPECT_NE(first[2].find("\"eth_submitLogin\""), std::string::npos);
    EXPECT_EQ(first[3], R"({"id":1,"jsonrpc":"2.0","method":"mining.subscribe","params":[]})");
    EXPECT_TRUE(f.conn->IsUnrecoverable());

    Fixture silent("stratum://wallet.rig@pool.invalid:4444");
    silent.protocol.opened();
    EXPECT_FALSE(silent.protocol.fallBack());
    EXPECT_FALSE(silent.conn->IsUnrecoverable());

    Fixture fixed("stratum2+tcp://wallet.rig@pool.invalid:4444");
    fixed.protocol.opened();
    fixed.conn->SetResponds(true);
    EXPECT_FALSE(fixed.protocol.fallBack());
    EXPECT_EQ(fixed.conn->StratumMode(), dev::EthereumStratum1);
}

// A pool message the dialect cannot read is logged as one line and dropped:
// no work, no disconnection, and the next good message is read.
TEST(StratumProtocol, AnUnreadableMessageIsLoggedAndTheNextIsRead)
{
    pooltest::LogCapture log;
    Fixture f("stratum1+tcp://wallet.rig@pool.invalid:4444");
    f.protocol.send(f.protocol.opened());
    f.pool({R"({"id":1,"result":true})"});
    ASSERT_TRUE(f.protocol.isAuthorized());
    const std::string header = "0x" + std::string(64, '1');
    const std::string seed = "0x" + std::string(64, '2');
    f.pool({R"({"id":0,"result":[")" + header + R"(",")" + seed + R"(","0xff","0x10000000"]})"});
    EXPECT_FALSE(f.protocol.newWorkPending());
    f.pool({"{\"id\":0,\"result\":[\"" + header + "\",\"" + seed + "\",\"0xff\",\"0x10\"]}"});
    EXPECT_TRUE(f.protocol.newWorkPending());
    EXPECT_EQ(f.protocol.work().block, 16);
    EXPECT_EQ(f.link.disconnects, 0);
    EXPECT_NE(log.text().find("Stratum got invalid Json message : Block number 0x10000000 out of range\n"),
        std::string::npos)
        << log.text();
}

// The highest block number a pool may announce is 157,680,000; one more makes
// the message unreadable.
TEST(StratumProtocol, HighestBlockNumberIsPinned)
{
    const std::string header = "0x" + std::string(64, '1');
    const std::string seed = "0x" + std::string(64, '2');
    const struct
    {
        const char* block;
        bool accepted;
    } cases[] = {{"0x9660180", true}, {"0x9660181", false}};  // 157680000, 157680001
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.block);
        pooltest::LogCapture log;
        Fixture f("stratum1+tcp://wallet.rig@pool.invalid:4444");
        f.protocol.send(f.protocol.opened());
        f.pool({R"({"id":1,"result":true})"});
        f.pool({R"({"id":0,"result":[")" + header + R"(",")" + seed + R"(","0xff",")" + c.block + R"("]})"});
        EXPECT_EQ(f.protocol.newWorkPending(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(f.protocol.work().block, 157680000);
        else
            EXPECT_NE(log.text().find("Stratum got invalid Json message : Block number " + std::string(c.block) +
                                      " out of range\n"),
                std::string::npos)
                << log.text();
    }
}

// A parsed message that breaks the protocol is logged and dropped by
// processResponse itself, as receiveLine does with a line: callers see one
// error form and need no handler of their own.
TEST(StratumProtocol, ProcessResponseLogsWhatBreaksTheProtocol)
{
    pooltest::LogCapture log;
    Fixture f("stratum1+tcp://wallet.rig@pool.invalid:4444");
    f.protocol.send(f.protocol.opened());
    Json::Value message;
    message["id"] = "1";
    message["result"] = true;
    EXPECT_NO_THROW(f.protocol.processResponse(message));
    EXPECT_NE(log.text().find("Stratum got invalid Json message : Invalid id\n"), std::string::npos) << log.text();
    EXPECT_EQ(f.link.disconnects, 0);
}
