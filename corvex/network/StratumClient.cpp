// StratumClient's dialect: what the lines of a connection say (login, jobs,
// answers, submits, keepalives, client.reconnect), on top of the pure rules
// of StratumDialect. The socket side is in StratumClientSocket.cpp.
#include "corvex/network/StratumClient.h"

#include <string>

#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolText.h"
#include "corvex/network/StratumDialect.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonRpcRequest.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"

namespace corvex {

namespace {

// The entry argument is not used; each client gets the platform user agent.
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
    // The registry key is what the event-loop handles carry to find this client again.
    m_key = PoolClientRegistry::add(this);
}


void StratumClient::registerFactory()
{
    PoolEntry::setClientFactory(PoolEntry::CLIENT_STRATUM, createStratumClient);
}


bool StratumClient::hasExtension(int extension) const
{
    // The bit index is the Extension value, e.g. EXT_KEEPALIVE tests bit 4.
    return m_extensions.test(static_cast<size_t>(extension));
}


int64_t StratumClient::submit(const JobResult &result)
{
    // Only results for the current login's id on a connected client are sent. A result stamped
    // with an earlier login's id gets -1.
    if (result.clientId != m_rpcId || m_rpcId.isEmpty() || m_state != ConnectedState) {
        return -1;
    }

    // A result with a zero share difficulty refuses the submit and also closes the connection.
    if (result.diff == 0) {
        close();
        return -1;
    }

    const int64_t id = sequence();
    rapidjson::Document doc(rapidjson::kObjectType);
    stratum::buildSubmit(doc, id, m_rpcId, result, hasExtension(EXT_ALGO), m_hexBuf);

    // The share is recorded before sending so its answer can find it. It is removed again if the
    // send fails, so no entry waits for an answer that cannot come.
    m_results[id] = ShareSubmission(id, result.backend, result.actualDiff(), result.diff, now());

    const int64_t sent = sendAwaited(doc);
    if (sent < 0) {
        m_results.erase(id);
    }

    return sent;
}


void StratumClient::onLine(char *line, size_t size)
{
    // Lines after a close in the same read belong to a connection that is gone.
    if (m_state != ConnectedState) {
        return;
    }

    // Every line pushes the keepalive time forward and clears the probe, whatever the line says.
    armKeepAlive(now());
    m_probe = 0;   // any line shows the connection alive

    rapidjson::Document doc;
    const char *reason = nullptr;
    const stratum::LineStatus status = stratum::decodeLine(line, size, doc, &reason);
    if (status == stratum::LineStatus::Ok) {
        // Text ids become integers before "id" is read, so an answer with id "12" to awaited
        // request 12 is counted as answered.
        matchTextId(doc);
    }
    const rapidjson::Value &id = JsonFields::getValue(doc, "id");
    // onAnswer runs for every line, even undecodable ones. Only a decoded integer id can take a
    // request off the awaited list.
    onAnswer(status == stratum::LineStatus::Ok && id.IsInt64() ? &id : nullptr);

    switch (status) {
    case stratum::LineStatus::Ok:
        break;

    case stratum::LineStatus::Malformed:
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mJSON decode failed\x1b[0m", tag());
        }
        return;

    case stratum::LineStatus::TooDeep:
    case stratum::LineStatus::Unparsed:
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mJSON decode failed: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m", tag(), reason);
        }
        return;

    case stratum::LineStatus::NotObject:
        return;
    }

    const rapidjson::Value &error  = JsonFields::getValue(doc, "error");
    const rapidjson::Value &params = JsonFields::getValue(doc, "params");

