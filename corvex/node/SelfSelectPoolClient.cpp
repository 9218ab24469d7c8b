/*
 * Wraps a Stratum client for self-select mining. Most calls and events pass straight through to
 * it. Each job from the pool triggers a getblocktemplate JSON-RPC POST to the entry's daemon, and
 * the job reaches the listener only after the pool accepts the resulting block_template message.
 * Template state goes from idle to requesting, drops to waiting on failure, and tick retries after
 * the retry pause; login or close resets it to idle. With submit-to-origin set, shares reaching
 * the block difficulty are also written into the stored template blob and sent to the daemon as
 * submitblock.
 */
#include "corvex/node/SelfSelectPoolClient.h"

#include <cinttypes>
#include <cstring>

#include <llhttp.h>

#include "corvex/http/HttpClient.h"
#include "corvex/http/HttpListenerProxy.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpRequest.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/PoolText.h"
#include "corvex/network/StratumClient.h"
#include "corvex/runtime/Handle.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/JsonText.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// Fields a getblocktemplate result must carry before it is used; seed_hash and next_seed_hash may
// be missing and are then forwarded as null.
const char *const kRequired[] = { "blocktemplate_blob", "blockhashing_blob", "height", "difficulty", "prev_hash" };

// Offset in hex characters, two per byte, so the 4-byte nonce occupies characters 78 to 85 of the
// template blob string.
constexpr size_t kNonceDigit = 78;   // byte 39 of the template


uint64_t nowMs()
{
    // Monotonic milliseconds, used for m_stateTime and submission times so wall-clock changes
    // cannot shorten or stretch the retry pause.
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


IPoolClient *createSelfSelectClient(const PoolEntry &entry, int id, IPoolClientListener *listener)
{
    // Factory for self-select entries; the entry's submit-to-origin flag decides whether found
    // blocks also go to the daemon.
    return new SelfSelectPoolClient(id, OsPlatform::userAgent().data(), listener, entry.isSubmitToOrigin());
}


// Deletes the client once the loop runs again, away from any caller's stack.
void deleteSoon(SelfSelectPoolClient *client)
{
    auto *timer = new uv_timer_t();
    uv_timer_init(uv_default_loop(), timer);
    timer->data = client;
    uv_timer_start(timer, [](uv_timer_t *handle) {
        delete static_cast<SelfSelectPoolClient *>(handle->data);
        Handle::deleteLater(handle);
    }, 0, 0);
}


rapidjson::Value copyOrNull(const rapidjson::Value &obj, const char *key, rapidjson::Document &doc)
{
    const rapidjson::Value *value = JsonFields::find(obj, key);
    // Deep-copies the field into doc's allocator, because the source belongs to another document
    // that is freed after the call.
    return value ? rapidjson::Value(*value, doc.GetAllocator()) : rapidjson::Value(rapidjson::kNullType);
}

} // namespace


SelfSelectPoolClient::SelfSelectPoolClient(int id, const char *agent, IPoolClientListener *listener, bool submitToOrigin) :
    m_submitToOrigin(submitToOrigin),
    m_client(new StratumClient(id, agent, this)),
    m_listener(listener),
    m_httpListener(std::make_shared<HttpListenerProxy>(this))
{
}


SelfSelectPoolClient::~SelfSelectPoolClient()
{
    if (m_client) {
        // deleteLater nulls m_client, so a client already handed off there is not released twice.
        m_client->deleteLater();
    }
}


void SelfSelectPoolClient::registerFactory()
{
    // Registered so PoolEntry::createClient builds this wrapper for self-select entries.
    PoolEntry::setClientFactory(PoolEntry::CLIENT_SELF_SELECT, createSelfSelectClient);
}


