#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

// The subscriber side of ZMTP 3.0 as a coin daemon's chain notifications
// need it: NULL security, a SUB socket, the topic
// "json-minimal-chain_main". Bytes in, events out; writes go through the
// transport. Messages are never decoded: a complete one only says the
// chain moved. A message (its non-command frames) may hold at most 1024
// bytes. One message is taken per read; the rest waits for the next, up to
// 64 KiB of waiting bytes.
class ZmqSubscription
{
public:
    enum State : int {
        STATE_IDLE              = 0,
        STATE_GREETING_SENT     = 1,
        STATE_GREETING_ACCEPTED = 2,
        STATE_READY_SENT        = 3,
        STATE_SUBSCRIBED        = 4,
        STATE_CLOSING           = 5,
    };

    static constexpr size_t kMaxMessageSize = 1024;
    static constexpr size_t kMaxBuffered    = 64 * 1024;

    class ITransport
    {
    public:
        virtual ~ITransport() = default;
        // Writes all bytes at once; returns the count written or a negative code.
        virtual int zmqWrite(const uint8_t *data, size_t size) = 0;
    };

    // What one read brought. error is set (and the channel must be closed)
    // on failure; the text is the line to log without the tag.
    struct Events
    {
        bool subscribed = false;   // the handshake just completed
        bool notified   = false;   // a whole message arrived
        std::string error;
    };

    explicit ZmqSubscription(ITransport *transport) : m_transport(transport) {}

    // Sends the greeting's first part; false (with error) when the write failed.
    bool start(std::string &error);
    Events read(const uint8_t *data, size_t size);

    State state() const             { return m_state; }
    void setState(State state)      { m_state = state; }
    size_t buffered() const         { return m_receive.size(); }

private:
    bool write(const uint8_t *data, size_t size, Events &events);
    bool step(Events &events);

    ITransport *m_transport;
    State m_state = STATE_IDLE;
    std::vector<uint8_t> m_send;
    std::vector<uint8_t> m_receive;
};

} // namespace corvex
