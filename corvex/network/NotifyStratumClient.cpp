/*
 * Runs the subscribe/notify pool dialect on top of the stratum connection machinery. login sends
 * "mining.subscribe" and then "mining.authorize"; their answers set the extra nonce, the size of
 * its second part and the authorized state. After that, notifications go to parseNotify,
 * setDifficulty and setExtraNonceNotification, which keep the state that jobs are built from. A
 * GhostRider job's blob is an 80-byte header built from the notify params, the extra nonce and the
 * last difficulty. A KawPow job comes from the header hash, the extra nonce and the target. submit
 * records each share under its request id so that handleResponse can match the pool's answer to
 * it.
 */
#include "corvex/network/NotifyStratumClient.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/NotifyJob.h"
#include "corvex/network/PoolText.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"

namespace corvex {

namespace {

// The pool entry is not used here; PoolEntry::createClient calls setPool on the client it gets
// back.
IPoolClient *createNotifyClient(const PoolEntry &, int id, IPoolClientListener *listener)
{
    return new NotifyStratumClient(id, OsPlatform::userAgent().data(), listener);
}


// The text of a dialect error: element 1 of an array such as [code, text,
// data], the error itself when it is a text, or an object's "message".
const char *errorMessage(const rapidjson::Value &error)
{
    if (error.IsArray() && error.Size() >= 2 && error[1].IsString()) {
        return error[1].GetString();
    }
    if (error.IsString()) {
        return error.GetString();
    }
    if (error.IsObject()) {
        const auto it = error.FindMember("message");
        if (it != error.MemberEnd() && it->value.IsString()) {
            return it->value.GetString();
        }
    }

    return nullptr;
}


// Returns an empty text for None; callers only pass an error that parseExtraNonce reported.
std::string extraNonceFailure(notify_detail::ExtraNonceError error, const char *context)
{
    using notify_detail::ExtraNonceError;

    switch (error) {
    case ExtraNonceError::NotString:
        return std::string("invalid ") + context + ": extra nonce is not a string";

    case ExtraNonceError::OddDigits:
        return std::string("invalid ") + context + ": extra nonce has an odd number of hex chars";

    case ExtraNonceError::TooLong:
        return std::string("Invalid ") + context + ": extra nonce is too long";

    case ExtraNonceError::None:
        break;
    }

    return {};
}


// A null String becomes an empty JSON text, so rapidjson is never given a null pointer.
rapidjson::Value text(const String &value, rapidjson::Document &doc)
{
    return rapidjson::Value(value.data() ? value.data() : "", doc.GetAllocator());
}


// (2^64 - 1) / the first 8 hash bytes read big-endian; 0 for 0.
uint64_t bigEndianDiff(const uint8_t *hash)
{
    // Example: the bytes 00 00 00 01 00 00 00 00 give v = 2^32, and the result is 4294967295.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | hash[i];
    }

    return v ? UINT64_MAX / v : 0;
}

} // namespace


NotifyStratumClient::NotifyStratumClient(int id, const char *agent, IPoolClientListener *listener) :
    StratumClient(id, agent, listener)
{
}


void NotifyStratumClient::registerFactory()
{
    PoolEntry::setClientFactory(PoolEntry::CLIENT_NOTIFY_STRATUM, createNotifyClient);
}


