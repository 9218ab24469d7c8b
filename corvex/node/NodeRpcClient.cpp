/*
 * Mines against a node's RPC. Each job comes from a getblocktemplate answer, and a found nonce,
 * plus a miner signature when the template has one, is written into the saved template blob and
 * posted back with submitblock. New blocks are noticed by polling /getheight or /getinfo on a
 * timer or, in ZMQ mode, by a subscription on a raw TCP socket whose notifications trigger a poll.
 * Every HTTP answer enters through onHttpData, which routes it by method and path to tipCheck or
 * rpcStep, and rpcStep hands templates to templateStep. libuv callbacks carry only a registry key,
 * and deleteLater defers deletion to the timer or to the socket's close callback.
 */
#include "corvex/node/NodeRpcClient.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>

#include <llhttp.h>
#include <openssl/crypto.h>

#include "corvex/chain/CryptoNoteKeys.h"
#include "corvex/chain/WalletPrefixTable.h"
#include "corvex/http/HttpClient.h"
#include "corvex/http/HttpListenerProxy.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpRequest.h"
#include "corvex/network/DnsAddressList.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/HandleKey.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/Job.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/NetworkBufferPool.h"
#include "corvex/network/PoolText.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/JsonText.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/RandomSource.h"
#include "corvex/runtime/UvTimer.h"

namespace corvex {

namespace {

// Floor for the HTTP poll period in ms: a configured pollInterval of 5 gives a 20 ms timer in
// templateStep.
constexpr uint64_t kMinPollInterval = 20;


// Key material on the stack, wiped on every way out of the scope (a plain
// memset before returning may be dropped by the compiler).
template<typename T, size_t N>
struct Secret
{
    // Runs from the destructor, so each early return in signatureKeys wipes the keys as well.
    ~Secret() { OPENSSL_cleanse(bytes, sizeof(bytes)); }

