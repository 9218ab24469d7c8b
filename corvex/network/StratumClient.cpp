#include "corvex/network/StratumClient.h"
#include "corvex/network/PoolText.h"
#include "corvex/runtime/JsonNesting.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/network/DnsAddressList.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/NetworkBufferPool.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"

namespace corvex {

namespace {

const char *const kExtensionNames[] = { "algo", "nicehash", "connect", "tls", "keepalive" };


void *keyData(int64_t key)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(key));
}


int64_t dataKey(const void *data)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(data));
}


// The pool will take no more work on this connection after these messages.
bool isCriticalError(const char *message)
{
    if (!message) {
        return false;
    }

    static const struct { const char *text; size_t size; } critical[] = {
        { "Unauthenticated", 15 },
        { "your IP is banned", 17 },
        { "IP Address currently banned", 27 },
        { "Invalid job id", 14 },
    };

    for (const auto &c : critical) {
        if (strncasecmp(message, c.text, c.size) == 0) {
            return true;
        }
    }

    return false;
}


IPoolClient *createStratumClient(const PoolEntry &, int id, IPoolClientListener *listener)
{
    return new StratumClient(id, OsPlatform::userAgent().data(), listener);
}

} // namespace


StratumClient::StratumClient(int id, const char *agent, IPoolClientListener *listener) :
    BasePoolClient(id, listener),
    m_agent(agent),
    m_splitter(this),
    m_sendBuf(kSendBufferStep, 0)
{
    m_key = PoolClientRegistry::add(this);
}


StratumClient::~StratumClient()
{
    // Normally the socket is gone by now; otherwise the loop still owns the
    // handle and its close callback, which finds no client, frees it.
    if (m_socket && !uv_is_closing(reinterpret_cast<uv_handle_t *>(m_socket))) {
        uv_close(reinterpret_cast<uv_handle_t *>(m_socket), onHandleClosed);
    }
}


void StratumClient::registerFactory()
{
    PoolEntry::setClientFactory(PoolEntry::CLIENT_STRATUM, createStratumClient);
}


bool StratumClient::disconnect()
{
    m_keepAlive = 0;
    m_expire    = 0;
    m_failures  = -1;

    return close();
}


bool StratumClient::hasExtension(int extension) const
{
    return m_extensions.test(static_cast<size_t>(extension));
}


bool StratumClient::isTLS() const
{
    return isTLSWanted() && m_tls;
}


const char *StratumClient::tlsFingerprint() const
{
    return isTLS() && m_pool.fingerprint().isEmpty() ? m_tls->fingerprint() : nullptr;
}


const char *StratumClient::tlsVersion() const
{
    return isTLS() ? m_tls->version() : nullptr;
}


int64_t StratumClient::send(const rapidjson::Document &doc, Callback callback)
{
    const int64_t id = sequence();
    m_callbacks[id]  = { std::move(callback), now() };

    const int64_t result = send(doc);
    if (result < 0) {
        m_callbacks.erase(id);
    }

    return result;
}


int64_t StratumClient::send(const rapidjson::Document &doc)
{
    rapidjson::StringBuffer buffer(nullptr, 512);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);

    const size_t size = buffer.GetSize();
    if (size > kMaxSendBufferSize) {
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31msend failed: \x1b[0m\x1b[1;31m\"max send buffer size exceeded: %zu\"\x1b[0m",
                      tag(), size);

        if (m_state != UnconnectedState && m_state != ClosingState) {
            close();
        }

        return -1;
    }

    if (m_sendBuf.size() < size + 2) {
        m_sendBuf.resize(((size + 2 + kSendBufferStep - 1) / kSendBufferStep) * kSendBufferStep);
    }

    memcpy(m_sendBuf.data(), buffer.GetString(), size);
    m_sendBuf[size]     = '\n';
    m_sendBuf[size + 1] = '\0';

    return sendLine(size + 1);
}


int64_t StratumClient::sendLine(size_t size)
{
    if (isTLS()) {
        if (!m_tls->send(m_sendBuf.data(), size)) {
            return -1;
        }
    }
    else if (!write(m_sendBuf.data(), size)) {
        return -1;
    }

    m_expire = now() + kResponseTimeout;

    return takeSequence();
}