bool SelfSelectPoolClient::disconnect()                             { return m_client->disconnect(); }
bool SelfSelectPoolClient::hasExtension(int extension) const        { return m_client->hasExtension(extension); }
bool SelfSelectPoolClient::isEnabled() const                        { return m_client->isEnabled(); }
bool SelfSelectPoolClient::isTLS() const                            { return m_client->isTLS(); }
const char *SelfSelectPoolClient::mode() const                      { return m_client->mode(); }
const char *SelfSelectPoolClient::tag() const                       { return m_client->tag(); }
const char *SelfSelectPoolClient::tlsFingerprint() const            { return m_client->tlsFingerprint(); }
const char *SelfSelectPoolClient::tlsVersion() const                { return m_client->tlsVersion(); }
const PoolEntry &SelfSelectPoolClient::pool() const                 { return m_client->pool(); }
const String &SelfSelectPoolClient::ip() const                      { return m_client->ip(); }
int SelfSelectPoolClient::id() const                                { return m_client->id(); }
int64_t SelfSelectPoolClient::send(const rapidjson::Document &doc, Callback callback) { return m_client->send(doc, callback); }
int64_t SelfSelectPoolClient::send(const rapidjson::Document &doc)  { return m_client->send(doc); }
int64_t SelfSelectPoolClient::sequence() const                      { return m_client->sequence(); }
void SelfSelectPoolClient::connect()                                { m_client->connect(); }
void SelfSelectPoolClient::connect(const PoolEntry &pool)           { m_client->connect(pool); }
void SelfSelectPoolClient::setAlgo(const Algorithm &algo)           { m_client->setAlgo(algo); }
void SelfSelectPoolClient::setEnabled(bool enabled)                 { m_client->setEnabled(enabled); }
void SelfSelectPoolClient::setPool(const PoolEntry &pool)           { m_client->setPool(pool); }
void SelfSelectPoolClient::setProxy(const SocksProxyUrl &proxy)     { m_client->setProxy(proxy); }


int64_t SelfSelectPoolClient::submit(const JobResult &result)
{
    // Runs before the pool submit and before a new template is requested, so the nonce is written
    // into the template the share was mined on.
    if (m_submitToOrigin) {
        offerToNode(result);
    }

    const int64_t id = m_client->submit(result);

    if (m_submitToOrigin) {
        // Each submit in this mode is followed by a fresh template request to the daemon.
        requestTemplate();
    }

    return id;
}


void SelfSelectPoolClient::deleteLater()
{
    // A second call finds m_client already null and does nothing.
    if (!m_client) {
        return;
    }

    // Clearing the listener stops every forwarding callback below from reaching the owner once
    // release has begun.
    m_listener = nullptr;
    m_httpListener.reset();
    m_client->deleteLater();
    m_client = nullptr;

    // The object itself is deleted on a later loop turn, so a caller still inside one of its
    // methods does not run on freed memory.
    deleteSoon(this);
}


void SelfSelectPoolClient::setQuiet(bool quiet)
{
    // Kept locally because node request logging checks quietness separately from the Stratum
    // client.
    m_quiet = quiet;
    m_client->setQuiet(quiet);
}


void SelfSelectPoolClient::setRetries(int retries)
{
    // Kept locally so templateFailure and onBlockTemplateAnswer can compare the consecutive
    // failure count with it.
    m_retries = retries;
    m_client->setRetries(retries);
}


// Also the wait in milliseconds before tick retries a failed template request.
void SelfSelectPoolClient::setRetryPause(uint64_t ms)
{
    m_retryPause = ms;
    m_client->setRetryPause(ms);
}


void SelfSelectPoolClient::tick(uint64_t now)
{
    m_client->tick(now);

    // Only the waiting state retries; a request still in flight is left alone however long it
    // takes.
    if (m_state == STATE_WAITING && now - m_stateTime >= m_retryPause) {
        requestTemplate();
    }
}


void SelfSelectPoolClient::onClose(IPoolClient *, int failures)
{
    if (m_listener) {
        m_listener->onClose(this, failures);
    }
    // Clearing m_active makes onBlockTemplateAnswer drop any template accepted after the pool
    // connection closed.
    resetTemplateState();
    m_active = false;
}


void SelfSelectPoolClient::onLoginSuccess(IPoolClient *)
{
    if (m_listener) {
        m_listener->onLoginSuccess(this);
    }
    resetTemplateState();
    m_active = true;
}


void SelfSelectPoolClient::onResultAccepted(IPoolClient *, const ShareSubmission &result, const char *error)
{
    if (m_listener) {
        m_listener->onResultAccepted(this, result, error);
    }
}


void SelfSelectPoolClient::onVerifyAlgorithm(const IPoolClient *, const Algorithm &algorithm, bool *ok)
{
    if (m_listener) {
        m_listener->onVerifyAlgorithm(this, algorithm, ok);
    }
}


void SelfSelectPoolClient::onJobReceived(IPoolClient *, const Job &job, const rapidjson::Value &)
{
    // The pool's job is held back; it goes to the listener only after the pool accepts the
    // daemon's template built for it.
    m_job = job;
    requestTemplate();
}


void SelfSelectPoolClient::onLogin(IPoolClient *, rapidjson::Document &doc, rapidjson::Value &params)
{
    // Tells the pool at login that this client selects its own templates.
    params.AddMember("mode", "self-select", doc.GetAllocator());
    if (m_listener) {
        m_listener->onLogin(this, doc, params);
    }
}