    T bytes[N];
};


// Live clients by key; libuv callbacks look the client up here, so a client deleted in the
// meantime is not found.
std::map<uint64_t, NodeRpcClient *> &registry()
{
    static std::map<uint64_t, NodeRpcClient *> map;
    return map;
}

uint64_t nextKey = 0;


// Registered for CLIENT_NODE_RPC by registerFactory; the pool entry itself is not consulted.
IPoolClient *createNodeClient(const PoolEntry &, int id, IPoolClientListener *listener)
{
    return new NodeRpcClient(id, listener);
}


// An algorithm is usable when its id and its family part are non-zero.
bool isUsable(const Algorithm &algorithm)
{
    return algorithm.id() != Algorithm::INVALID && Algorithm::family(algorithm.id()) != Algorithm::FAMILY_UNKNOWN;
}


String text(const rapidjson::Value &obj, const char *key)
{
    const char *value = JsonFields::getString(obj, key);
    // A null from getString becomes an empty String.
    return value ? String(value) : String();
}

} // namespace


// Registers under a fresh key, so libuv callbacks find the client until the destructor erases it.
NodeRpcClient::NodeRpcClient(int id, IPoolClientListener *listener) :
    BasePoolClient(id, listener),
    m_httpListener(std::make_shared<HttpListenerProxy>(this)),
    m_timer(std::make_unique<UvTimer>(this)),
    m_key(++nextKey),
    m_zmq(this)
{
    registry()[m_key] = this;
}


NodeRpcClient::~NodeRpcClient()
{
    registry().erase(m_key);
}


void NodeRpcClient::registerFactory()
{
    // Both hooks are process-wide: after this call every node-RPC pool entry builds a
    // NodeRpcClient, and jobs sign with the CryptoNote routine.
    PoolEntry::setClientFactory(PoolEntry::CLIENT_NODE_RPC, createNodeClient);
    Job::setSignatureFunction(CryptoNoteKeys::generateSignature);
}


bool NodeRpcClient::disconnect()
{
    if (m_state != UnconnectedState) {
        m_state    = UnconnectedState;
        // -1 marks a deliberate disconnect; connect turns it back into 0.
        m_failures = -1;
        m_timer->stop();
    }

    return true;
}


int64_t NodeRpcClient::submit(const JobResult &result)
{
    // Only results for the newest template's job id are accepted, since only that template is
    // kept; older ones get -1 and nothing is sent.
    if (result.jobId != m_jobId || m_jobId.isEmpty()) {
        return -1;
    }

    const size_t offset    = Job::nonceOffset(result.algorithm.isValid() ? result.algorithm : m_job.algorithm());
    const bool hasSignature = !m_blockTemplate.minerSignature().isEmpty();
    // The signature starts 8 bytes past the nonce offset for the KawPow family and 4 bytes past it
    // otherwise.
    const size_t sigOffset = offset + (m_job.algorithm().family() == Algorithm::FAMILY_KAWPOW ? 8 : 4);
    // The blob is hex, two characters per byte. Example: nonce offset 39 needs at least 86
    // characters, and with a signature at sigOffset 43 it needs at least 214.
    if (m_templateBlob.size() < 2 * (offset + 4) || (hasSignature && m_templateBlob.size() < 2 * (sigOffset + 64))) {
        return -1;
    }

    const uint32_t nonce = static_cast<uint32_t>(result.nonce);
    uint8_t nonceBytes[4];
    // Example: nonce 1 on a little-endian host is written as 01000000 over the eight hex
    // characters at 2*offset.
    memcpy(nonceBytes, &nonce, sizeof(nonceBytes));   // memory order, as in the blob
    char hex[129];
    HexCodec::encode(nonceBytes, sizeof(nonceBytes), hex, sizeof(hex));
    m_templateBlob.replace(2 * offset, 8, hex, 8);

    if (hasSignature) {
        HexCodec::encode(result.minerSignature, sizeof(result.minerSignature), hex, sizeof(hex));
        m_templateBlob.replace(2 * sigOffset, 128, hex, 128);
    }

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kArrayType);
    params.PushBack(rapidjson::Value(m_templateBlob.c_str(), doc.GetAllocator()), doc.GetAllocator());
    const int64_t id = takeSequence();
    JsonRpcRequest::build(doc, id, "submitblock", params);

    const uint64_t actual = result.actualDiff();
    // Recorded under the request id before sending, so the answer handled by handleSubmitResponse
    // finds the share data and submission time.
    m_results[id]         = ShareSubmission(id, result.backend, actual, result.diff, now());

    const std::string difficulty = std::to_string(actual);
    // The share's actual difficulty also goes out in the X-Hash-Difficulty header.
    request(HTTP_POST, "/json_rpc", &doc, difficulty.c_str());

    return id;
}


void NodeRpcClient::connect()
{
    m_state = ConnectingState;
    // Undoes disconnect's -1 so fail counts from zero again.
    if (m_failures == -1) {
        m_failures = 0;
    }

    // An unusable configured algorithm is replaced by the coin's. Without a valid coin the attempt
    // fails with a connect error and is retried after the pause.
    if (!isUsable(m_pool.algorithm())) {
        if (!m_coin.isValid()) {
            logError("connect error", "Invalid algorithm.");
            fail();
            return;
        }
        m_pool.setAlgo(Algorithm(m_coin.algorithm()));
    }

    // Polling /getheight needs a valid wallet address; once the node has shown it lacks that
    // endpoint, m_useGetHeight is false and this check no longer applies.
    if (m_useGetHeight && !m_wallet.isValid()) {
        logError("connect error", "Invalid wallet address.");
        fail();
        return;
    }

    // Without ZMQ the first template request is the connection; with it the host is resolved first
    // and the socket is opened in onResolved.
    if (!isZmq()) {
        sendTemplateRequest();
        return;
    }

    m_dns = DnsResolver::resolve(m_pool.host(), this);
}


void NodeRpcClient::connect(const PoolEntry &pool)
{
    setPool(pool);
    connect();
}