int64_t NotifyStratumClient::submit(const JobResult &result)
{
    // Shares are refused before authorization and after a close, and nothing is recorded for them.
    if (m_state != ConnectedState || !m_authorized) {
        return -1;
    }

    // A zero target difficulty would make the share record meaningless, so the connection is
    // dropped.
    if (result.diff == 0) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mresult.diff is 0\x1b[0m", tag());
        close();
        return -1;
    }

    rapidjson::Document doc(rapidjson::kObjectType);
    auto &allocator = doc.GetAllocator();

    rapidjson::Value params(rapidjson::kArrayType);
    params.PushBack(text(m_user, doc), allocator);
    params.PushBack(text(result.jobId, doc), allocator);

    const bool ghostRider = result.algorithm.family() == Algorithm::FAMILY_GHOSTRIDER;
    char nonce[24];
    // GhostRider params are user, job id, extra nonce 2, ntime and nonce. Extra nonce 2 is always
    // zeros, matching the zero bytes that ghostRiderHeader put into the coinbase. With a size of 4
    // it is "00000000", and nonce 0x1a is sent as "0000001a".
    if (ghostRider) {
        snprintf(nonce, sizeof(nonce), "%08" PRIx64, result.nonce);
        params.PushBack(rapidjson::Value(std::string(size_t(m_extraNonce2Size) * 2, '0').c_str(), allocator), allocator);
        // m_ntime is the time field of the last accepted notify, not of the result's own job.
        params.PushBack(text(m_ntime, doc), allocator);
        params.PushBack(rapidjson::Value(nonce, allocator), allocator);
    }
    else {
        // KawPow params are user, job id, the nonce as 0x plus 16 digits, the header hash and the
        // mix hash. Nonce 0x1a becomes "0x000000000000001a".
        snprintf(nonce, sizeof(nonce), "0x%016" PRIx64, result.nonce);
        params.PushBack(rapidjson::Value(nonce, allocator), allocator);
        params.PushBack(rapidjson::Value(("0x" + std::string(HexCodec::encode(result.headerHash, 32).data())).c_str(), allocator),
                        allocator);
        params.PushBack(rapidjson::Value(("0x" + std::string(HexCodec::encode(result.mixHash, 32).data())).c_str(), allocator),
                        allocator);
    }

    const int64_t id = sequence();
    JsonRpcRequest::build(doc, id, "mining.submit", params);

    // For KawPow the difficulty the share reached comes from its result hash read big-endian. For
    // GhostRider it comes from the result itself.
    const uint64_t actual = ghostRider ? result.actualDiff() : bigEndianDiff(result.result);
    // The share is recorded before sending so that an answer is matched to it by the id. If the
    // send fails the record is removed at once, so no answer is awaited for it.
    m_results[id] = ShareSubmission(id, result.backend, actual, result.diff, now());

    const int64_t sent = sendAwaited(doc);
    if (sent < 0) {
        m_results.erase(id);
    }

    return sent;
}


bool NotifyStratumClient::handleResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error)
{
    // Requests sent with a callback (subscribe, authorize) are looked up first. Any other id is
    // treated as a share answer.
    const auto it = m_callbacks.find(id);
    if (it != m_callbacks.end()) {
        // Taken out first: the callback may send, clear or close.
        SendResult pending = std::move(it->second);
        m_callbacks.erase(it);

        const uint64_t elapsed = now() - pending.timestamp;
        // A null or missing error counts as success, and the callback then gets the result value.
        if (error.IsObject() || error.IsArray() || error.IsString()) {
            pending.callback(error, false, elapsed);
        }
        else {
            pending.callback(result, true, elapsed);
        }

        return true;
    }

    // A share answer: a text, or an error without one, rejects it, and so
    // does a plain false.
    const char *message = errorMessage(error);
    // Example: {"code": 23} has no message and becomes "unknown error". An error of null with a
    // result of true leaves message null.
    if (!message && (error.IsObject() || error.IsArray())) {
        message = "unknown error";
    }
    if (!message && result.IsFalse()) {
        message = "share rejected";
    }

    return handleSubmitResponse(id, message);
}


void NotifyStratumClient::login()
{
    // Shares from a previous connection can never be answered on this one, so their records are
    // dropped.
    m_results.clear();
    // Reset so that the duplicate check never compares against the last job of a previous
    // connection.
    m_jobOnConnection = false;

    {
        rapidjson::Document doc(rapidjson::kObjectType);
        rapidjson::Value params(rapidjson::kArrayType);
        params.PushBack(rapidjson::Value(m_agent ? m_agent : "", doc.GetAllocator()), doc.GetAllocator());
        JsonRpcRequest::build(doc, sequence(), "mining.subscribe", params);

        // Subscribe is sent first, and authorize follows without waiting for its answer. Each
        // answer goes to its own handler through the callback map.
        send(doc, [this](const rapidjson::Value &value, bool success, uint64_t) { onSubscribeResponse(value, success); });
    }

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params(rapidjson::kArrayType);
    params.PushBack(text(m_user, doc), doc.GetAllocator());
    params.PushBack(text(m_password, doc), doc.GetAllocator());
    JsonRpcRequest::build(doc, sequence(), "mining.authorize", params);

    send(doc, [this](const rapidjson::Value &value, bool success, uint64_t) { onAuthorizeResponse(value, success); });
}


void NotifyStratumClient::parseNotification(const char *method, const rapidjson::Value &params, const rapidjson::Value &)
{
    if (strcmp(method, "mining.notify") == 0) {
        parseNotify(params);
    }
    else if (strcmp(method, "mining.set_difficulty") == 0) {
        setDifficulty(params);
    }
    else if (strcmp(method, "mining.set_extranonce") == 0) {
        setExtraNonceNotification(params);
    }
}


void NotifyStratumClient::onClose()
{
    m_authorized = false;
    StratumClient::onClose();
}


bool NotifyStratumClient::setExtraNonce(const rapidjson::Value &value, const char *context, std::string &failure)
{
    notify_detail::ExtraNonce nonce;
    const auto error = notify_detail::parseExtraNonce(value, nonce);
    if (error != notify_detail::ExtraNonceError::None) {
        failure = extraNonceFailure(error, context);
        return false;
    }

    m_extraNonce     = nonce.value;
    m_extraNonceText = nonce.text.c_str();

    return true;
}