bool StratumClient::write(const char *data, size_t size)
{
    if (m_state != ConnectedState || !m_socket || !uv_is_writable(reinterpret_cast<uv_stream_t *>(m_socket))) {
        return false;
    }

    uv_buf_t buf = uv_buf_init(const_cast<char *>(data), static_cast<unsigned int>(size));
    const int rc = uv_try_write(reinterpret_cast<uv_stream_t *>(m_socket), &buf, 1);
    if (rc >= 0 && static_cast<size_t>(rc) == size) {
        return true;
    }

    if (!isQuiet()) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mwrite error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(),
                      uv_strerror(rc < 0 ? rc : UV_EAGAIN));
    }

    close();

    return false;
}


int64_t StratumClient::submit(const JobResult &result)
{
    if (result.clientId != m_rpcId || m_rpcId.isEmpty() || m_state != ConnectedState) {
        return -1;
    }

    if (result.diff == 0) {
        close();
        return -1;
    }

    using rapidjson::StringRef;
    using rapidjson::Value;

    char *nonce  = m_hexBuf;
    char *hash   = m_hexBuf + 16;
    char *sig    = m_hexBuf + 16 + 72;

    const uint32_t nonce32 = static_cast<uint32_t>(result.nonce);
    uint8_t nonceBytes[4];
    memcpy(nonceBytes, &nonce32, sizeof(nonceBytes));   // memory order: little-endian on our targets
    HexCodec::encode(nonceBytes, sizeof(nonceBytes), nonce, 9);
    HexCodec::encode(result.result, sizeof(result.result), hash, 65);
    if (result.hasMinerSignature) {
        HexCodec::encode(result.minerSignature, sizeof(result.minerSignature), sig, 129);
    }

    rapidjson::Document doc(rapidjson::kObjectType);
    auto &allocator = doc.GetAllocator();

    Value params(rapidjson::kObjectType);
    params.AddMember("id", m_rpcId.toJSON(doc), allocator);
    params.AddMember("job_id", result.jobId.toJSON(doc), allocator);
    params.AddMember("nonce", Value(nonce, allocator), allocator);
    params.AddMember("result", Value(hash, allocator), allocator);
    if (result.hasMinerSignature) {
        params.AddMember("sig", Value(sig, allocator), allocator);
    }
    if (hasExtension(EXT_ALGO) && result.algorithm.isValid()) {
        params.AddMember("algo", StringRef(result.algorithm.name()), allocator);
    }

    const int64_t id = sequence();
    JsonRpcRequest::build(doc, id, "submit", params);

    m_results[id] = ShareSubmission(id, result.backend, result.actualDiff(), result.diff, now());

    const int64_t sent = send(doc);
    if (sent < 0) {
        m_results.erase(id);
    }

    return sent;
}


void StratumClient::connect()
{
    if (m_pool.proxy().isValid()) {
        m_socks = std::make_unique<Socks5Handshake>(this, m_pool.host().data(), m_pool.port());
        connect(m_pool.proxy().host());
    }
    else {
        m_socks.reset();
        if (isTLSWanted()) {
            m_tls = std::make_unique<PoolTlsSession>(this, m_pool);
        }

        connect(m_pool.host().data());
    }
}


void StratumClient::connect(const PoolEntry &pool)
{
    setPool(pool);
    connect();
}


void StratumClient::deleteLater()
{
    if (!m_listener) {
        return;
    }

    m_listener = nullptr;

    if (!disconnect()) {
        destroy();
    }
}


void StratumClient::tick(uint64_t now)
{
    const bool expired = m_expire && m_expire < now;

    if (m_state == ConnectingState) {
        if (expired) {
            close();   // the cancelled connect prints its error line
        }
    }
    else if (m_state == ReconnectingState) {
        if (expired) {
            connect();
        }
    }
    else if (m_state == ConnectedState) {
        if (expired) {
            // The pool took the connection (and maybe the login) but went silent.
            if (!isQuiet()) {
                Logger::print(LogLevel::ERR,
                              "%s \x1b[0;31mread error: \x1b[0m\x1b[1;31m\"no answer from the pool in %u seconds\"\x1b[0m",
                              tag(), static_cast<unsigned>(kResponseTimeout / 1000));
            }
            close();
        }
        else if (m_keepAlive && m_keepAlive < now) {
            sendKeepAlive();
            m_keepAlive = 0;
        }
    }
}