void NodeRpcClient::deleteLater()
{
    if (m_released) {
        return;
    }

    // Nothing reaches the strategy from now on; the client goes when the
    // loop next runs (or when its ZMQ socket has closed), never under a
    // caller that is still on the stack.
    m_released  = true;
    m_listener  = nullptr;
    m_dns.reset();
    m_httpListener.reset();

    // A ZMQ socket that is still open must close first; onZmqReleased deletes the client from its
    // close callback, and the stopped timer cannot fire meanwhile.
    if (m_socket && m_zmq.state() != ZmqSubscription::STATE_IDLE &&
        !uv_is_closing(reinterpret_cast<uv_handle_t *>(m_socket))) {
        m_timer->stop();
        zmqClose(onZmqReleased);
        return;
    }

    // A zero-delay shot lets onTimeout delete the client on the next loop run.
    m_timer->singleShot(0);
}


void NodeRpcClient::setPool(const PoolEntry &pool)
{
    BasePoolClient::setPool(pool);

    // The wallet is decoded from the user name. Its prefix tag picks the coin when the entry names
    // none, and an RX_WOW algorithm alone implies Wownero.
    m_wallet.decode(m_user.data(), m_user.size());
    m_coin = m_pool.coin();
    if (!m_coin.isValid()) {
        m_coin = Coin(WalletPrefixTable::lookup(m_wallet.tag()).coin);
    }
    if (!m_coin.isValid() && m_pool.algorithm().id() == Algorithm::RX_WOW) {
        m_coin = Coin(Coin::WOWNERO);
    }
}


void NodeRpcClient::onHttpData(const HttpMessage &data)
{
    if (data.method == HTTP_GET) {
        // Cleared before any early return so the next poll can go out even when this answer is
        // dropped.
        m_pollPending = false;
    }

    if (m_state == UnconnectedState) {
        return;   // disconnected meanwhile
    }

    // Any non-200 answer, whether to a poll or to an RPC call, counts as a failure.
    if (data.status != 200) {
        fail();
        return;
    }

    m_ip             = data.ip().c_str();
    m_tlsVersion     = data.version();
    m_tlsFingerprint = data.fingerprint();

    rapidjson::Document doc;
    if (const char *error = JsonText::parse(doc, data.body.data(), data.body.size(), false)) {
        logError("JSON decode failed", error);
        fail();
        return;
    }

    if (data.method == HTTP_GET) {
        if (data.url == "/getheight") {
            // A /getheight answer without a hash switches the client to /getinfo for good and asks
            // it right away.
            if (!JsonFields::find(doc, "hash")) {
                m_useGetHeight = false;
                poll("/getinfo");
                return;
            }
            tipCheck(JsonFields::getUint64(doc, "height"), text(doc, "hash"));
        }
        else if (data.url == "/getinfo") {
            tipCheck(JsonFields::getUint64(doc, "height"), text(doc, "top_block_hash"));
        }
        return;
    }

    const rapidjson::Value &result = JsonFields::getValue(doc, "result");
    const rapidjson::Value &error  = JsonFields::getValue(doc, "error");
    // A missing id reads as -1, which rpcStep refuses; a result or error that is not an object is
    // passed as null.
    if (!rpcStep(JsonFields::getInt64(doc, "id", -1), result.IsObject() ? result : JsonFields::kNull,
                 error.IsObject() ? error : JsonFields::kNull)) {
        fail();
    }
}


void NodeRpcClient::onTimeout(UvTimer *)
{
    if (m_released) {
        // When the ZMQ socket is still closing, onZmqReleased deletes the client instead.
        if (!m_socket || m_zmq.state() == ZmqSubscription::STATE_IDLE) {
            delete this;
        }
        return;
    }

    // In ZMQ mode the timer runs at the job timeout. Clearing both hashes makes tipCheck request a
    // fresh template from the next non-empty /getheight hash.
    if (isZmq()) {
        m_prevHash = String();
        m_tipHash  = String();
        poll("/getheight");
        return;
    }

    // A job older than the job timeout has its hashes cleared the same way, so the next poll
    // fetches a new template even when the tip is unchanged.
    if (now() >= m_jobTime + m_pool.jobTimeout()) {
        m_prevHash = String();
        m_tipHash  = String();
    }

    if (m_state == ConnectedState) {
        poll(m_useGetHeight ? "/getheight" : "/getinfo");
    }
    else if (m_state == ConnectingState) {
        // After fail moved a client back to connecting, the retry shot lands here.
        connect();
    }
}


