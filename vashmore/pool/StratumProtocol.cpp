/*
 * Implements the socket-free stratum protocol. receiveLine trims, optionally echoes and parses one
 * line, and readMessage then routes the message either to processNotification or, by its request
 * id, to the login, subscription, work, hash rate or solution answer. Every dialect-specific step
 * goes to the StratumDialectRules chosen from the URI's current stratum mode. That choice is
 * looked up again on every call, so a mode switched by opened or fallBack applies at once.
 * Requests and answer timing go through the StratumLink, and new work is stored in m_current and
 * flagged for the connection to collect.
 */
#include "vashmore/pool/StratumProtocol.h"

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/libdevcore/Log.h"

#include <stdexcept>

using namespace dev;
using namespace dev::eth;

namespace
{
// A 32-byte hash from hex text: bad digits throw, another length gives zero.
h256 hashFromHex(const std::string& text)
{
    return h256(fromHex(text, WhenError::Throw));
}
}  // namespace

StratumProtocol::StratumProtocol(StratumLink& link, std::shared_ptr<URI>& conn, std::unique_ptr<Session>& session)
  : m_link(link), m_conn(conn), m_session(session)
{
}

std::string StratumProtocol::agent()
{
    return vashmore_get_buildinfo()->projectNameWithVersion;
}

const StratumDialectRules& StratumProtocol::rules() const
{
    return stratumDialect(m_conn->StratumMode());
}

Json::Value StratumProtocol::opened()
{
    // A URI version of 998 or below fixes that mode as confirmed. Otherwise an unconfirmed
    // auto-detect URI starts at EthereumStratum2, the highest, and fallBack steps down from there.
    if (m_conn->Version() <= 998)
        m_conn->SetStratumMode(m_conn->Version(), true);
    else if (!m_conn->StratumModeConfirmed() && m_conn->StratumMode() == AutoDetect)
        m_conn->SetStratumMode(EthereumStratum2, false);
    return rules().firstRequest(*m_conn);
}

bool StratumProtocol::fallBack()
{
    // Only a URI that responded, is not unrecoverable and is still unconfirmed steps down: mode 3
    // to 2 to 1 to 0, returning true each time. At mode 0 it is marked unrecoverable and false is
    // returned.
    if (m_conn && !m_conn->IsUnrecoverable() && !m_conn->StratumModeConfirmed() && m_conn->Responds())
    {
        if (m_conn->StratumMode() != 0)
        {
            m_conn->SetStratumMode(m_conn->StratumMode() - 1, false);
            return true;
        }
        m_conn->MarkUnrecoverable();
    }
    return false;
}

void StratumProtocol::receiveLine(const std::string& text)
{
    const std::string line = trimmed(text);
    if (line.empty())
        return;
    // The lowest bit of the log options turns on echoing of each received line.
    if (g_logOptions.load(std::memory_order_relaxed) & 1)
        NoteLog() << " << " << printable(line);

    Json::Value msg;
    std::string errors;
    if (parseJsonLine(line, msg, errors))
        processResponse(msg);
    else
        WarnLog() << "Stratum got invalid Json message : " << printable(errors);
}

void StratumProtocol::startSession()
{
    // The new Session replaces the old one through the borrowed pointer, so the connection sees
    // it; the work clock restarts before the link is told.
    m_session.reset(new Session);
    m_currentTimestamp = Clock::now();
    m_link.sessionStarted();
}

void StratumProtocol::sendLogin(bool withJsonRpc)
{
    Json::Value req;
    // Id 3 routes the answer to readMessage's login branch. expectAnswer before send starts the
    // timing that answerArrived there ends.
    req["id"] = 3;
    req["method"] = "mining.authorize";
    req["params"] = Json::Value(Json::arrayValue);
    req["params"].append(m_conn->UserDotWorker() + m_conn->Path());
    req["params"].append(m_conn->Password());
    if (withJsonRpc)
        req["jsonrpc"] = "2.0";
    expectAnswer();
    send(req);
}