void SelfSelectPoolClient::onHttpData(const HttpMessage &data)
{
    // Any HTTP status other than 200 counts as a template failure, whatever the body says.
    if (data.status != 200) {
        templateFailure();
        return;
    }

    rapidjson::Document doc;
    if (const char *error = JsonText::parse(doc, data.body.data(), data.body.size(), false)) {
        if (!isNodeQuiet()) {
            Logger::print(LogLevel::ERR, "[%s] JSON decode failed: \"%s\"", nodeUrl(), error);
        }
        templateFailure();
        return;
    }

    const int64_t id = JsonFields::getInt64(doc, "id", -1);
    // Each request increments m_nodeSequence, so only the latest id passes; older answers are
    // ignored without counting a failure. An id of 0 or below skips this check.
    if (id >= 1 && id != m_nodeSequence - 1) {
        return;   // the answer to an older request
    }

    const rapidjson::Value &error = JsonFields::getValue(doc, "error");
    // A non-object error field is treated as no error, so templateStep then judges the result
    // alone.
    if (!templateStep(id, JsonFields::getValue(doc, "result"), error.IsObject() ? error : JsonFields::kNull)) {
        templateFailure();
    }
}


void SelfSelectPoolClient::resetTemplateState()
{
    // Already idle is left untouched, so m_failures survives repeated resets only when state
    // changed.
    if (m_state != STATE_IDLE) {
        m_stateTime = 0;
        m_failures  = 0;
        m_state     = STATE_IDLE;
    }
}


void SelfSelectPoolClient::requestTemplate()
{
    // The start time is set only on entering the requesting state, so a repeated request keeps the
    // first timestamp.
    if (m_state != STATE_REQUESTING) {
        m_stateTime = nowMs();
        m_state     = STATE_REQUESTING;
    }

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("wallet_address", m_job.poolWallet().toJSON(doc), doc.GetAllocator());
    params.AddMember("extra_nonce", m_job.extraNonce().toJSON(doc), doc.GetAllocator());

    // Post-increment: the request is sent with the current id and m_nodeSequence then points one
    // past it, which onHttpData matches as m_nodeSequence - 1.
    nodeRequest("getblocktemplate", params, m_nodeSequence++);
}


void SelfSelectPoolClient::templateFailure()
{
    // A failure while already waiting is not counted again, so one failed cycle adds one to
    // m_failures.
    if (m_state == STATE_WAITING) {
        return;
    }

    m_stateTime = nowMs();
    // The check runs before the increment: with m_retries 2, failures 1 to 3 stay quiet and the
    // fourth consecutive one reports a close to the listener.
    if (m_failures > m_retries && m_listener) {
        m_listener->onClose(this, static_cast<int>(m_failures));
    }
    ++m_failures;
    m_state = STATE_WAITING;
}


bool SelfSelectPoolClient::templateStep(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error)
{
    // A missing id means the body was not a JSON-RPC answer to this client.
    if (id == -1) {
        return false;
    }

    if (error.IsObject()) {
        const char *message = JsonFields::getString(error, "message");
        // Logged even in quiet mode; the message goes through printablePoolText since it is
        // daemon-supplied text.
        Logger::print(LogLevel::ERR, "[%s] error: \x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m, code: %d", nodeUrl(),
                      printablePoolText(message).c_str(), JsonFields::getInt(error, "code"));
        return false;
    }

    if (!result.IsObject()) {
        return false;
    }

    for (const char *key : kRequired) {
        if (!JsonFields::find(result, key)) {
            Logger::print(LogLevel::ERR, "[%s] required field \x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m not found", nodeUrl(), key);
            return false;
        }
    }

    // A configured coin overrides whatever algorithm the pool's job carried.
    if (pool().coin().isValid()) {
        m_job.setAlgorithm(Algorithm(pool().coin().algorithm()));
    }

    if (!m_job.setBlob(JsonFields::getString(result, "blockhashing_blob"))) {
        return false;
    }

    m_job.setHeight(JsonFields::getUint64(result, "height"));
    m_job.setSeedHash(JsonFields::getString(result, "seed_hash"));

    const char *blob  = JsonFields::getString(result, "blocktemplate_blob");
    // A non-string blob leaves the stored template empty, which makes offerToNode skip block
    // submission.
    m_templateBlob    = blob ? blob : "";
    m_blockDifficulty = JsonFields::getUint64(result, "difficulty");

    rapidjson::Document doc(rapidjson::kObjectType);
    auto &allocator = doc.GetAllocator();
    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("id", m_job.clientId().toJSON(doc), allocator);
    params.AddMember("job_id", m_job.id().toJSON(doc), allocator);
    params.AddMember("blob", copyOrNull(result, "blocktemplate_blob", doc), allocator);
    params.AddMember("height", m_job.height(), allocator);
    params.AddMember("difficulty", copyOrNull(result, "difficulty", doc), allocator);
    params.AddMember("prev_hash", copyOrNull(result, "prev_hash", doc), allocator);
    params.AddMember("seed_hash", copyOrNull(result, "seed_hash", doc), allocator);
    params.AddMember("next_seed_hash", copyOrNull(result, "next_seed_hash", doc), allocator);
    // Uses the Stratum client's sequence, so the pool's answer is matched by that client and
    // handed to the callback below.
    JsonRpcRequest::build(doc, m_client->sequence(), "block_template", params);

    m_client->send(doc, [this](const rapidjson::Value &value, bool success, uint64_t) {
        onBlockTemplateAnswer(value, success);
    });

    return true;
}


