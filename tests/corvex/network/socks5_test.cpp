#include <string>

#include <gtest/gtest.h>

#include "corvex/network/Socks5Handshake.h"

using namespace corvex;

namespace {

class Wire : public Socks5Handshake::ITransport
{
public:
    bool socksWrite(const char *data, size_t size) override
    {
        written.emplace_back(data, size);
        return ok;
    }

    std::vector<std::string> written;
    bool ok = true;
};


std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}


std::string hex(const std::string &data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace


TEST(Socks5Test, ConnectRequestBytes)
{
    EXPECT_EQ(hex(Socks5Handshake::connectRequest("192.168.1.5", 3333)), "050100" "01" "c0a80105" "0d05");
    EXPECT_EQ(hex(Socks5Handshake::connectRequest("::1", 443)),
              "050100" "04" "00000000000000000000000000000001" "01bb");

    const std::string named = Socks5Handshake::connectRequest("pool.example", 3333);   // 12 characters
    ASSERT_EQ(named.size(), 19u);
    EXPECT_EQ(named[4], 0x0c);
    EXPECT_EQ(named.substr(5, 12), "pool.example");
    EXPECT_EQ(hex(named.substr(17)), "0d05");

    EXPECT_EQ(Socks5Handshake::connectRequest(std::string(255, 'a').c_str(), 1).size(), 7u + 255);
    EXPECT_TRUE(Socks5Handshake::connectRequest(std::string(256, 'a').c_str(), 1).empty());
}


TEST(Socks5Test, HandshakeInPiecesHandsOnWhatFollowsTheReply)
{
    Wire wire;
    Socks5Handshake socks(&wire, "127.0.0.1", 3333);
    ASSERT_TRUE(socks.handshake());
    ASSERT_EQ(wire.written.size(), 1u);
    EXPECT_EQ(hex(wire.written[0]), "050100");
    EXPECT_EQ(socks.state(), Socks5Handshake::STATE_GREETING);

    // Greeting reply one byte at a time.
    size_t consumed = 0;
    EXPECT_EQ(socks.read("\x05", 1, consumed), Socks5Handshake::RESULT_PENDING);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(socks.read("\x00", 1, consumed), Socks5Handshake::RESULT_PENDING);
    ASSERT_EQ(wire.written.size(), 2u);
    EXPECT_EQ(hex(wire.written[1]), "050100017f0000010d05");
    EXPECT_EQ(socks.state(), Socks5Handshake::STATE_CONNECT);

    // Connect reply (IPv4 bound address) split after 3 bytes, followed by pool data.
    const std::string reply = bytes({ 5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90 }) + "{\"id\":1}\n";
    EXPECT_EQ(socks.read(reply.data(), 3, consumed), Socks5Handshake::RESULT_PENDING);
    EXPECT_EQ(socks.read(reply.data() + 3, reply.size() - 3, consumed), Socks5Handshake::RESULT_DONE);
    EXPECT_EQ(reply.substr(3 + consumed), "{\"id\":1}\n");
    EXPECT_EQ(socks.state(), Socks5Handshake::STATE_DONE);
}


TEST(Socks5Test, WholeExchangeInOneReadWithNameAddress)
{
    Wire wire;
    Socks5Handshake socks(&wire, "pool.example", 80);
    socks.handshake();

    size_t consumed = 0;
    ASSERT_EQ(socks.read("\x05\x00", 2, consumed), Socks5Handshake::RESULT_PENDING);
    const std::string reply = bytes({ 5, 0, 0, 3, 4 }) + "host" + bytes({ 0, 80 }) + "rest";
    ASSERT_EQ(socks.read(reply.data(), reply.size(), consumed), Socks5Handshake::RESULT_DONE);
    EXPECT_EQ(consumed, reply.size() - 4);
}


TEST(Socks5Test, RefusalsFail)
{
    struct Case { const char *name; std::string greeting; std::string connect; };
    const Case cases[] = {
        { "method refused",      bytes({ 5, 0xff }), "" },
        { "wrong version",       bytes({ 4, 0 }),    "" },
        { "general failure",     bytes({ 5, 0 }),    bytes({ 5, 1, 0, 1, 0 }) },
        { "bad address type",    bytes({ 5, 0 }),    bytes({ 5, 0, 0, 9, 0 }) },
    };

    for (const auto &c : cases) {
        Wire wire;
        Socks5Handshake socks(&wire, "10.0.0.1", 1080);
        socks.handshake();
        size_t consumed = 0;
        auto result = socks.read(c.greeting.data(), c.greeting.size(), consumed);
        if (!c.connect.empty()) {
            ASSERT_EQ(result, Socks5Handshake::RESULT_PENDING) << c.name;
            result = socks.read(c.connect.data(), c.connect.size(), consumed);
        }
        EXPECT_EQ(result, Socks5Handshake::RESULT_FAILED) << c.name;
    }

    // A pool name the length byte cannot carry is refused before sending.
    Wire wire;
    Socks5Handshake socks(&wire, std::string(300, 'x').c_str(), 1);
    socks.handshake();
    size_t consumed = 0;
    EXPECT_EQ(socks.read("\x05\x00", 2, consumed), Socks5Handshake::RESULT_FAILED);
    EXPECT_EQ(wire.written.size(), 1u);
}