std::string StratumProtocol::processError(const Json::Value& response)
{
    // Arrays join their elements, and objects their "name:value" pairs, each followed by a space;
    // {"message":"Low difficulty"} gives "message:Low difficulty ".
    if (!response.isMember("error") || response["error"].isNull())
        return "Unknown error";
    const Json::Value& error = response["error"];
    std::string text;
    if (error.isArray())
    {
        for (const auto& element : error)
            text += element.asString() + " ";
    }
    else if (error.isObject())
    {
        for (const auto& name : error.getMemberNames())
            text += name + ":" + error[name].asString() + " ";
    }
    else
        text = error.asString();
    return printable(text);
}

void StratumProtocol::negotiationRefused()
{
    NoteLog() << rules().refusedLine();
    disconnect();
}

void StratumProtocol::processResponse(const Json::Value& response)
{
    try
    {
        readMessage(response);
    }
    catch (const std::exception& e)
    {
        WarnLog() << "Stratum got invalid Json message : " << printable(e.what());
    }
}

void StratumProtocol::readMessage(const Json::Value& response)
{
    const bool hasJsonRpc = response.isMember("jsonrpc");
    const Json::Value& idValue = response["id"];
    // A string id is a protocol break, thrown here and caught by processResponse; a null or absent
    // id reads as 0.
    if (idValue.isString())
        throw std::runtime_error("Invalid id");
    unsigned id = idValue.isNull() ? 0 : idValue.asUInt();
    const Json::Value& errorValue = response["error"];
    // An error member that is null, or an empty array or object, counts as no error.
    const bool errorPresent =
        !errorValue.isNull() && !((errorValue.isArray() || errorValue.isObject()) && errorValue.empty());
    const std::string errorText = errorPresent ? processError(response) : std::string();
    std::string method = response.get("method", "").asString();
    const StratumDialectRules& dialect = rules();

    // A message is a notification when it names a method or has id 0. With neither, the dialect
    // may name the method from the message's shape.
    bool isNotification = !method.empty() || id == 0;
    if (method.empty() && id == 0)
        method = dialect.unnamedMethod(response);

    bool invalid = hasJsonRpc && (!response["jsonrpc"].isString() || response["jsonrpc"].asString() != "2.0");
    // A notification without params and without result cannot be acted on and is treated like a
    // wrong jsonrpc version.
    if (isNotification && response["params"].empty() && response["result"].empty())
        invalid = true;
    if (invalid)
    {
        WarnLog() << "Pool sent an invalid jsonrpc message...";
        WarnLog() << "Do not blame vashmore for this. Ask pool devs to follow JSON-RPC 2.0: https://www.jsonrpc.org/";
        WarnLog() << "Disconnecting...";
        disconnect();
        return;
    }

    if (isNotification)
    {
        processNotification(response, method, id, hasJsonRpc);
        return;
    }

    const bool confirmed = m_conn->StratumModeConfirmed();
    const Json::Value& result = response["result"];

    if (id == 3)
    {
        // The login branch clears the pending flag whatever the answer. A refusal marks the URI
        // unrecoverable before disconnecting, so fallBack will not retry it.
        answerArrived();
        const bool authorized = dialect.authorized(result, errorPresent);
        m_authPending = false;
        if (m_session)
            m_session->authorized = authorized;
        if (authorized)
        {
            dialect.authorizedAs(*this, result);
            NoteLog() << "Authorized worker " << m_conn->UserDotWorker();
        }
        else
        {
            NoteLog() << "Worker \x1b[97m" << m_conn->UserDotWorker() << "\x1b[0m not authorized : " << errorText;
            m_conn->MarkUnrecoverable();
            disconnect();
        }
    }
    else if (id == 2)
    {
        dialect.secondAnswer(*this, result);
    }
    else if (id == 1)
    {
        answerArrived();
        // A refusal of a dialect not yet confirmed ends the connection, so fallBack can try the
        // next lower dialect.
        if (errorPresent && !confirmed)
        {
            negotiationRefused();
            return;
        }
        dialect.firstAnswer(*this, result, errorPresent, confirmed);
    }
    else if (id >= 40 && id <= m_maxSubmittedId)
    {
        // Ids from 40 up to the highest submitted id are solution answers: 40 plus the miner
        // index, as submitSolution numbers them.
        processSolutionAnswer(id, errorPresent, errorText, response);
    }
    else if (id == 999)
    {
        // Only failures of id 999 matter. Before confirmation they refuse the dialect; afterwards
        // they end the connection when the session is not yet subscribed or not yet authorized.
        if (!errorPresent)
            return;
        if (!confirmed)
        {
            negotiationRefused();
            return;
        }
        std::string text = errorText.empty() ? "Unspecified error" : errorText;
        if (!isSubscribed())
        {
            NoteLog() << "Subscription failed : " << text;
            disconnect();
        }
        else if (!isAuthorized())
        {
            NoteLog() << "Worker not authorized : " << text;
            disconnect();
        }
    }
    else if (id == 9)
    {
        // The hash rate report (id 9) is not timed, so only a failure is logged.
        if (errorPresent)
            WarnLog() << "Submit hashRate failed : " << (errorText.empty() ? "Unspecified error" : errorText);
    }
    else if (id == 5)
    {
        dialect.getWorkAnswer(*this, response, hasJsonRpc);
    }
    else
    {
        NoteLog() << "Got response for unknown message id [" << std::to_string(id) << "] Discarding...";
    }
}

