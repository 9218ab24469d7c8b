// corvex's SOCKS5 client handshake: the proxy's greeting reply and connect
// reply, read in pieces of the input's choosing. Input: byte 0 picks the pool
// host (IPv4, IPv6, a name, names of 255 and 256 bytes), byte 1 the read size
// (0: one read), the rest is what the proxy sends. When the tunnel opens, the
// bytes taken must be exactly the two replies, counted here on their own.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "corvex/network/Socks5Handshake.h"

namespace {

class Transport : public corvex::Socks5Handshake::ITransport
{
public:
    bool socksWrite(const char *data, size_t size) override
    {
        written.append(data, size);
        return true;
    }

    std::string written;
};


// The length of the proxy's two replies at the head of bytes; 0 while unknown.
size_t repliesSize(const std::string &bytes)
{
    if (bytes.size() < 2 + 5) {
        return 0;
    }
    const std::string connect = bytes.substr(2);
    switch (static_cast<uint8_t>(connect[3])) {
    case 0x01:
        return 2 + 10;
    case 0x04:
        return 2 + 22;
    case 0x03:
        return 2 + 4 + 1 + static_cast<uint8_t>(connect[4]) + 2;
    default:
        return 0;
    }
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const std::string kHosts[] = {
        "192.0.2.7", "2001:db8::7", "pool.invalid", std::string(255, 'a'), std::string(256, 'b'),
    };
    const std::string &host = kHosts[data[0] % 5];
    const size_t chunk      = data[1] ? data[1] : size;
    const std::string reply(reinterpret_cast<const char *>(data) + 2, size - 2);

    Transport transport;
    corvex::Socks5Handshake socks(&transport, host.c_str(), 3333);
    FUZZ_CHECK(socks.handshake(), "the greeting was not sent");

    size_t taken = 0;
    for (size_t at = 0; at < reply.size(); at += chunk) {
        const std::string read = reply.substr(at, chunk);
        size_t consumed = 0;
        const auto result = socks.read(read.data(), read.size(), consumed);
        FUZZ_CHECK(consumed <= read.size(), "more bytes taken than were read");
        taken += consumed;
        if (result == corvex::Socks5Handshake::RESULT_FAILED) {
            return 0;
        }
        if (result == corvex::Socks5Handshake::RESULT_DONE) {
            FUZZ_CHECK(taken == repliesSize(reply), "the tunnel opened after a wrong count of reply bytes");
            FUZZ_CHECK(reply[0] == 0x05 && reply[1] == 0 && reply[2] == 0x05 && reply[3] == 0,
                       "the tunnel opened on a refusal");
            FUZZ_CHECK(transport.written.size() > 3, "the tunnel opened without a connect request");
            return 0;
        }
        FUZZ_CHECK(consumed == read.size(), "bytes left over while the handshake still waits");
    }
    return 0;
}