void NodeRpcClient::onResolved(const DnsAddressList &records, int status, const char *error)
{
    m_dns.reset();

    // A failed lookup that still returns records goes ahead with them; only an empty list fails.
    if (status < 0 && records.isEmpty()) {
        logError("DNS error", error ? error : uv_strerror(status));
        fail();
        return;
    }

    // One address is chosen from the list, and its port is set to the entry's ZMQ port before
    // connecting.
    DnsAddress address = const_cast<DnsAddressList &>(records).pick();
    m_ip               = address.text();
    address.setPort(static_cast<uint16_t>(m_pool.zmqPort()));

    zmqConnect(address.addr());
}


int NodeRpcClient::zmqWrite(const uint8_t *data, size_t size)
{
    if (!m_socket) {
        return UV_EBADF;
    }

    uv_buf_t buf = uv_buf_init(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<unsigned int>(size));
    // uv_try_write does not queue: it returns the bytes written now, possibly fewer than size, or
    // a negative error such as UV_EAGAIN.
    return uv_try_write(reinterpret_cast<uv_stream_t *>(m_socket), &buf, 1);
}


size_t NodeRpcClient::registrySize()
{
    return registry().size();
}


NodeRpcClient *NodeRpcClient::find(uint64_t key)
{
    const auto it = registry().find(key);
    return it == registry().end() ? nullptr : it->second;
}


void NodeRpcClient::onZmqConnect(uv_connect_t *req, int status)
{
    // req->data holds the key stored by zmqConnect; the request is freed before the lookup since
    // it is never reused.
    const uint64_t key = dataToKey(req->data);
    delete req;

    NodeRpcClient *client = find(key);
    // A released client is being closed by deleteLater, and a missing socket means it was already
    // closed, so a late connect result is ignored.
    if (!client || client->m_released || !client->m_socket) {
        return;
    }

    if (status < 0) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mZMQ connect error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", client->tag(),
                      uv_strerror(status));
        // The socket never carried the channel: it only needs closing.
        client->m_zmq.setState(ZmqSubscription::STATE_CLOSING);
        client->zmqClose(onZmqClosed);
        client->fail();
        return;
    }

    std::string error;
    // start reports its error text through error; reading begins only after it succeeds.
    if (!client->m_zmq.start(error)) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s\x1b[0m", client->tag(), error.c_str());
        client->closeAndFail();
        return;
    }

    // Buffers come from the shared pool and are handed back in onZmqRead.
    uv_read_start(reinterpret_cast<uv_stream_t *>(client->m_socket), NetworkBufferPool::onAlloc, onZmqRead);
}


void NodeRpcClient::onZmqRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf)
{
    NodeRpcClient *client = find(dataToKey(stream->data));
    const auto state      = client ? client->m_zmq.state() : ZmqSubscription::STATE_IDLE;

    // A read of 0 bytes is the loop's "try again", no failure.
    if (client && !client->m_released && nread != 0 && state != ZmqSubscription::STATE_IDLE &&
        state != ZmqSubscription::STATE_CLOSING) {
        if (nread < 0) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mZMQ read failed, nread = %lld\x1b[0m", client->tag(),
                          static_cast<long long>(nread));
            client->closeAndFail();
        }
        else {
            client->zmqEvents(client->m_zmq.read(reinterpret_cast<const uint8_t *>(buf->base), static_cast<size_t>(nread)));
        }
    }

    NetworkBufferPool::release(buf->base);
}


