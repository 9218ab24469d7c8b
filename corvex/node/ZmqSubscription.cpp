/*
 * Drives the ZMTP subscriber handshake and frame reading as a state machine over one receive
 * buffer. start sends the first greeting part, and each read appends bytes and runs step until it
 * stops. Each handshake stage waits for enough bytes, checks them, answers through write and
 * advances m_state, ending with the subscribe message and events.subscribed. After that, step only
 * measures whole messages, drops them from the buffer and reports events.notified. Every send goes
 * through the transport in one call, so a short write fails the channel.
 */
#include "corvex/node/ZmqSubscription.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace corvex {

namespace {

// Step compares the peer's first 11 bytes with this at positions 0, 9 and 10 only; the bytes
// between are not checked.
const uint8_t kGreeting1[] = { 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0x03 };

// Minor version, "NULL" padded to 20 bytes, as-server 0, 31 bytes of filler.
const std::vector<uint8_t> &greeting2()
{
    // Built once on first use. The 11 bytes sent first plus these 53 make the 64-byte greeting the
    // peer must also send.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(53, 0);
        memcpy(b.data() + 1, "NULL", 4);
        return b;
    }();
    return bytes;
}

const uint8_t kReady[] = { 0x04, 0x19, 0x05, 'R', 'E', 'A', 'D', 'Y', 0x0b, 'S', 'o', 'c', 'k', 'e', 't', '-',
                           'T', 'y', 'p', 'e', 0x00, 0x00, 0x00, 0x03, 'S', 'U', 'B' };

const char kTopic[] = "json-minimal-chain_main";

// The peer's READY command body must begin with these 18 bytes, matched at offset 2 of its command
// frame.
const uint8_t kReadyData[] = { 0x05, 'R', 'E', 'A', 'D', 'Y', 0x0b, 'S', 'o', 'c', 'k', 'e', 't', '-', 'T', 'y', 'p', 'e' };


std::vector<uint8_t> subscribeMessage()
{
    // A short message frame: the subscribe byte and the topic.
    std::vector<uint8_t> b = { 0x00, static_cast<uint8_t>(1 + strlen(kTopic)), 0x01 };
    // sizeof(kTopic) - 1 leaves out the terminating zero: 23 topic bytes, a length byte of 24 and
    // 26 bytes in all.
    b.insert(b.end(), kTopic, kTopic + sizeof(kTopic) - 1);
    return b;
}

} // namespace


bool ZmqSubscription::start(std::string &error)
{
    // The state is set before the write, so a failed start still leaves it at STATE_GREETING_SENT.
    m_state = STATE_GREETING_SENT;
    m_send.reserve(256);
    m_receive.reserve(256);
    // Clearing drops bytes left from an earlier session, so the new handshake starts parsing at
    // offset 0.
    m_receive.clear();

    Events events;
    if (!write(kGreeting1, sizeof(kGreeting1), events)) {
        error = events.error;
        return false;
    }

    return true;
}


ZmqSubscription::Events ZmqSubscription::read(const uint8_t *data, size_t size)
{
    Events events;
    m_receive.insert(m_receive.end(), data, data + size);

    // step returns false on an error, when more bytes are needed, or after a whole message. The
    // loop therefore runs every handshake stage the buffer already covers and takes at most one
    // message.
    while (step(events)) {
    }

    // Messages wait one read each; a peer that sends faster than that
    // cannot make the buffer grow without end.
    if (events.error.empty() && m_receive.size() > kMaxBuffered) {
        events.error = "ZMQ receive buffer is full";
    }

    return events;
}


bool ZmqSubscription::write(const uint8_t *data, size_t size, Events &events)
{
    m_send.assign(data, data + size);

    const int rc = m_transport->zmqWrite(m_send.data(), m_send.size());
    // Anything but the full count, including a short positive one, is a failure, and the code goes
    // into the error text.
    if (rc != static_cast<int>(m_send.size())) {
        char text[64];
        snprintf(text, sizeof(text), "ZMQ write failed, rc = %d", rc);
        events.error = text;
        return false;
    }

    return true;
}