bool NotifyStratumClient::setExtraNonce2Size(uint64_t size)
{
    if (size > notify_detail::kMaxExtraNonce2Size) {
        return false;
    }

    m_extraNonce2Size = static_cast<unsigned>(size);
    return true;
}


void NotifyStratumClient::onSubscribeResponse(const rapidjson::Value &value, bool success)
{
    // A failed subscribe is ignored here. The connection stays open and authorize decides the
    // login.
    if (!success) {
        return;
    }

    std::string failure;
    if (!value.IsArray()) {
        failure = "invalid mining.subscribe response: result is not an array";
    }
    else if (value.Size() < 2) {
        failure = "invalid mining.subscribe response: result array is too short";
    }
    else if (setExtraNonce(value[1], "mining.subscribe response", failure)) {
        // The extra nonce 2 size is optional. It is changed only when a third element is an
        // unsigned number, and otherwise the previous size is kept.
        if (value.Size() > 2 && value[2].IsUint() && !setExtraNonce2Size(value[2].GetUint())) {
            failure = "invalid mining.subscribe response: extra nonce2 size is too large";
        }
    }

    // A rejected answer clears the extra nonce, so that later jobs are not built on a stale one.
    // The extra nonce 2 size is left as it was.
    if (!failure.empty()) {
        invalid(failure);
        m_extraNonce     = 0;
        m_extraNonceText = "";
        return;
    }

    // Nicehash pools are asked for "mining.set_extranonce" notifications. No answer is awaited.
    if (m_pool.isNicehash()) {
        rapidjson::Document doc(rapidjson::kObjectType);
        rapidjson::Value params(rapidjson::kArrayType);
        JsonRpcRequest::build(doc, sequence(), "mining.extranonce.subscribe", params);
        send(doc);
    }
}


void NotifyStratumClient::onAuthorizeResponse(const rapidjson::Value &value, bool success)
{
    const char *failure = nullptr;
    if (!success) {
        // A failed call uses the pool's own error text when errorMessage finds one.
        failure = errorMessage(value);
        if (!failure) {
            failure = "mining.authorize call failed";
        }
    }
    else if (!value.IsBool()) {
        failure = "invalid mining.authorize response: result is not a boolean";
    }
    else if (!value.GetBool()) {
        failure = "login failed";
    }

    if (failure) {
        Logger::print(LogLevel::ERR, "%s \x1b[1;31m%s\x1b[0m", tag(), printablePoolText(failure).c_str());
        close();
        return;
    }

    // parseNotify may already have marked the client authorized. The login success is reported
    // only once per connection.
    if (!m_authorized) {
        m_authorized = true;
        m_failures   = 0;
        if (m_listener) {
            m_listener->onLoginSuccess(this);
        }
    }
}