void NodeRpcClient::onZmqClosed(uv_handle_t *handle)
{
    NodeRpcClient *client = find(dataToKey(handle->data));
    // zmqConnect may already have replaced m_socket with a new handle; the old handle's close must
    // then leave the client's new socket and state alone.
    if (client && client->m_socket == reinterpret_cast<uv_tcp_t *>(handle)) {
        client->m_socket = nullptr;
        client->m_zmq.setState(ZmqSubscription::STATE_IDLE);
        if (client->m_released) {
            delete client;
        }
    }

    // The handle is freed in every case, once libuv has finished closing it.
    delete reinterpret_cast<uv_tcp_t *>(handle);
}


void NodeRpcClient::onZmqReleased(uv_handle_t *handle)
{
    NodeRpcClient *client = find(dataToKey(handle->data));
    // Only the handle that deleteLater closed deletes the client; the handle itself is freed
    // either way.
    if (client && client->m_socket == reinterpret_cast<uv_tcp_t *>(handle)) {
        delete client;
    }

    delete reinterpret_cast<uv_tcp_t *>(handle);
}


bool NodeRpcClient::isListening() const
{
    return m_listener != nullptr && !m_released;
}


void NodeRpcClient::fail()
{
    // The listener sees the count after the increment, for example 1 for the first failure after a
    // successful template.
    ++m_failures;
    if (isListening()) {
        m_listener->onClose(this, static_cast<int>(m_failures));
    }

    if (m_failures == -1 || m_released) {
        return;
    }

    // Dropping to connecting makes the retry shot call connect again outside ZMQ mode, where
    // onTimeout would otherwise poll.
    if (m_state == ConnectedState) {
        m_state = ConnectingState;
    }

    const auto state = m_zmq.state();
    // An open ZMQ channel is closed on failure; the idle and closing states have nothing left to
    // close.
    if (m_socket && state != ZmqSubscription::STATE_IDLE && state != ZmqSubscription::STATE_CLOSING) {
        m_zmq.setState(ZmqSubscription::STATE_CLOSING);
        zmqClose(onZmqClosed);
    }

    // One shot after m_retryPause drives the retry through onTimeout.
    m_timer->singleShot(m_retryPause);
}


void NodeRpcClient::sendTemplateRequest()
{
    uint8_t extraNonce[8];
    // A fresh random extra nonce goes with each request, sent as hex.
    RandomSource::fill(extraNonce, sizeof(extraNonce));

    rapidjson::Document doc(rapidjson::kObjectType);
    auto &allocator = doc.GetAllocator();

    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("wallet_address", m_user.toJSON(doc), allocator);
    params.AddMember("extra_nonce", HexCodec::toJSON(extraNonce, sizeof(extraNonce), doc), allocator);
    JsonRpcRequest::build(doc, takeSequence(), "getblocktemplate", params);

    request(HTTP_POST, "/json_rpc", &doc);
}


void NodeRpcClient::poll(const char *path)
{
    if (m_pollPending) {
        return;   // the last poll has not come back: one at a time
    }

    m_pollPending = true;
    request(HTTP_GET, path, nullptr);
}


void NodeRpcClient::tipCheck(uint64_t height, const String &hash)
{
    // The current job still holds when the tip's height equals the job's and the tip hash is the
    // job's prev_hash within the job timeout. Example: a job at height 101 with prev_hash H and a
    // tip of 101/H sends nothing.
    if (m_job.height() == height && m_prevHash == hash && now() < m_jobTime + m_pool.jobTimeout()) {
        return;
    }

    // Otherwise a template is requested only when the tip differs from the last one seen, so polls
    // during a pending request add no duplicates.
    if (height != m_tipHeight || hash != m_tipHash) {
        m_tipHeight = height;
        m_tipHash   = hash;
        sendTemplateRequest();
    }
}