void StratumProtocol::processNotification(
    const Json::Value& response, const std::string& method, unsigned id, bool hasJsonRpc)
{
    // Notifications are ignored until the dialect is confirmed. The dialect gets the first chance;
    // client.get_version and unknown methods are answered here.
    if (!m_conn->StratumModeConfirmed())
        return;
    if (rules().notification(*this, response, method))
        return;

    if (method == "client.get_version")
    {
        Json::Value answer;
        answer["id"] = id;
        answer["result"] = agent();
        // The reply copies the pool's style: a jsonrpc 2.0 tag, or a null error member for pools
        // without one.
        if (hasJsonRpc)
            answer["jsonrpc"] = "2.0";
        else
            answer["error"] = Json::nullValue;
        send(answer);
    }
    else
    {
        WarnLog() << "Got unknown method [" << printable(method) << "] from pool. Discarding...";
        Json::Value answer;
        answer["id"] = id;
        answer["error"] = "Method not found";
        if (hasJsonRpc)
            answer["jsonrpc"] = "2.0";
        send(answer);
    }
}

void StratumProtocol::workFromHeaderSeedTarget(const Json::Value& params, unsigned base, bool withBlock)
{
    // Missing parameters read as empty text.
    std::string header = params.get(base, "").asString();
    std::string seed = params.get(base + 1, "").asString();
    std::string target = params.get(base + 2, "").asString();
    int block = -1;
    if (withBlock && params.size() > base + 3)
    {
        std::string text = params[base + 3].asString();
        // A block number is read only from 0x-prefixed text. It is cut to 32 bits and read as
        // signed, so "0x10" gives 16; above 157680000 it throws before m_current is touched.
        // Otherwise the block stays -1.
        if (text.compare(0, 2, "0x") == 0)
        {
            block = static_cast<int32_t>(static_cast<uint32_t>(std::stoull(text, nullptr, 16)));
            if (block > 157680000)
                throw std::runtime_error("Block number " + text + " out of range");
        }
    }
    // Short targets are left-padded to 66 characters: "0xffff" becomes "0x", 60 zeros and "ffff",
    // a 32-byte value.
    if (target.size() < 66)
        target = "0x" + std::string(66 - target.size(), '0') + (target.size() > 2 ? target.substr(2) : "");
    m_current.seed = hashFromHex(seed);
    m_current.header = hashFromHex(header);
    m_current.boundary = hashFromHex(target);
    m_current.block = block;
    workArrived();
}

void StratumProtocol::workArrived()
{
    m_currentTimestamp = Clock::now();
    m_newWorkPending = true;
}