    switch (stratum::route(doc)) {
    case stratum::Route::Ignore:
        return;

    case stratum::Route::Answer:
        parseResponse(id.GetInt64(), JsonFields::getValue(doc, "result"), error);
        return;

    case stratum::Route::Reconnect:
        reconnectNotification(params);
        return;

    case stratum::Route::Error:
        if (!isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31merror: \x1b[0m\x1b[1;31m\"%s\"\x1b[0m\x1b[0;31m, code: \x1b[0m\x1b[1;31m%d\x1b[0m",
                          tag(), printablePoolText(errorText(error)).c_str(), JsonFields::getInt(error, "code"));
        }
        return;

    case stratum::Route::Notification:
        parseNotification(JsonFields::getString(doc, "method"), params, error);
        return;
    }
}


bool StratumClient::parseLogin(const rapidjson::Value &result, int *code)
{
    // A login reply without an "id" fails with code 1.
    m_rpcId = JsonFields::getString(result, "id");
    if (m_rpcId.isEmpty()) {
        *code = 1;
        return false;
    }

    m_extensions = stratum::readExtensions(result);
    // The keepalive is armed here only if the pool offers the extension. armKeepAlive also arms it
    // when the entry sets a keepalive interval.
    if (hasExtension(EXT_KEEPALIVE)) {
        armKeepAlive(now());
    }

    const bool ok = parseJob(JsonFields::getValue(result, "job"), code);
    // The counter is zeroed after the login job, so a repeat of that job is refused without the
    // duplicate warning.
    m_jobs = 0;

    return ok;
}


void StratumClient::login()
{
    // State from the previous connection is dropped: pending shares and the login and job flags.
    m_results.clear();
    m_loggedIn        = false;
    m_jobOnConnection = false;

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value params = stratum::loginParams(doc, m_user, m_password, m_agent, m_rigId);

    // The listener may add to params before the request is built.
    if (m_listener) {
        m_listener->onLogin(this, doc, params);
    }

    JsonRpcRequest::build(doc, kLoginRequestId, "login", params);

    // The login is awaited, so it holds the response deadline until it is answered.
    sendAwaited(doc);
}


void StratumClient::parseNotification(const char *method, const rapidjson::Value &params, const rapidjson::Value &)
{
    if (strcmp(method, "job") != 0) {
        return;
    }

    // A job before the login reply is ignored without closing.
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

    // Any refused job closes the connection, a duplicate included.
    close();
}


bool StratumClient::parseJob(const rapidjson::Value &params, int *code)
{
    // A nicehash job results when either the pool offers the extension or the entry says so.
    Job job(hasExtension(EXT_NICEHASH) || m_pool.isNicehash(), m_pool.algorithm(), m_rpcId);

    const char *algo = nullptr;
    bool zeroTarget  = false;
    const int read   = stratum::readJob(params, m_pool, job, &algo, &zeroTarget);
    if (read != 0) {
        if (zeroTarget && !isQuiet()) {
            Logger::print(LogLevel::ERR, "%s \x1b[0;31mjob with a zero target refused\x1b[0m", tag());
        }
        *code = read;
        return false;
    }

    if (!verifyAlgorithm(job.algorithm(), algo)) {
        *code = 6;
        return false;
    }

    const int finished = stratum::finishJob(params, m_pool, job);
    if (finished != 0) {
        *code = finished;
        return false;
    }

    // Duplicates count within one connection: a pool may hand the job of the
    // last connection to the next login.
    m_job.setClientId(m_rpcId);
    // The flag limits duplicate checks to jobs received on this connection.
    if (m_jobOnConnection && m_job.isEqual(job)) {
        if (m_jobs > 0 && !isQuiet()) {
            Logger::print(LogLevel::WARNING, "%s \x1b[0;33mduplicate job received, reconnect\x1b[0m", tag());
        }
        // A duplicate closes the connection only after a job has been counted since login.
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
    // The listener may veto a valid algorithm through ok.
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
    // Answers that handleResponse takes stop here.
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

        // Any error on the login, or an error whose raw "message" counts as critical, closes the
        // connection.
        if (id == kLoginRequestId || stratum::isCriticalError(JsonFields::getString(error, "message"))) {
            close();
        }

        return;
    }

    // An answer with neither an error object nor a result object is ignored.
    if (!result.IsObject()) {
        return;
    }

    if (id != kLoginRequestId) {
        // A result object for any other id counts as an accepted share.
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

        // The login's job reaches the listener after onLoginSuccess, and only if it is valid.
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
    std::string address;
    const char *problem = stratum::readReconnect(params, &address);
    if (problem) {
        // This is logged even when the client is quiet.
        Logger::print(LogLevel::ERR, "%s \x1b[0;31minvalid client.reconnect notification: %s\x1b[0m", tag(), problem);
        return;
    }

    Logger::print(LogLevel::WARNING, "%s \x1b[0;33mclient.reconnect to %s\x1b[0m", tag(), printablePoolText(address.c_str()).c_str());

    // Only the address moves: the entry keeps its TLS setting, its pin and
    // everything else, so a redirect can never turn TLS off.
    const bool tls = m_pool.isTLS();
    rapidjson::Document doc(rapidjson::kObjectType);
    // The new entry is built from a JSON copy of the current one, with only the URL and TLS
    // replaced.
    rapidjson::Value obj = m_pool.toJSON(doc);
    obj.RemoveMember("url");
    obj.AddMember("url", rapidjson::Value(address.c_str(), doc.GetAllocator()), doc.GetAllocator());
    obj.RemoveMember("tls");
    obj.AddMember("tls", tls, doc.GetAllocator());

    PoolEntry moved(obj);
    // If the new entry is invalid, m_pool stays as it was, but the connection still closes below.
    if (moved.isValid()) {
        moved.setAlgo(m_pool.algorithm());
        moved.setProxy(m_pool.proxy());
        m_pool = moved;
    }

    close();
}


void StratumClient::armKeepAlive(uint64_t now)
{
    if (hasExtension(EXT_KEEPALIVE) || m_pool.keepAlive() > 0) {
        // The interval is the entry's keepalive in seconds, else 60 s; a keepalive of 30 gives now
        // + 30000.
        m_keepAlive = now + (m_pool.keepAlive() > 0 ? static_cast<uint64_t>(m_pool.keepAlive()) * 1000 : 60000);
    }
}


void StratumClient::sendKeepAlive(uint64_t now)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    stratum::buildKeepAlive(doc, sequence(), m_rpcId);

    // A keepalive asks for a sign of life, not for its own answer: a pool
    // that ignores it but sends anything at all keeps the connection.
    if (send(doc) >= 0) {
        // The probe starts only when the keepalive was sent, so the response deadline then waits
        // for any line.
        m_probe = now;
        updateExpire();
    }
}


void StratumClient::matchTextId(rapidjson::Document &doc) const
{
    const auto id = doc.FindMember("id");
    // Only method-less lines with a text id are converted; requests from the pool keep their ids.
    if (id == doc.MemberEnd() || !id->value.IsString() || JsonFields::getString(doc, "method")) {
        return;
    }

    int64_t number = 0;
    if (stratum::requestNumber(id->value, &number) && m_pending.count(number) > 0) {
        id->value.SetInt64(number);
    }
}

} // namespace corvex
