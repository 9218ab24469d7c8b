#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <uv.h>

#include "corvex/chain/BlockTemplateData.h"
#include "corvex/chain/WalletAddressInfo.h"
#include "corvex/http/IHttpDataListener.h"
#include "corvex/network/BasePoolClient.h"
#include "corvex/network/IDnsResolveListener.h"
#include "corvex/node/ZmqSubscription.h"
#include "corvex/runtime/IUvTimerListener.h"

namespace corvex {

class DnsRequest;
class HttpListenerProxy;
class UvTimer;

// Solo mining against a CryptoNote coin daemon ("daemon" pool entries):
// block templates by JSON-RPC over HTTP or HTTPS (a pin of the entry is
// passed on), found blocks by "submitblock", and the chain tip watched by
// polling "/getheight" (or "/getinfo") every poll interval, or, with a ZMQ
// port, through the daemon's chain notifications with a poll every job
// timeout as a safety net. Templates that need a miner signature get the
// key pair derived from the entry's secret spend key, checked against the
// wallet address. At most one poll is in flight; every request has the
// HTTP client's time limit. Daemon answers are outside input: a template
// that does not parse gives a "job error" line. Secret keys never reach a
// log line. Release with deleteLater(); event-loop callbacks carry a
// registry key, never the address. Event-loop thread only.
class NodeRpcClient : public BasePoolClient,
                      public IDnsResolveListener,
                      public IUvTimerListener,
                      public IHttpDataListener,
                      public ZmqSubscription::ITransport
{
public:
    NodeRpcClient(int id, IPoolClientListener *listener);
    ~NodeRpcClient() override;

    NodeRpcClient(const NodeRpcClient &)            = delete;
    NodeRpcClient &operator=(const NodeRpcClient &) = delete;

    // Makes PoolEntry::createClient build this kind for daemon entries.
    static void registerFactory();

    bool disconnect() override;
    bool hasExtension(int) const override                       { return false; }
    bool isTLS() const override                                 { return m_pool.isTLS(); }
    const char *mode() const override                           { return "daemon"; }
    const char *tlsFingerprint() const override                 { return m_tlsFingerprint.data(); }
    const char *tlsVersion() const override                     { return m_tlsVersion.data(); }
    int64_t send(const rapidjson::Document &, Callback) override { return -1; }
    int64_t send(const rapidjson::Document &) override          { return -1; }
    int64_t submit(const JobResult &result) override;
    void connect() override;
    void connect(const PoolEntry &pool) override;
    void deleteLater() override;
    void setPool(const PoolEntry &pool) override;
    void tick(uint64_t) override                                {}

    void onHttpData(const HttpMessage &data) override;
    void onTimeout(UvTimer *timer) override;
    void onResolved(const DnsAddressList &records, int status, const char *error) override;
    int zmqWrite(const uint8_t *data, size_t size) override;

    const Coin &coin() const                                    { return m_coin; }
    const WalletAddressInfo &wallet() const                     { return m_wallet; }
    bool isUsingGetHeight() const                               { return m_useGetHeight; }
    ZmqSubscription::State zmqState() const                     { return m_zmq.state(); }
    uint64_t key() const                                        { return m_key; }

    static size_t registrySize();

private:
    static NodeRpcClient *find(uint64_t key);
    static void onZmqConnect(uv_connect_t *req, int status);
    static void onZmqRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf);
    static void onZmqClosed(uv_handle_t *handle);
    static void onZmqReleased(uv_handle_t *handle);

    bool isZmq() const                                          { return m_pool.zmqPort() > 0; }
    bool isListening() const;
    void fail();
    void sendTemplateRequest();
    void poll(const char *path);
    void tipCheck(uint64_t height, const String &hash);
    bool rpcStep(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error);
    bool templateStep(const rapidjson::Value &result);
    bool signatureKeys(const BlockTemplateData &tmpl, Job &job);
    void request(int method, const char *path, const rapidjson::Value *body, const char *hashDifficulty = nullptr);
    void logError(const char *label, const char *detail) const;
    void zmqConnect(const sockaddr *addr);
    void zmqEvents(const ZmqSubscription::Events &events);
    void zmqClose(uv_close_cb callback);
    void closeAndFail();

    bool m_useGetHeight = true;
    bool m_pollPending  = false;
    bool m_released     = false;
    BlockTemplateData m_blockTemplate;
    Coin m_coin;
    std::shared_ptr<HttpListenerProxy> m_httpListener;
    String m_hashingBlob;
    String m_tipHash;
    std::string m_templateBlob;
    String m_jobId;
    String m_prevHash;
    uint64_t m_jobTime = 0;
    String m_tlsFingerprint;
    String m_tlsVersion;
    std::unique_ptr<UvTimer> m_timer;
    uint64_t m_tipHeight = 0;
    WalletAddressInfo m_wallet;
    uint64_t m_key;
    std::shared_ptr<DnsRequest> m_dns;
    uv_tcp_t *m_socket = nullptr;
    ZmqSubscription m_zmq;
};

} // namespace corvex