bool NodeRpcClient::rpcStep(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error)
{
    // -1 is the value of an absent id; every false return here leads onHttpData to call fail.
    if (id == -1) {
        return false;
    }

    if (error.IsObject()) {
        const char *message = JsonFields::getString(error, "message");
        // The error line is printed only when handleSubmitResponse returns false for this id and
        // the client is not quiet; either way the step fails.
        if (!handleSubmitResponse(id, message ? message : "") && !isQuiet()) {
            Logger::print(LogLevel::ERR, "[%s:%d] error: \x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m, code: %d", m_pool.host().data(),
                          m_pool.port(), printablePoolText(message).c_str(), JsonFields::getInt(error, "code"));
        }
        return false;
    }

    if (!result.IsObject()) {
        return false;
    }

    // An info result carrying top_block_hash asks for a template only when that hash differs from
    // the job's prev_hash.
    if (JsonFields::find(result, "top_block_hash")) {
        if (text(result, "top_block_hash") != m_prevHash) {
            sendTemplateRequest();
        }
        return true;
    }

    // A template that templateStep refuses falls through to the submit check below.
    if (JsonFields::find(result, "blocktemplate_blob") && templateStep(result)) {
        return true;
    }

    if (handleSubmitResponse(id)) {
        // After a submit answer, HTTP-poll mode asks for a new template at once; ZMQ mode leaves
        // that to the subscription and the timer.
        if (!isZmq()) {
            sendTemplateRequest();
        }
        return true;
    }

    return false;
}


bool NodeRpcClient::templateStep(const rapidjson::Value &result)
{
    // Starts from the entry's algorithm with an empty id; the coin's algorithm overrides it when a
    // coin is known.
    Job job(false, m_pool.algorithm(), String());

    const String blob = text(result, "blocktemplate_blob");
    if (blob.isEmpty()) {
        logError("job error", "Empty block template received from daemon.");
        return false;
    }

    // The template replaces the current one only with its job: a refused template
    // leaves the job being mined and the template its blocks are written into together.
    BlockTemplateData tmpl;
    if (!tmpl.parse(blob, m_coin)) {
        logError("job error", "Invalid block template received from daemon.");
        return false;
    }

    if (m_coin.isValid()) {
        job.setAlgorithm(Algorithm(m_coin.algorithm()));
    }

    // Found nonces are written at the job's nonce offset; a header whose nonce lies
    // elsewhere would give blocks the daemon reads with another nonce.
    if (tmpl.nonceOffset() != Job::nonceOffset(job.algorithm())) {
        logError("job error", "Invalid block template received from daemon.");
        return false;
    }

    // A template with a miner signature field needs signing keys derived from the spend key;
    // without them the template is refused.
    if (!tmpl.minerSignature().isEmpty() && !signatureKeys(tmpl, job)) {
        return false;
    }

    const String hashingBlob = text(result, "blockhashing_blob");
    // The hashing blob goes to the job, while the full template blob is kept separately for
    // submit.
    if (!job.setBlob(hashingBlob.data())) {
        return false;
    }

    job.setSeedHash(JsonFields::getString(result, "seed_hash"));
    job.setHeight(JsonFields::getUint64(result, "height"));
    job.setDiff(JsonFields::getUint64(result, "difficulty"));
    // isValid is checked after the height and difficulty are set; a refusal is reported as a bad
    // difficulty.
    if (!job.isValid()) {
        logError("job error", "Invalid difficulty received from daemon.");
        return false;
    }

    uint8_t random[4];
    RandomSource::fill(random, sizeof(random));
    // Four random bytes give an 8-character hex job id; submit compares results against it, so
    // results for any earlier template are refused.
    m_jobId = HexCodec::encode(random, sizeof(random));
    job.setId(m_jobId);

    m_job           = std::move(job);
    m_blockTemplate = std::move(tmpl);
    m_hashingBlob   = hashingBlob;
    m_templateBlob  = blob.data();
    // m_prevHash and m_jobTime are what tipCheck and onTimeout compare against.
    m_prevHash     = text(result, "prev_hash");
    m_jobTime      = now();

    // The first accepted template completes the connection: failures are reset, the login is
    // reported and the periodic timer is started.
    if (m_state == ConnectingState) {
        m_state    = ConnectedState;
        m_failures = 0;
        if (isListening()) {
            m_listener->onLoginSuccess(this);
        }

        // ZMQ mode ticks at the job timeout; HTTP polling uses the poll interval, floored at
        // kMinPollInterval.
        const uint64_t interval = isZmq() ? m_pool.jobTimeout() : std::max(m_pool.pollInterval(), kMinPollInterval);
        m_timer->start(interval, interval);
    }

    if (isListening()) {
        m_listener->onJobReceived(this, m_job, result);
    }

    return true;
}


