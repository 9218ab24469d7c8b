/*
 * Tests ZmqSubscription without a socket. Wire stands in for the transport and records each write,
 * and feed hands the class raw bytes as if read from the daemon's publisher, returning the Events
 * of that read. The cases check the bytes the subscriber writes at each handshake step and the
 * error text for each malformed greeting or READY. They also check how frames join into messages
 * across reads, the 1024-byte message limit and the cap on buffered input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvex/node/ZmqSubscription.h"

using namespace corvex;

namespace {

using Bytes = std::vector<uint8_t>;

struct Wire : ZmqSubscription::ITransport
{
    // Every write is recorded; with failWrites set the bytes are still recorded but -32 is
    // returned, which start reports as its error.
    int zmqWrite(const uint8_t *data, size_t size) override
    {
        writes.emplace_back(data, data + size);
        return failWrites ? -32 : static_cast<int>(size);
    }

    std::vector<Bytes> writes;
    bool failWrites = false;
};


Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}


Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}


// The daemon's side of the handshake, as a libzmq publisher sends it.
const Bytes kGreeting = cat({ Bytes{ 0xff, 0, 0, 0, 0, 0, 0, 0, 1, 0x7f, 3, 0 }, text("NULL"), Bytes(16, 0), Bytes{ 1 },
                              Bytes(31, 0) });
const Bytes kReady    = cat({ Bytes{ 0x04, 0x19, 0x05 }, text("READY"), Bytes{ 0x0b }, text("Socket-Type"),
                              Bytes{ 0, 0, 0, 3 }, text("PUB") });


// A message of short or long frames.
Bytes message(const std::vector<size_t> &frames)
{
    Bytes out;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Every frame but the last sets bit 0, so message({ 24, 600, 400 }) gives flag bytes 1, 3
        // and 0.
        const uint8_t more = i + 1 < frames.size() ? 1 : 0;
        // A frame over 255 bytes sets flag bit 0x02 and takes an eight-byte big-endian size; 600
        // becomes 0 0 0 0 0 0 0x02 0x58. Shorter frames take one size byte.
        if (frames[i] > 255) {
            out.push_back(static_cast<uint8_t>(0x02 | more));
            for (int b = 7; b >= 0; --b) {
                out.push_back(static_cast<uint8_t>(frames[i] >> (8 * b)));
            }
        }
        else {
            out.push_back(more);
            out.push_back(static_cast<uint8_t>(frames[i]));
        }
        // The frame body is that many 'x' bytes.
        out.insert(out.end(), frames[i], 'x');
    }
    return out;
}


ZmqSubscription::Events feed(ZmqSubscription &sub, const Bytes &bytes)
{
    return sub.read(bytes.data(), bytes.size());
}


// Subscribed, the greeting having come whole.
void subscribe(ZmqSubscription &sub)
{
    std::string error;
    // start must succeed, and the greeting and READY arriving in one read must leave the
    // subscription subscribed with no error.
    ASSERT_TRUE(sub.start(error));
    const auto events = feed(sub, cat({ kGreeting, kReady }));
    ASSERT_TRUE(events.subscribed);
    ASSERT_TRUE(events.error.empty());
}

} // namespace


TEST(ZmqSubscriptionTest, HandshakeBytes)
{
    Wire wire;
    ZmqSubscription sub(&wire);
    std::string error;
    ASSERT_TRUE(sub.start(error));
    ASSERT_EQ(wire.writes.size(), 1u);
    // start writes 11 bytes at once, before any input from the peer.
    EXPECT_EQ(wire.writes[0], (Bytes{ 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0x03 }));

    // The greeting in two reads: 11 bytes, then the rest.
    auto events = feed(sub, Bytes(kGreeting.begin(), kGreeting.begin() + 11));
    // The first 11 greeting bytes are enough to accept the greeting, after which the client writes
    // the rest of its own.
    EXPECT_EQ(sub.state(), ZmqSubscription::STATE_GREETING_ACCEPTED);
    ASSERT_EQ(wire.writes.size(), 2u);
    EXPECT_EQ(wire.writes[1], cat({ Bytes{ 0 }, text("NULL"), Bytes(16, 0), Bytes{ 0 }, Bytes(31, 0) }));

    events = feed(sub, Bytes(kGreeting.begin() + 11, kGreeting.end()));
    // The rest of the peer's greeting makes the client send its READY.
    EXPECT_EQ(sub.state(), ZmqSubscription::STATE_READY_SENT);
    ASSERT_EQ(wire.writes.size(), 3u);
    EXPECT_EQ(wire.writes[2], cat({ Bytes{ 0x04, 0x19, 0x05 }, text("READY"), Bytes{ 0x0b }, text("Socket-Type"),
                                    Bytes{ 0, 0, 0, 3 }, text("SUB") }));

    // READY with an 18-byte body, no property value.
    events = feed(sub, cat({ Bytes{ 0x04, 18, 0x05 }, text("READY"), Bytes{ 0x0b }, text("Socket-Type") }));
    // A READY whose 18-byte body has no property value is accepted; the client subscribes, writes
    // its subscription and keeps nothing buffered.
    EXPECT_TRUE(events.subscribed);
    EXPECT_EQ(sub.state(), ZmqSubscription::STATE_SUBSCRIBED);
    ASSERT_EQ(wire.writes.size(), 4u);
    EXPECT_EQ(wire.writes[3], cat({ Bytes{ 0x00, 0x18, 0x01 }, text("json-minimal-chain_main") }));
    EXPECT_EQ(sub.buffered(), 0u);
}


TEST(ZmqSubscriptionTest, HandshakeRefusals)
{
    // Each variant changes one thing: a greeting byte, "NULL" replaced by "CURV", a changed first
    // READY byte, a size of 17 (one under the 18 that HandshakeBytes accepts), and "READY" with
    // 'Q' in place of 'R'.
    Bytes badSignature = kGreeting;
    badSignature[9]    = 0x7e;
    Bytes curve        = kGreeting;
    memcpy(curve.data() + 12, "CURV", 4);
    Bytes shortReady = { 0x04, 17 };
    Bytes longReady  = kReady;
    longReady[0]     = 0x06;
    Bytes other      = kReady;
    other[3]         = 'Q';

    const struct
    {
        Bytes bytes;
        const char *error;
    } cases[] = {
        { badSignature, "ZMQ handshake failed: invalid greeting format" },
        { curve, "ZMQ handshake failed: invalid greeting format 2" },
        { cat({ kGreeting, longReady }), "ZMQ handshake failed: invalid handshake format" },
        { cat({ kGreeting, shortReady }), "ZMQ handshake failed: invalid handshake size" },
        { cat({ kGreeting, other }), "ZMQ handshake failed: invalid handshake data" },
    };

    // A fresh subscription per case, so each error comes from that input alone.
    for (const auto &c : cases) {
        Wire wire;
        ZmqSubscription sub(&wire);
        std::string error;
        ASSERT_TRUE(sub.start(error));
        EXPECT_EQ(feed(sub, c.bytes).error, c.error);
    }

    // With failing writes, start fails at its first write and reports the return code.
    Wire failing;
    failing.failWrites = true;
    ZmqSubscription sub(&failing);
    std::string error;
    EXPECT_FALSE(sub.start(error));
    EXPECT_EQ(error, "ZMQ write failed, rc = -32");
}


TEST(ZmqSubscriptionTest, MessagesAndTheirLimit)
{
    Wire wire;
    ZmqSubscription sub(&wire);
    subscribe(sub);

    // 1024 bytes in three frames, one of them long, are one message.
    auto events = feed(sub, message({ 24, 600, 400 }));
    // 24 + 600 + 400 = 1024 bytes, the largest message allowed, arrive as one notified message.
    EXPECT_TRUE(events.notified);
    EXPECT_TRUE(events.error.empty());
    EXPECT_EQ(sub.buffered(), 0u);

    // A frame in pieces waits.
    const Bytes split = message({ 300 });
    // Five bytes end inside the nine-byte header of the long 300-byte frame, so nothing is
    // notified until the rest arrives.
    events = feed(sub, Bytes(split.begin(), split.begin() + 5));
    EXPECT_FALSE(events.notified);
    events = feed(sub, Bytes(split.begin() + 5, split.end()));
    EXPECT_TRUE(events.notified);

    // Two messages in one read: one now, the second at the next read.
    events = feed(sub, cat({ message({ 10 }), message({ 20, 5 }) }));
    // A read notifies one message; the second stays buffered.
    EXPECT_TRUE(events.notified);
    EXPECT_GT(sub.buffered(), 0u);
    // An empty read delivers the buffered message.
    events = feed(sub, Bytes());
    EXPECT_TRUE(events.notified);
    EXPECT_EQ(sub.buffered(), 0u);

    // 1025 bytes are refused as soon as the frame's size is known.
    events = feed(sub, Bytes{ 0x01, 24 });
    events = feed(sub, Bytes(24, 'a'));
    events = feed(sub, Bytes{ 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0xe9 });
    EXPECT_EQ(events.error, "ZMQ message is too large, size = 1001 bytes");
}


TEST(ZmqSubscriptionTest, APeerThatFloodsCannotGrowTheBuffer)
{
    Wire wire;
    ZmqSubscription sub(&wire);
    subscribe(sub);

    Bytes flood;
    // Each one-frame message is 202 bytes (flag, size, 200 body); the flood passes twice
    // kMaxBuffered in a single read, which must end in the buffer-full error rather than a growing
    // buffer.
    while (flood.size() <= 2 * ZmqSubscription::kMaxBuffered) {
        const Bytes m = message({ 200 });
        flood.insert(flood.end(), m.begin(), m.end());
    }
    const auto events = feed(sub, flood);
    EXPECT_EQ(events.error, "ZMQ receive buffer is full");
}
