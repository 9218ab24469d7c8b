#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <uv.h>

#include "corvex/network/BasePoolClient.h"
#include "corvex/network/IDnsResolveListener.h"
#include "corvex/network/ILineReceiver.h"
#include "corvex/network/LineSplitter.h"
#include "corvex/network/PoolTlsSession.h"
#include "corvex/network/Socks5Handshake.h"

namespace corvex {

class DnsRequest;

// A stratum pool connection over TCP, optionally through a SOCKS5 proxy and
// optionally over TLS: name lookup, connect, read and write, deadlines driven
// by tick(), closing and reconnecting after the retry pause, and the classic
// login/job/submit/keepalived dialect. Every event-loop handle carries only
// this client's registry key, so late callbacks never reach a destroyed
// client. Release it with deleteLater(). Event-loop thread only.
// The dialect's rules without a socket are in StratumDialect.h; the socket
// side of this class is in StratumClientSocket.cpp. Failures: send, submit
// return -1; parseLogin, parseJob return false with the code in *code.
// A pool line over LineSplitter::kMaxLine is named in a "read error" line
// when the splitter drops it, and the connection is closed at once.
class StratumClient : public BasePoolClient,
                      public IDnsResolveListener,
                      public ILineReceiver,
                      public Socks5Handshake::ITransport,
                      public PoolTlsSession::IOwner
{
public:
    enum Extension : int {
        EXT_ALGO      = 0,
        EXT_NICEHASH  = 1,
        EXT_CONNECT   = 2,
        EXT_TLS       = 3,
        EXT_KEEPALIVE = 4,
    };

    static constexpr uint64_t kConnectTimeout  = 20000;
    static constexpr uint64_t kResponseTimeout = 20000;
    static constexpr size_t kMaxSendBufferSize = 16384;
    static constexpr size_t kSendBufferStep    = 1024;

    StratumClient(int id, const char *agent, IPoolClientListener *listener);
    ~StratumClient() override;

    StratumClient(const StratumClient &)            = delete;
    StratumClient &operator=(const StratumClient &) = delete;

    // Makes PoolEntry::createClient build this kind for stratum entries.
    static void registerFactory();

    bool disconnect() override;
    bool hasExtension(int extension) const override;
    bool isTLS() const override;
    const char *mode() const override                   { return "pool"; }
    const char *tlsFingerprint() const override;
    const char *tlsVersion() const override;
    int64_t send(const rapidjson::Document &doc, Callback callback) override;
    int64_t send(const rapidjson::Document &doc) override;
    int64_t submit(const JobResult &result) override;
    void connect() override;
    void connect(const PoolEntry &pool) override;
    void deleteLater() override;
    void tick(uint64_t now) override;

    void onResolved(const DnsAddressList &records, int status, const char *error) override;
    void onLine(char *line, size_t size) override;
    void onLineDropped(size_t size, bool exact) override;

    const String &rpcId() const                         { return m_rpcId; }
    uint64_t expire() const                             { return m_expire; }
    uint64_t keepAliveTime() const                      { return m_keepAlive; }
    size_t sendBufferSize() const                       { return m_sendBuf.size(); }
    int64_t key() const                                 { return m_key; }

protected:
    virtual bool parseLogin(const rapidjson::Value &result, int *code);
    virtual void login();
    virtual void parseNotification(const char *method, const rapidjson::Value &params, const rapidjson::Value &error);
    virtual void onClose();

    bool close();
    bool isTLSWanted() const                            { return m_pool.isTLS(); }
    bool parseJob(const rapidjson::Value &params, int *code);
    bool verifyAlgorithm(const Algorithm &algorithm, const char *algo) const;
    void parseResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error);
    void setState(SocketState state);
    void reconnect();
    void armKeepAlive(uint64_t now);
    void sendKeepAlive(uint64_t now);
    bool write(const char *data, size_t size);
    // Sends a request whose answer the client waits for (login, submit, any
    // request with a callback): it holds the response deadline until its
    // answer comes. send(doc) sends one that holds nothing.
    int64_t sendAwaited(const rapidjson::Document &doc);
    // The response deadline: 20 s after the oldest awaited request still
    // unanswered, or after a keepalive that no line of any kind followed;
    // 0 when neither waits. An answer (id: its integer "id", null for any
    // other line) is taken off the awaited requests.
    void awaitAnswer(int64_t id, uint64_t sent);
    void onAnswer(const rapidjson::Value *id);
    void updateExpire();
    // An answer without a method whose "id" is the decimal text of an
    // awaited request's number gets that number as its id.
    void matchTextId(rapidjson::Document &doc) const;

    // Socks5Handshake::ITransport / PoolTlsSession::IOwner
    bool socksWrite(const char *data, size_t size) override    { return write(data, size); }
    bool tlsWrite(const char *data, size_t size) override      { return write(data, size); }
    void onTlsData(char *data, size_t size) override           { m_splitter.parse(data, size); }
    void onTlsReady() override                                 { login(); }
    void onTlsRefused() override                               { close(); }

    const char *m_agent;
    LineSplitter m_splitter;
    std::unique_ptr<Socks5Handshake> m_socks;
    std::bitset<kExtensionCount> m_extensions;
    std::shared_ptr<DnsRequest> m_dns;
    std::vector<char> m_sendBuf;
    char m_hexBuf[256]{};
    String m_rpcId;
    std::unique_ptr<PoolTlsSession> m_tls;
    uint64_t m_expire       = 0;
    uint64_t m_jobs         = 0;
    bool m_loggedIn         = false;   // the login reply of this connection was understood
    bool m_jobOnConnection  = false;   // the current job came on this connection
    uint64_t m_keepAlive    = 0;
    uint64_t m_probe        = 0;       // send time of a keepalive no line has followed yet
    std::map<int64_t, uint64_t> m_pending;   // awaited request id -> send time, on this connection
    int64_t m_key;
    uv_tcp_t *m_socket      = nullptr;

private:
    static StratumClient *find(int64_t key);
    static void onConnect(uv_connect_t *req, int status);
    static void onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf);
    static void onHandleClosed(uv_handle_t *handle);

    void connect(const char *host);
    void connect(const sockaddr *addr);
    void startTls();
    void destroy();
    int64_t sendRequest(const rapidjson::Document &doc, bool awaited);
    int64_t sendLine(size_t size);
    void handleRead(char *data, size_t size);
    void reconnectNotification(const rapidjson::Value &params);
};

} // namespace corvex