void StratumClient::onResolved(const DnsAddressList &records, int status, const char *error)
{
    m_dns.reset();

    if (!m_listener) {
        destroy();
        return;
    }

    if (status < 0 && records.isEmpty()) {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mDNS error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(),
                          error ? error : uv_strerror(status));
        }

        reconnect();
        return;
    }

    DnsAddress address = const_cast<DnsAddressList &>(records).pick();
    m_ip = address.text();
    address.setPort(m_socks ? m_pool.proxy().port() : m_pool.port());

    connect(address.addr());
}


void StratumClient::onLine(char *line, size_t size)
{
    // Lines after a close in the same read belong to a connection that is gone.
    if (m_state != ConnectedState) {
        return;
    }

    m_expire = 0;
    armKeepAlive(now());

    if (size < 22 || line[0] != '{') {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mJSON decode failed\x1b[0m", tag());
        }

        return;
    }

    if (!JsonNesting::fits(line, size)) {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mJSON decode failed: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(),
                          JsonNesting::kMessage);
        }

        return;
    }

    rapidjson::Document doc;
    if (doc.ParseInsitu(line).HasParseError()) {
        if (!isQuiet()) {
            const auto code     = doc.GetParseError();
            const char *message = static_cast<unsigned>(code) > 17 ? "Unknown error." : rapidjson::GetParseError_En(code);
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mJSON decode failed: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(), message);
        }

        return;
    }

    if (!doc.IsObject()) {
        return;
    }

    const rapidjson::Value &id     = JsonFields::getValue(doc, "id");
    const rapidjson::Value &error  = JsonFields::getValue(doc, "error");
    const rapidjson::Value &result = JsonFields::getValue(doc, "result");
    const rapidjson::Value &params = JsonFields::getValue(doc, "params");
    const char *method             = JsonFields::getString(doc, "method");

    if (!method) {
        if (id.IsInt64()) {
            parseResponse(id.GetInt64(), result, error);
        }

        return;
    }

    if (strcmp(method, "client.reconnect") == 0) {
        reconnectNotification(params);
        return;
    }

    if (id.IsInt64()) {
        parseResponse(id.GetInt64(), result, error);
        return;
    }

    if (error.IsObject()) {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31merror: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m, code: \x1b[0m\x1b[1;31m%d\x1b[0m",
                          tag(), printablePoolText(errorText(error)).c_str(), JsonFields::getInt(error, "code"));
        }

        return;
    }

    parseNotification(method, params, error);
}


bool StratumClient::parseLogin(const rapidjson::Value &result, int *code)
{
    m_rpcId = JsonFields::getString(result, "id");
    if (m_rpcId.isEmpty()) {
        *code = 1;
        return false;
    }

    m_extensions.reset();

    const rapidjson::Value &extensions = JsonFields::getArray(result, "extensions");
    if (extensions.IsArray()) {
        for (const auto &ext : extensions.GetArray()) {
            if (!ext.IsString()) {
                continue;
            }

            for (size_t i = 0; i < kExtensionCount; ++i) {
                if (strcmp(ext.GetString(), kExtensionNames[i]) == 0) {
                    m_extensions.set(i);
                    if (i == EXT_KEEPALIVE) {
                        armKeepAlive(now());
                    }
                    break;
                }
            }
        }
    }

    const bool ok = parseJob(JsonFields::getValue(result, "job"), code);
    m_jobs = 0;

    return ok;
}


void StratumClient::login()
{
    m_results.clear();
    m_loggedIn        = false;
    m_jobOnConnection = false;

    using rapidjson::StringRef;

    rapidjson::Document doc(rapidjson::kObjectType);
    auto &allocator = doc.GetAllocator();

    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("login", m_user.toJSON(doc), allocator);
    params.AddMember("pass", m_password.toJSON(doc), allocator);
    params.AddMember("agent", rapidjson::Value(m_agent ? m_agent : "", allocator), allocator);
    if (!m_rigId.isEmpty()) {
        params.AddMember("rigid", m_rigId.toJSON(doc), allocator);
    }

    if (m_listener) {
        m_listener->onLogin(this, doc, params);
    }

    JsonRpcRequest::build(doc, kLoginRequestId, "login", params);

    send(doc);
}


void StratumClient::parseNotification(const char *method, const rapidjson::Value &params, const rapidjson::Value &)
{
    if (strcmp(method, "job") != 0) {
        return;
    }

    if (!m_loggedIn) {
        if (!isQuiet()) {
            Logger::print(LogLevel::WARNING, "%s \x1b[0;33mjob received before login, ignored\x1b[0m", tag());
        }

        return;
    }

    int code = -1;
    if (parseJob(params, &code)) {
        if (m_listener) {
            m_listener->onJobReceived(this, m_job, params);
        }

        return;
    }

    close();
}