// One step of the state machine; true when it changed the state and the
// next step may find more to do in the buffer.
bool ZmqSubscription::step(Events &events)
{
    switch (m_state) {
    case STATE_GREETING_SENT:
        // With fewer than 11 bytes the step waits for the next read.
        if (m_receive.size() < 11) {
            return false;
        }
        if (m_receive[0] != 0xff || m_receive[9] != 0x7f || m_receive[10] != 0x03) {
            events.error = "ZMQ handshake failed: invalid greeting format";
            return false;
        }
        if (!write(greeting2().data(), greeting2().size(), events)) {
            return false;
        }
        m_state = STATE_GREETING_ACCEPTED;   // the 11 bytes stay: the whole greeting is 64
        return true;

    case STATE_GREETING_ACCEPTED:
        if (m_receive.size() < 64) {
            return false;
        }
        // The peer's second part starts at offset 11, so its mechanism name sits at 12, like
        // greeting2's at offset 1. Bytes 16-31 must be zero, and the rest of the 64 is not
        // checked.
        if (memcmp(m_receive.data() + 12, "NULL", 4) != 0 ||
            memcmp(m_receive.data() + 16, std::vector<uint8_t>(16, 0).data(), 16) != 0) {
            events.error = "ZMQ handshake failed: invalid greeting format 2";
            return false;
        }
        m_receive.erase(m_receive.begin(), m_receive.begin() + 64);
        m_state = STATE_READY_SENT;
        if (!write(kReady, sizeof(kReady), events)) {
            return false;
        }
        return true;

    case STATE_READY_SENT: {
        if (m_receive.size() < 2) {
            return false;
        }
        if (m_receive[0] != 0x04) {
            events.error = "ZMQ handshake failed: invalid handshake format";
            return false;
        }
        // The second byte is the body length of the short command frame; below 18 the body could
        // not hold kReadyData.
        const size_t size = m_receive[1];
        if (size < 18) {
            events.error = "ZMQ handshake failed: invalid handshake size";
            return false;
        }
        // Example: a length of 25 waits for 27 bytes and later erases those 27.
        if (m_receive.size() < size + 2) {
            return false;
        }
        if (memcmp(m_receive.data() + 2, kReadyData, sizeof(kReadyData)) != 0) {
            events.error = "ZMQ handshake failed: invalid handshake data";
            return false;
        }

        const std::vector<uint8_t> subscribe = subscribeMessage();
        if (!write(subscribe.data(), subscribe.size(), events)) {
            return false;
        }
        m_state = STATE_SUBSCRIBED;
        // Only the READY frame is erased; any bytes after it stay for the next step.
        m_receive.erase(m_receive.begin(), m_receive.begin() + static_cast<long>(size + 2));
        events.subscribed = true;
        return true;
    }

    case STATE_SUBSCRIBED: {
        size_t pos         = 0;
        uint64_t message   = 0;
        for (;;) {
            // Nothing is erased until the last frame has arrived, so an incomplete message is
            // parsed again from offset 0 on the next read.
            if (m_receive.size() - pos < 2) {
                return false;
            }
            const uint8_t flags = m_receive[pos];
            const bool isLong   = flags & 0x02;
            // Flag 0x02 selects an 8-byte big-endian length after the flags byte; otherwise the
            // length is one byte.
            const size_t header = isLong ? 9 : 2;
            if (m_receive.size() - pos < header) {
                return false;
            }

            uint64_t size = 0;
            if (isLong) {
                for (size_t i = 0; i < 8; ++i) {
                    size = (size << 8) | m_receive[pos + 1 + i];
                }
            }
            else {
                size = m_receive[pos + 1];
            }

            // Written as a subtraction so the size and the running total cannot wrap. The check
            // comes before the completeness test, so an oversized declared length fails at once
            // without waiting for its bytes.
            if (size > kMaxMessageSize - message) {
                char text[96];
                snprintf(text, sizeof(text), "ZMQ message is too large, size = %" PRIu64 " bytes", size);
                events.error = text;
                return false;
            }
            if (m_receive.size() - pos - header < size) {
                return false;   // the frame is not complete yet
            }

            // Frames flagged 0x04 are consumed but not counted toward the message limit.
            if (!(flags & 0x04)) {
                message += size;
            }
            pos += header + static_cast<size_t>(size);

            // Example: frames (0x01, 3) then (0x00, 5) move pos to 5 and then 12, with a counted
            // total of 8.
            if (!(flags & 0x01)) {
                break;   // the last frame of the message
            }
        }

        m_receive.erase(m_receive.begin(), m_receive.begin() + static_cast<long>(pos));
        events.notified = true;
        return false;   // one message per read
    }

    // Bytes read in these states are never consumed, so they stay buffered until read reports the
    // buffer full.
    case STATE_IDLE:
    case STATE_CLOSING:
        break;
    }

    return false;
}

} // namespace corvex