void SelfSelectPoolClient::onBlockTemplateAnswer(const rapidjson::Value &value, bool success)
{
    if (!success) {
        if (!isNodeQuiet()) {
            const char *message = JsonFields::getString(value, "message");
            Logger::print(LogLevel::ERR, "[%s] error: \x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m, code: %d", nodeUrl(),
                          printablePoolText(message).c_str(), JsonFields::getInt(value, "code"));
        }
        templateFailure();
        return;
    }

    // A template the pool accepts after the connection closed is discarded, keeping failure and
    // job state as they are.
    if (!m_active) {
        return;
    }

    // A run of failures past the retry limit is cleared by reporting a login success to the
    // listener before the job.
    if (m_failures > m_retries && m_listener) {
        m_listener->onLoginSuccess(this);
    }
    resetTemplateState();

    if (m_listener) {
        m_listener->onJobReceived(this, m_job, JsonFields::kNull);
    }
}


void SelfSelectPoolClient::offerToNode(const JobResult &result)
{
    // A share with no target or no known block difficulty cannot be judged against the block, so
    // nothing goes to the daemon.
    if (result.diff == 0 || m_blockDifficulty == 0) {
        return;
    }

    const uint64_t actual = result.actualDiff();
    if (actual < m_blockDifficulty) {
        // Counts shares that were valid for the pool but below the block difficulty, shown as the
        // second figure in the log line.
        ++m_belowCount;
        return;
    }

    // The blob must hold at least 86 hex characters for the 8-character nonce write.
    if (m_templateBlob.size() < kNonceDigit + 8) {
        return;
    }

    const uint32_t nonce = static_cast<uint32_t>(result.nonce);
    uint8_t bytes[4];
    // Copies the nonce in host byte order: on a little-endian host nonce 0x01020304 becomes bytes
    // 04 03 02 01 and hex "04030201".
    memcpy(bytes, &nonce, sizeof(bytes));
    char hex[9];
    HexCodec::encode(bytes, sizeof(bytes), hex, sizeof(hex));
    m_templateBlob.replace(kNonceDigit, 8, hex, 8);

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kArrayType);
    params.PushBack(rapidjson::Value(m_templateBlob.c_str(), doc.GetAllocator()), doc.GetAllocator());
    // Uses the current sequence without incrementing it, and records the submission under that
    // same id.
    nodeRequest("submitblock", params, m_nodeSequence);
    m_submissions[m_nodeSequence] = ShareSubmission(m_nodeSequence, result.backend, actual, result.diff, nowMs());

    ++m_submittedCount;
    Logger::print(LogLevel::INFO,
                  "%s \x1b[1;32msubmitted to origin daemon\x1b[0m (%" PRIu64 "/%" PRIu64 ")  diff \x1b[0;37m%" PRIu64
                  "\x1b[0m vs. \x1b[0;37m%" PRIu64 "\x1b[0m",
                  LogTag::origin(), m_submittedCount, m_belowCount, m_blockDifficulty, actual);
}


void SelfSelectPoolClient::nodeRequest(const char *method, rapidjson::Value &params, int64_t id)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    // Params come from another document's allocator, so they are deep-copied into doc before
    // building the request.
    rapidjson::Value copy(params, doc.GetAllocator());
    JsonRpcRequest::build(doc, id, method, copy);

    const PoolUrl &node = pool().daemon();
    // Always a POST to /json_rpc on the daemon URL of the entry, with TLS and quietness taken from
    // it.
    startHttpRequest(tag(), HttpRequest(HTTP_POST, node.host(), node.port(), "/json_rpc", doc, node.isTLS(), isNodeQuiet()),
                     m_httpListener);
}


const char *SelfSelectPoolClient::nodeUrl() const
{
    const char *url = pool().daemon().url().data();
    // Logging code passes this to printf-style formats, so a missing URL becomes an empty string
    // rather than null.
    return url ? url : "";
}

} // namespace corvex