// The one-time key pair of the block's coinbase output, from the entry's
// secret spend key; each failed check is a "job error" line.
bool NodeRpcClient::signatureKeys(const BlockTemplateData &tmpl, Job &job)
{
    const String &spendHex = m_pool.spendSecretKey();
    if (spendHex.isEmpty()) {
        logError("job error", "Secret spend key is not set.");
        return false;
    }
    // 64 hex characters are the 32 key bytes decoded below.
    if (spendHex.size() != 64) {
        logError("job error", "Secret spend key has invalid length. It must be 64 hex characters.");
        return false;
    }

    // All secret bytes live in Secret wrappers, so each return path below wipes them.
    Secret<uint8_t, 32> spendSecret, viewSecret;
    Secret<uint8_t, Job::kSignatureKeysSize> keySecret;
    Secret<char, 2 * Job::kSignatureKeysSize + 1> hex;
    uint8_t *spend = spendSecret.bytes;
    uint8_t *view  = viewSecret.bytes;
    uint8_t *keys  = keySecret.bytes;
    if (!HexCodec::decode(spend, 32, spendHex.data(), spendHex.size())) {
        logError("job error", "Secret spend key is not a valid hex data.");
        return false;
    }

    uint8_t publicSpend[32], publicView[32];
    if (!CryptoNoteKeys::secretToPublicKey(spend, publicSpend)) {
        logError("job error", "Secret spend key is invalid.");
        return false;
    }

    // The view key is derived from the spend key; both public keys must match the wallet address
    // checked below.
    CryptoNoteKeys::viewKeyFromSpendKey(spend, view);
    if (!CryptoNoteKeys::secretToPublicKey(view, publicView)) {
        logError("job error", "Secret view key is invalid.");
        return false;
    }

    uint8_t derivation[32];
    // The derivation uses the transaction public key found in the parsed template blob at its
    // recorded offset.
    const uint8_t *txPublicKey = tmpl.blob().data() + tmpl.txPublicKeyOffset();
    if (!CryptoNoteKeys::generateKeyDerivation(txPublicKey, view, derivation)) {
        logError("job error", "Failed to generate key derivation for miner signature.");
        return false;
    }

    // An empty user falls back to PoolEntry::kDefaultUser, whose address must then match the keys.
    const String &user = m_pool.user().isEmpty() ? PoolEntry::kDefaultUser : m_pool.user();
    WalletAddressInfo wallet;
    if (!wallet.decode(user.data(), user.size())) {
        logError("job error", "Invalid wallet address.");
        return false;
    }
    if (memcmp(wallet.publicSpendKey(), publicSpend, 32) != 0) {
        logError("job error", "Wallet address and spend key don't match.");
        return false;
    }
    if (memcmp(wallet.publicViewKey(), publicView, 32) != 0) {
        logError("job error", "Wallet address and view key don't match.");
        return false;
    }

    // keys ends up holding the template's 32-byte output key followed by the secret derived for
    // output index 0 from the derivation and the spend key.
    memcpy(keys, tmpl.blob().data() + tmpl.outputKeyOffset(), 32);
    CryptoNoteKeys::deriveSecretKey(derivation, 0, spend, keys + 32);

    HexCodec::encode(keys, Job::kSignatureKeysSize, hex.bytes, sizeof(hex.bytes));
    // Only the hex form leaves this function; the byte buffers are wiped when the Secrets go out
    // of scope.
    job.setSigKey(hex.bytes);

    return true;
}