bool StratumClient::parseJob(const rapidjson::Value &params, int *code)
{
    if (!params.IsObject()) {
        *code = 2;
        return false;
    }

    Job job(hasExtension(EXT_NICEHASH) || m_pool.isNicehash(), m_pool.algorithm(), m_rpcId);

    const char *jobId = JsonFields::getString(params, "job_id");
    if (!jobId || !*jobId) {
        *code = 3;
        return false;
    }
    job.setId(jobId);

    const char *algo = JsonFields::getString(params, "algo");
    const char *blob = JsonFields::getString(params, "blob");
    if (algo) {
        job.setAlgorithm(Algorithm(Algorithm::parse(algo)));
    }
    else if (m_pool.coin().isValid()) {
        // Every known coin has one algorithm whatever the blob version.
        job.setAlgorithm(Algorithm(m_pool.coin().algorithm()));
    }

    if (m_pool.mode() == MODE_SELF_SELECT) {
        const char *extraNonce = JsonFields::getString(params, "extra_nonce");
        const char *poolWallet = JsonFields::getString(params, "pool_wallet");
        if (!extraNonce || !*extraNonce || !poolWallet || !*poolWallet) {
            *code = 4;
            return false;
        }

        job.setExtraNonce(extraNonce);
        job.setPoolWallet(poolWallet);
    }
    else if (!job.setBlob(blob)) {
        *code = 4;
        return false;
    }

    if (!job.setTarget(JsonFields::getString(params, "target"))) {
        *code = 5;
        return false;
    }

    // No hash is below a zero target.
    if (job.target() == 0) {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mjob with a zero target refused\x1b[0m", tag());
        }
        *code = 5;
        return false;
    }

    job.setHeight(JsonFields::getUint64(params, "height"));

    if (!verifyAlgorithm(job.algorithm(), algo)) {
        *code = 6;
        return false;
    }

    if (m_pool.mode() != MODE_SELF_SELECT && job.algorithm().family() == Algorithm::FAMILY_RANDOM_X &&
        !job.setSeedHash(JsonFields::getString(params, "seed_hash"))) {
        *code = 7;
        return false;
    }

    const char *sigKey = JsonFields::getString(params, "sig_key");
    if (sigKey) {
        job.setSigKey(sigKey);
    }

    // Duplicates count within one connection: a pool may hand the job of the
    // last connection to the next login.
    m_job.setClientId(m_rpcId);
    if (m_jobOnConnection && m_job.isEqual(job)) {
        if (m_jobs > 0 && !isQuiet()) {
            Logger::print(LogLevel::WARNING, "%s \x1b[0;33mduplicate job received, reconnect\x1b[0m", tag());
        }
        if (m_jobs > 0) {
            close();
        }

        return false;
    }

    ++m_jobs;
    m_job             = std::move(job);
    m_jobOnConnection = true;

    return true;
}


