/*
 * Runs the client side of a SOCKS5 handshake without authentication as a small state machine.
 * handshake() sends the greeting and enters STATE_GREETING. read() buffers reply bytes in m_reply
 * until m_expected bytes allow the version and status check. After a good greeting reply it sends
 * the request from connectRequest and enters STATE_CONNECT. There it waits for the full length
 * that replySize derives from the address type, then stops at STATE_DONE. Bytes after a complete
 * reply are not consumed.
 */
#include "corvex/network/Socks5Handshake.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace corvex {

namespace {

constexpr char kVersion = 0x05;

// The port goes out high byte first: 3333 (0x0D05) becomes 0x0D, 0x05.
void appendPort(std::string &out, uint16_t port)
{
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xff));
}

} // namespace


Socks5Handshake::Socks5Handshake(ITransport *transport, const char *host, uint16_t port) :
    m_transport(transport),
    m_host(host ? host : ""),
    m_port(port)
{
}


bool Socks5Handshake::handshake()
{
    // Version 5, one method offered, method 0 (no authentication).
    static const char greeting[] = { kVersion, 0x01, 0x00 };

    // The greeting reply is two bytes: the version and the chosen method.
    m_expected = 2;
    m_state    = STATE_GREETING;
    m_reply.clear();

    return m_transport->socksWrite(greeting, sizeof(greeting));
}


std::string Socks5Handshake::connectRequest(const char *host, uint16_t port)
{
    // Version, CONNECT command 1, and the reserved byte.
    std::string out = { kVersion, 0x01, 0x00 };

    in_addr v4{};
    in6_addr v6{};
    // The address type follows what the host text parses as. An IPv4 address gives type 1 and 4
    // bytes, IPv6 gives type 4 and 16 bytes, both in network order from inet_pton. Anything else
    // is sent as a name, type 3, after a length byte.
    if (inet_pton(AF_INET, host, &v4) == 1) {
        out.push_back(0x01);
        out.append(reinterpret_cast<const char *>(&v4), 4);
    }
    else if (inet_pton(AF_INET6, host, &v6) == 1) {
        out.push_back(0x04);
        out.append(reinterpret_cast<const char *>(&v6), 16);
    }
    else {
        const size_t size = strlen(host);
        // A name must fit the single length byte and cannot be empty. The empty result makes read
        // fail.
        if (size == 0 || size > 255) {
            return {};
        }

        out.push_back(0x03);
        out.push_back(static_cast<char>(size));
        out.append(host, size);
    }

    appendPort(out, port);

    return out;
}


size_t Socks5Handshake::replySize() const
{
    if (m_state == STATE_GREETING) {
        return 2;
    }

    // 05 00 00 ATYP, the bound address, 2 port bytes.
    if (m_reply.size() < 5) {
        // Five bytes are needed, because for a name the fifth byte holds its length.
        return 0;
    }

    switch (m_reply[3]) {
    case 0x01:
        return 4 + 4 + 2;

    case 0x04:
        return 4 + 16 + 2;

    case 0x03:
        // For an 11-byte name the reply is 4 + 1 + 11 + 2 = 18 bytes.
        return 4 + 1 + static_cast<uint8_t>(m_reply[4]) + 2;

    default:
        return 5;   // unknown address type: the first bytes already decide
    }
}


Socks5Handshake::Result Socks5Handshake::read(const char *data, size_t size, size_t &consumed)
{
    consumed = 0;

    while (consumed < size && m_state != STATE_DONE) {
        // Take only what belongs to the current reply.
        const size_t known = replySize();
        const size_t want  = known ? known : m_expected;
        // The take is capped at what the current reply still lacks, so bytes after it stay with
        // the caller. In STATE_CONNECT with nothing buffered, want is m_expected (5). Once those 5
        // bytes show an IPv4 reply, replySize gives 10 and the next pass takes 5 more.
        const size_t take  = std::min(want > m_reply.size() ? want - m_reply.size() : 0, size - consumed);

        m_reply.append(data + consumed, take);
        consumed += take;

        if (m_reply.size() < m_expected) {
            return RESULT_PENDING;
        }

        // Byte 1 is the chosen method in the greeting reply and the reply code in the connect
        // reply; 0 is required in both.
        if (m_reply[0] != kVersion || m_reply[1] != 0x00) {
            return RESULT_FAILED;
        }

        if (m_state == STATE_GREETING) {
            const std::string request = connectRequest(m_host.c_str(), m_port);
            if (request.empty()) {
                return RESULT_FAILED;
            }

            // The buffer and the state change before the write, so the connect reply is parsed
            // fresh, even in this same read.
            m_reply.clear();
            m_expected = 5;
            m_state    = STATE_CONNECT;

            if (!m_transport->socksWrite(request.data(), request.size())) {
                return RESULT_FAILED;
            }

            continue;
        }

        const size_t full = replySize();
        if (full == 0 || m_reply.size() < full) {
            // No byte was added on this pass, so the rest must come in a later read.
            if (take == 0) {
                return RESULT_PENDING;
            }
            continue;
        }

        if (m_reply[3] != 0x01 && m_reply[3] != 0x03 && m_reply[3] != 0x04) {
            return RESULT_FAILED;
        }

        // The loop ends here, and consumed covers exactly the proxy's replies.
        m_state = STATE_DONE;
        m_reply.clear();
    }

    return m_state == STATE_DONE ? RESULT_DONE : RESULT_PENDING;
}

} // namespace corvex