void NodeRpcClient::request(int method, const char *path, const rapidjson::Value *body, const char *hashDifficulty)
{
    // Only RPC posts carry a JSON body, and polls are bodiless GETs. TLS, quiet mode and the
    // fingerprint pin come from the entry.
    HttpRequest req = body ? HttpRequest(method, m_pool.host(), m_pool.port(), path, *body, m_pool.isTLS(), isQuiet())
                           : HttpRequest(method, m_pool.host(), m_pool.port(), path, m_pool.isTLS(), isQuiet());
    req.fingerprint = m_pool.fingerprint();
    if (hashDifficulty) {
        req.headers["X-Hash-Difficulty"] = hashDifficulty;
    }

    // Answers arrive in onHttpData through m_httpListener.
    startHttpRequest(tag(), std::move(req), m_httpListener);
}


void NodeRpcClient::logError(const char *label, const char *detail) const
{
    if (!isQuiet()) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(), label, detail);
    }
}


void NodeRpcClient::zmqConnect(const sockaddr *addr)
{
    // An existing socket is closed first; its close callback finds the new handle in m_socket and
    // leaves the client alone.
    if (m_socket) {
        m_zmq.setState(ZmqSubscription::STATE_CLOSING);
        zmqClose(onZmqClosed);
    }

    m_socket       = new uv_tcp_t();
    // The handle and the connect request carry only the registry key, never the client pointer.
    m_socket->data = keyToData(m_key);
    uv_tcp_init(uv_default_loop(), m_socket);
    uv_tcp_nodelay(m_socket, 1);
    uv_tcp_keepalive(m_socket, 1, 60);
    // The state stays idle until onZmqConnect starts the channel.
    m_zmq.setState(ZmqSubscription::STATE_IDLE);

    auto *req = new uv_connect_t();
    req->data = keyToData(m_key);
    const int rc = uv_tcp_connect(req, m_socket, addr, onZmqConnect);
    // A connect that fails at once is handled like a failed completion: it is logged, the socket
    // is closed and fail is called.
    if (rc < 0) {
        delete req;
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mZMQ connect error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(), uv_strerror(rc));
        m_zmq.setState(ZmqSubscription::STATE_CLOSING);
        zmqClose(onZmqClosed);
        fail();
    }
}


void NodeRpcClient::zmqEvents(const ZmqSubscription::Events &events)
{
    if (!events.error.empty()) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s\x1b[0m", tag(), events.error.c_str());
        closeAndFail();
        return;
    }

    // A confirmed subscription fetches the first template.
    if (events.subscribed) {
        sendTemplateRequest();
    }

    // A notification forces a fresh template through /getheight and restarts the timer, so the
    // job-timeout period counts from this notification.
    if (events.notified) {
        m_prevHash = String();
        m_tipHash  = String();
        poll("/getheight");
        m_timer->start(m_pool.jobTimeout(), m_pool.jobTimeout());
    }
}


void NodeRpcClient::zmqClose(uv_close_cb callback)
{
    auto *handle = reinterpret_cast<uv_handle_t *>(m_socket);
    // A second close is skipped, so several failure paths may call this.
    if (!m_socket || uv_is_closing(handle)) {
        return;
    }

    uv_tcp_keepalive(m_socket, 0, 60);
    uv_close(handle, callback);
}


void NodeRpcClient::closeAndFail()
{
    const auto state = m_zmq.state();
    // Only an active channel fails here, so repeated errors from a channel that is already closing
    // do not fail again.
    if (state == ZmqSubscription::STATE_IDLE || state == ZmqSubscription::STATE_CLOSING) {
        return;
    }

    m_zmq.setState(ZmqSubscription::STATE_CLOSING);
    zmqClose(onZmqClosed);
    fail();
}

} // namespace corvex