void NotifyStratumClient::parseNotify(const rapidjson::Value &params)
{
    if (!params.IsArray()) {
        invalid("invalid mining.notify notification: params is not an array");
        return;
    }

    // The pool's configured algorithm wins; otherwise the coin's algorithm is used.
    Algorithm algorithm = m_pool.algorithm();
    if (!algorithm.isValid()) {
        algorithm = Algorithm(m_pool.coin().algorithm());
    }

    const bool ghostRider = algorithm.family() == Algorithm::FAMILY_GHOSTRIDER;
    // GhostRider reads params 0 to 7. KawPow reads up to param 5, the height.
    if (params.Size() < (ghostRider ? 8u : 6u)) {
        invalid("invalid mining.notify notification: params array has wrong size");
        return;
    }

    if (!params[0].IsString()) {
        invalid("invalid mining.notify notification: invalid job id");
        return;
    }

    Job job(false, algorithm, String());
    job.setId(params[0].GetString());
    job.setExtraNonce(m_extraNonceText);

    if (ghostRider) {
        // These checks are the preconditions ghostRiderHeader relies on: strings at 1, 2, 3, 5, 6
        // and 7, and the branch array at 4.
        for (const unsigned i : { 1u, 2u, 3u, 5u, 6u, 7u }) {
            if (!params[i].IsString()) {
                invalid("invalid mining.notify notification: invalid param array");
                return;
            }
        }
        if (!params[4].IsArray()) {
            invalid("invalid mining.notify notification: invalid param array");
            return;
        }

        uint8_t header[notify_detail::kHeaderSize];
        uint64_t height = 0;
        const char *failure =
            notify_detail::ghostRiderHeader(params, m_extraNonceText.data() ? m_extraNonceText.data() : "",
                                            m_extraNonce2Size, header, height);
        if (failure) {
            invalid(failure);
            return;
        }

        if (!job.setBlob(HexCodec::encode(header, sizeof(header)).data())) {
            invalid("invalid mining.notify notification: invalid blob");
            return;
        }

        // No share meets a job without a difficulty: none was set yet, or it was 0.
        if (m_diff == 0) {
            invalid("invalid mining.notify notification: difficulty is zero or not set");
            return;
        }

        job.setHeight(height);
        // The job takes the share difficulty last set by "mining.set_difficulty", not one from the
        // notify.
        job.setDiff(m_diff);
        // Kept for submit, which sends this time back with each GhostRider share.
        m_ntime = params[7].GetString();
    }
    else {
        if (!params[1].IsString() || !params[3].IsString()) {
            invalid("invalid mining.notify notification: invalid param array");
            return;
        }

        // A header hash the job cannot take (one with "0x" in front, say)
        // would leave the job without a blob; one of another length would
        // shift the extra nonce and the nonce within it.
        if (params[1].GetStringLength() != 64 ||
            !job.setBlob(notify_detail::kawPowBlob(params[1].GetString(), m_extraNonce).c_str())) {
            invalid("invalid mining.notify notification: invalid header hash");
            return;
        }

        // Fails both for an all-zero target and for one whose first 16 digits are zero. Such a
        // target would give a difficulty of 0.
        const uint64_t diff = notify_detail::kawPowDiff(params[3].GetString());
        if (diff == 0) {
            invalid("invalid mining.notify notification: target is zero");
            return;
        }

        job.setDiff(diff);
        // A missing or non-numeric height is stored as 0 rather than refusing the job.
        job.setHeight(params[5].IsUint64() ? params[5].GetUint64() : 0);
    }

    // Without a listener, or when the listener leaves ok set, the algorithm is accepted.
    bool ok = true;
    if (m_listener) {
        m_listener->onVerifyAlgorithm(this, algorithm, &ok);
    }
    if (!ok) {
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "[%s] incompatible/disabled algorithm \"%s\" detected, reconnect",
                          m_pool.url().url().data(), algorithm.name());
        }
        close();
        return;
    }

    // Duplicates count within one connection.
    if (m_jobOnConnection && job.isEqual(m_job)) {
        if (!isQuiet()) {
            Logger::print(LogLevel::WARNING, "%s \x1b[0;33mduplicate job received, reconnect\x1b[0m", tag());
        }
        close();
        return;
    }

    // The listener is handed m_job, the stored copy, not the moved-from local job.
    m_job             = std::move(job);
    m_jobOnConnection = true;

    // A job can arrive before the authorize answer, and it counts as a successful login.
    if (!m_authorized) {
        m_authorized = true;
        m_failures   = 0;
        if (m_listener) {
            m_listener->onLoginSuccess(this);
        }
    }

    if (m_listener) {
        m_listener->onJobReceived(this, m_job, params);
    }
}


void NotifyStratumClient::setDifficulty(const rapidjson::Value &params)
{
    if (!params.IsArray()) {
        invalid("invalid mining.set_difficulty notification: params is not an array");
        return;
    }

    // Other algorithms ignore the value, because KawPow takes its difficulty from each notify's
    // target.
    if (!isGhostRider()) {
        return;
    }

    if (params.Empty()) {
        invalid("invalid mining.set_difficulty notification: params array is empty");
        return;
    }

    const rapidjson::Value &value = params[0];
    if (!value.IsDouble() && !value.IsUint64()) {
        invalid("invalid mining.set_difficulty notification: difficulty is not a number");
        return;
    }

    // Example: 0.5 becomes 32768 and 1.0 becomes 65536. A uint value is read as a double.
    m_diff = notify_detail::ghostRiderDiff(value.GetDouble());
}


void NotifyStratumClient::setExtraNonceNotification(const rapidjson::Value &params)
{
    if (!params.IsArray()) {
        invalid("invalid mining.set_extranonce notification: params is not an array");
        return;
    }

    if (params.Empty()) {
        invalid("invalid mining.set_extranonce notification: params array is empty");
        return;
    }

    std::string failure;
    if (!setExtraNonce(params[0], "mining.set_extranonce notification", failure)) {
        // As for a bad subscribe answer: shares with a nonce the pool no
        // longer gives out would only be rejected.
        invalid(failure);
        m_extraNonce     = 0;
        m_extraNonceText = "";
    }
}


void NotifyStratumClient::invalid(const std::string &text) const
{
    // Printed without checking isQuiet, unlike the algorithm and duplicate messages.
    Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s\x1b[0m", tag(), text.c_str());
}


bool NotifyStratumClient::isGhostRider() const
{
    return m_pool.algorithm().id() == Algorithm::GHOSTRIDER_RTM;
}

} // namespace corvex