bool StratumClient::verifyAlgorithm(const Algorithm &algorithm, const char *algo) const
{
    if (!algorithm.isValid()) {
        if (!isQuiet()) {
            if (algo) {
                Logger::print(LogLevel::ERR,
                              "%s \x1b[0;31munsupported algorithm \x1b[0m\x1b[1;31m\"%s\" \x1b[0m\x1b[0;31mdetected, reconnect\x1b[0m",
                              tag(), printablePoolText(algo).c_str());
            }
            else {
                Logger::print(LogLevel::ERR,
                              "%s \x1b[0;31munknown algorithm, make sure you set \"algo\" or \"coin\" option\x1b[0m", tag());
            }
        }

        return false;
    }

    bool ok = true;
    if (m_listener) {
        m_listener->onVerifyAlgorithm(this, algorithm, &ok);
    }

    if (!ok && !isQuiet()) {
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31mincompatible/disabled algorithm \x1b[0m\x1b[1;31m\"%s\" \x1b[0m\x1b[0;31mdetected, reconnect\x1b[0m",
                      tag(), algorithm.name());
    }

    return ok;
}


void StratumClient::parseResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error)
{
    if (handleResponse(id, result, error)) {
        return;
    }

    if (error.IsObject()) {
        // An error object without a "message" still rejects the share.
        const char *message = errorText(error);

        if (!handleSubmitResponse(id, message) && !isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31merror: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m, code: \x1b[0m\x1b[1;31m%d\x1b[0m",
                          tag(), printablePoolText(message).c_str(), JsonFields::getInt(error, "code"));
        }

        if (id == kLoginRequestId || isCriticalError(JsonFields::getString(error, "message"))) {
            close();
        }

        return;
    }

    if (!result.IsObject()) {
        return;
    }

    if (id != kLoginRequestId) {
        handleSubmitResponse(id);
        return;
    }

    int code = -1;
    if (parseLogin(result, &code)) {
        m_failures = 0;
        m_loggedIn = true;
        if (m_listener) {
            m_listener->onLoginSuccess(this);
        }

        if (m_listener && m_job.isValid()) {
            m_listener->onJobReceived(this, m_job, JsonFields::getValue(result, "job"));
        }

        return;
    }

    if (!isQuiet()) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mlogin error code: \x1b[0m\x1b[1;31m%d\x1b[0m", tag(), code);
    }

    close();
}


void StratumClient::reconnectNotification(const rapidjson::Value &params)
{
    const char *problem = nullptr;
    if (!params.IsArray()) {
        problem = "params is not an array";
    }
    else if (params.Empty()) {
        problem = "params array is empty";
    }
    else if (params.Size() != 2) {
        problem = "params array has wrong size";
    }
    else if (!params[0].IsString()) {
        problem = "host is not a string";
    }
    else if (!params[1].IsString()) {
        problem = "port is not a string";
    }

    if (problem) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31minvalid client.reconnect notification: %s\x1b[0m", tag(), problem);
        return;
    }

    std::string address = std::string(params[0].GetString()) + ":" + params[1].GetString();
    Logger::print(LogLevel::WARNING, "%s \x1b[0;33mclient.reconnect to %s\x1b[0m", tag(), printablePoolText(address.c_str()).c_str());

    // Only the address moves: the entry keeps its TLS setting, its pin and
    // everything else, so a redirect can never turn TLS off.
    const bool tls = m_pool.isTLS();
    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value obj = m_pool.toJSON(doc);
    obj.RemoveMember("url");
    obj.AddMember("url", rapidjson::Value(address.c_str(), doc.GetAllocator()), doc.GetAllocator());
    obj.RemoveMember("tls");
    obj.AddMember("tls", tls, doc.GetAllocator());

    PoolEntry moved(obj);
    if (moved.isValid()) {
        moved.setAlgo(m_pool.algorithm());
        moved.setProxy(m_pool.proxy());
        m_pool = moved;
    }

    close();
}


void StratumClient::onClose()
{
    delete m_socket;
    m_socket = nullptr;
    m_state  = UnconnectedState;
    m_tls.reset();

    if (!m_listener) {
        destroy();
        return;
    }

    reconnect();
}


bool StratumClient::close()
{
    if (m_state == UnconnectedState) {
        return false;
    }

    if (m_state == ClosingState) {
        return m_socket != nullptr;
    }

    if (!m_socket) {
        return false;
    }

    setState(ClosingState);

    auto *handle = reinterpret_cast<uv_handle_t *>(m_socket);
    if (!uv_is_closing(handle)) {
        uv_tcp_keepalive(m_socket, 0, 60);
        uv_close(handle, onHandleClosed);
    }

    return true;
}


void StratumClient::setState(SocketState state)
{
    if (m_state == state) {
        return;
    }

    switch (state) {
    case HostLookupState:
        m_expire = 0;
        break;

    case ConnectingState:
        m_expire = now() + kConnectTimeout;
        break;

    case ReconnectingState:
        m_expire = now() + m_retryPause;
        break;

    default:
        break;
    }

    m_state = state;
}


void StratumClient::reconnect()
{
    if (!m_listener) {
        destroy();
        return;
    }

    m_keepAlive = 0;

    if (m_failures == -1) {
        m_listener->onClose(this, -1);
        return;
    }

    setState(ReconnectingState);
    ++m_failures;

    m_listener->onClose(this, static_cast<int>(m_failures));
}


void StratumClient::armKeepAlive(uint64_t now)
{
    if (hasExtension(EXT_KEEPALIVE) || m_pool.keepAlive() > 0) {
        m_keepAlive = now + (m_pool.keepAlive() > 0 ? static_cast<uint64_t>(m_pool.keepAlive()) * 1000 : 60000);
    }
}


void StratumClient::sendKeepAlive()
{
    // Built with the JSON writer: the login id is the pool's text and is escaped.
    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("id", m_rpcId.isNull() ? rapidjson::Value("", doc.GetAllocator()) : m_rpcId.toJSON(doc),
                     doc.GetAllocator());

    JsonRpcRequest::build(doc, sequence(), "keepalived", params);

    send(doc);
}


StratumClient *StratumClient::find(int64_t key)
{
    return dynamic_cast<StratumClient *>(PoolClientRegistry::find(key));
}


void StratumClient::connect(const char *host)
{
    setState(HostLookupState);
    m_splitter.reset();

    if (m_failures == -1) {
        m_failures = 0;
    }

    m_dns = DnsResolver::resolve(String(host), this);
}


void StratumClient::connect(const sockaddr *addr)
{
    setState(ConnectingState);

    m_socket       = new uv_tcp_t();
    m_socket->data = keyData(m_key);
    uv_tcp_init(uv_default_loop(), m_socket);
    uv_tcp_nodelay(m_socket, 1);
    uv_tcp_keepalive(m_socket, 1, 60);

    auto *req = new uv_connect_t();
    req->data = keyData(m_key);

    const int rc = uv_tcp_connect(req, m_socket, addr, onConnect);
    if (rc < 0) {
        delete req;

        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s %s \x1b[0;31mconnect error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(), m_ip.data(),
                          uv_strerror(rc));
        }

        close();
    }
}


void StratumClient::startTls()
{
    m_expire = now() + kConnectTimeout;
    m_tls->handshake(m_pool.isSNI() ? m_pool.host().data() : nullptr);
}


void StratumClient::destroy()
{
    PoolClientRegistry::remove(m_key);
    delete this;
}


void StratumClient::onConnect(uv_connect_t *req, int status)
{
    const int64_t key = dataKey(req->data);
    delete req;

    StratumClient *client = find(key);
    if (!client) {
        return;
    }

    if (status < 0) {
        if (!client->isQuiet()) {
            Logger::print(LogLevel::ERR, "%s %s \x1b[0;31mconnect error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", client->tag(),
                          client->m_ip.data(), uv_strerror(status));
        }

        if (client->m_state == ConnectingState) {
            client->close();
        }

        return;
    }

    if (client->m_state == ConnectedState) {
        return;
    }

    client->setState(ConnectedState);
    uv_read_start(reinterpret_cast<uv_stream_t *>(client->m_socket), NetworkBufferPool::onAlloc, onRead);

    if (client->m_socks) {
        client->m_socks->handshake();
    }
    else if (!client->m_tls) {
        client->login();
    }
    else {
        client->startTls();
    }
}


void StratumClient::onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf)
{
    StratumClient *client = find(dataKey(stream->data));
    if (client) {
        if (nread < 0) {
            if (!client->isQuiet()) {
                Logger::print(LogLevel::ERR, "%s \x1b[0;31mread error: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", client->tag(),
                              uv_strerror(static_cast<int>(nread)));
            }

            client->close();
        }
        else if (nread > 0) {
            if (!client->m_listener) {
                NetworkBufferPool::release(buf->base);
                client->destroy();
                return;
            }

            client->handleRead(buf->base, static_cast<size_t>(nread));
        }
    }

    NetworkBufferPool::release(buf->base);
}


void StratumClient::handleRead(char *data, size_t size)
{
    if (m_socks) {
        size_t consumed = 0;
        const auto result = m_socks->read(data, size, consumed);
        if (result == Socks5Handshake::RESULT_FAILED) {
            close();
            return;
        }

        if (result == Socks5Handshake::RESULT_PENDING) {
            return;
        }

        m_socks.reset();
        if (isTLSWanted() && !m_tls) {
            m_tls = std::make_unique<PoolTlsSession>(this, m_pool);
        }

        if (m_tls) {
            startTls();
        }
        else {
            login();
        }

        // Bytes after the proxy's reply belong to the pool.
        data += consumed;
        size -= consumed;
        if (size == 0 || m_state != ConnectedState) {
            return;
        }
    }

    if (m_tls) {
        m_tls->read(data, size);
    }
    else {
        m_splitter.parse(data, size);
    }
}


void StratumClient::onHandleClosed(uv_handle_t *handle)
{
    StratumClient *client = find(dataKey(handle->data));
    if (!client) {
        delete reinterpret_cast<uv_tcp_t *>(handle);
        return;
    }

    client->onClose();
}

} // namespace corvex