void StratumProtocol::processExtranonce(std::string& enonce)
{
    // The size is the count of hex digits sent. Right-padding to 16 digits puts the extra nonce in
    // the high digits: "abcd" gives size 4 and 0xabcd000000000000.
    m_session->extraNonceSize = static_cast<unsigned>(enonce.size());
    NoteLog() << "Extranonce set to \x1b[97m" << printable(enonce) << "\x1b[0m";
    enonce.resize(16, '0');
    m_session->extraNonce = std::stoull(enonce, nullptr, 16);
}

void StratumProtocol::processSolutionAnswer(
    unsigned id, bool errorPresent, const std::string& errorText, const Json::Value& response)
{
    // The inverse of submitSolution's id of 40 plus the miner index.
    const unsigned miner = id - 40;
    const int64_t delay = answerArrived();
    bool stale = false;
    if (rules().solutionAccepted(response, errorPresent, stale))
        m_link.solutionAccepted(delay, miner, stale);
    else
        m_link.solutionRejected(delay, miner, errorText.empty() ? "Unspecified" : errorText);
}

void StratumProtocol::submitSolution(const Solution& solution)
{
    const unsigned id = 40 + solution.midx;
    // The highest id sent bounds the ids readMessage accepts as solution answers.
    m_maxSubmittedId = std::max(m_maxSubmittedId, id);

    std::string nonce = toHex(solution.nonce, HexPrefix::DontAdd, 16);
    // cutNonce drops the first exSizeBytes characters of the 16 digits: with 4, "abcd0123456789ef"
    // becomes "0123456789ef".
    std::string cutNonce = nonce.substr(std::min<size_t>(solution.work.exSizeBytes, nonce.size()));

    Json::Value req;
    req["id"] = id;
    req["method"] = "mining.submit";
    req["params"] = Json::Value(Json::arrayValue);
    rules().fillSubmit(req, *m_conn, m_session.get(), solution, nonce, cutNonce);
    expectAnswer();
    send(req);
}

void StratumProtocol::submitHashrate(uint64_t rate, const std::string& id)
{
    Json::Value req;
    req["id"] = 9;
    req["params"] = Json::Value(Json::arrayValue);
    rules().fillHashrate(req, *m_conn, m_session.get(), rate, id);
    // Sent without expectAnswer, so its answer does not count in the link's answer timing.
    send(req);
}

void StratumProtocol::tick(Clock::time_point now)
{
    // Between connections the URI pointer is empty, so ticks and writes are ignored.
    if (m_conn)
        rules().tick(*this, now);
}

void StratumProtocol::written(Clock::time_point now)
{
    if (m_conn)
        rules().written(*this, now);
}

// ---- what most dialects share -------------------------------------------------

bool StratumDialectRules::authorized(const Json::Value& result, bool errorPresent) const
{
    // An error refuses. A boolean result decides; any other result, null included, grants.
    return errorPresent ? false : (result.isBool() ? result.asBool() : true);
}

bool StratumDialectRules::solutionAccepted(const Json::Value& response, bool errorPresent, bool& stale) const
{
    stale = false;
    const Json::Value& result = response["result"];
    // Rejected only for an error or an explicit false result; these shared rules never report
    // stale.
    return !errorPresent && !(result.isBool() && !result.asBool());
}

void StratumDialectRules::fillHashrate(
    Json::Value& req, const URI& conn, const Session*, uint64_t rate, const std::string& id) const
{
    // Always tagged jsonrpc 2.0; the worker member is added only when the URI names a worker.
    req["jsonrpc"] = "2.0";
    req["method"] = "eth_submitHashrate";
    req["params"].append(toHex(rate, HexPrefix::Add, 32));
    req["params"].append(id);
    if (!conn.Workername().empty())
        req["worker"] = conn.Workername();
}

const StratumDialectRules& dev::eth::stratumDialect(unsigned mode)
{
    // Modes 0 to 2 map directly; 3, AutoDetect and any other value fall to EthereumStratum2.
    switch (mode)
    {
    case PlainStratum:
        return plainStratumDialect();
    case EthProxy:
        return ethProxyDialect();
    case EthereumStratum1:
        return ethereumStratum1Dialect();
    default:
        return ethereumStratum2Dialect();
    }
}
