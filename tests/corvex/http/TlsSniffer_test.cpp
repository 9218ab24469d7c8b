// TlsSniffer, the server side of a connection that may speak TLS: the first
// bytes tell TLS from plain text, and a handshake and data run over memory.

#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "corvex/http/TlsSniffer.h"
#include "corvex/network/StratumTestPool.h"

using namespace corvex;
using test::TestCertificate;

namespace {

// A server connection whose "socket" is a string the test hands to a
// client TLS object in memory.
class MemoryServer : public TlsSniffer
{
public:
    using TlsSniffer::TlsSniffer;

    // Moves whatever the sniffer has queued for the socket into toClient and clears the queue, so
    // each byte reaches the client once.
    void flush() override
    {
        const char *data = nullptr;
        const size_t size = pending(&data);
        toClient.append(data, size);
        clearPending();
    }

    // Decrypted application data from the client collects here.
    void onPlaintext(const char *data, size_t size) override { received.append(data, size); }
    // Counts shutdowns; a connection that stays up keeps this at 0.
    void shutdown() override { ++shutdowns; }

    std::string toClient;
    std::string received;
    int shutdowns = 0;
};


// A TLS client with no socket: the in BIO carries the server's bytes to it, and the out BIO
// collects what it sends.
struct MemoryClient
{
    MemoryClient()
    {
        ctx = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(ctx);
        in  = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        // SSL_set_bio hands both BIOs to ssl, so SSL_free releases them and the destructor frees
        // only ssl and ctx.
        SSL_set_bio(ssl, in, out);
        SSL_set_connect_state(ssl);
    }

    ~MemoryClient()
    {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }

    // Drains everything the client has written so far. A size of zero or below gives an empty
    // string, and the reset empties the BIO for the next call.
    std::string take()
    {
        char *data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        std::string bytes(data, static_cast<size_t>(size > 0 ? size : 0));
        (void) BIO_reset(out);
        return bytes;
    }

    SSL_CTX *ctx;
    SSL *ssl;
    BIO *in;
    BIO *out;
};

} // namespace


TEST(TlsSnifferTest, FirstBytesTellTls)
{
    // A lone first byte is enough to accept. A plain HTTP request, the empty buffer, and a
    // three-byte prefix whose third byte differs from the first case are all rejected.
    EXPECT_TRUE(TlsSniffer::isTLS("\x16\x03\x01\x02", 4));
    EXPECT_TRUE(TlsSniffer::isTLS("\x16", 1));
    EXPECT_FALSE(TlsSniffer::isTLS("GET /", 5));
    EXPECT_FALSE(TlsSniffer::isTLS("\x16\x03\x03", 3));
    EXPECT_FALSE(TlsSniffer::isTLS("", 0));
}


TEST(TlsSnifferTest, ServerHandshakeAndDataOverMemory)
{
    TestCertificate cert;
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, cert.certFile().c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, cert.keyFile().c_str(), SSL_FILETYPE_PEM), 1);

    {
        MemoryServer server(ctx);
        MemoryClient client;

        // Each round lets the client take one handshake step, hands its bytes to the server, and
        // passes the server's reply back. Ten rounds bound the loop if the handshake stalls.
        for (int round = 0; round < 10 && !server.isReady(); ++round) {
            SSL_do_handshake(client.ssl);
            const std::string hello = client.take();
            if (round == 0) {
                // Only the client's first flight, the bytes a sniffer sees first, is checked with
                // isTLS.
                EXPECT_TRUE(TlsSniffer::isTLS(hello.data(), hello.size()));
            }
            if (!hello.empty()) {
                server.read(hello.data(), hello.size());
            }
            BIO_write(client.in, server.toClient.data(), static_cast<int>(server.toClient.size()));
            server.toClient.clear();
        }
        ASSERT_TRUE(server.isReady());
        // The server's last flight is already in client.in, so this call completes the client's
        // side.
        ASSERT_EQ(SSL_do_handshake(client.ssl), 1);

        SSL_write(client.ssl, "GET / HTTP/1.1\r\n\r\n", 18);
        const std::string request = client.take();
        server.read(request.data(), request.size());
        EXPECT_EQ(server.received, "GET / HTTP/1.1\r\n\r\n");

        // toClient changes only in flush, so the encrypted reply arrives there and is handed to
        // the client to decrypt.
        server.send("HTTP/1.1 200 OK\r\n\r\n", 19);
        BIO_write(client.in, server.toClient.data(), static_cast<int>(server.toClient.size()));
        // buf is zero-filled and longer than the 19-byte reply, so the bytes read end in a
        // terminator for STREQ.
        char buf[64] = {};
        ASSERT_EQ(SSL_read(client.ssl, buf, sizeof(buf)), 19);
        EXPECT_STREQ(buf, "HTTP/1.1 200 OK\r\n\r\n");
        EXPECT_EQ(server.shutdowns, 0);
    }

    // Bytes that are not a handshake end the connection.
    MemoryServer plain(ctx);
    // A plain request with no handshake must make the sniffer shut down exactly once.
    plain.read("GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27);
    EXPECT_EQ(plain.shutdowns, 1);

    // ctx is freed after the server and client of the block above are gone.
    SSL_CTX_free(ctx);
}
