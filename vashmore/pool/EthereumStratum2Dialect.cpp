// Dialect 3: EthereumStratum/2.0.0. "mining.hello" opens, "mining.subscribe"
// returns the session id, the login returns the worker id. "mining.set"
// carries epoch, target, algorithm, extra nonce and the keep-alive timeout;
// work comes as job, block and header; "mining.noop" keeps an idle line open.
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/StratumDialect.h"
#include "vashmore/pool/StratumProtocol.h"

#include <stdexcept>

using namespace dev;
using namespace dev::eth;

namespace
{
// Converts hex text to a 256-bit hash and throws on malformed input, so a bad header or target in
// a message ends that message's handling with an exception.
h256 hashFromHex(const std::string& text)
{
    return h256(fromHex(text, WhenError::Throw));
}

// A member read as text; numbers become their decimal text.
std::string memberText(const Json::Value& obj, const char* name)
{
    // A member that is absent or null yields an empty string, which every caller treats as "leave
    // the session value unchanged" (or, for the algorithm, "use the default").
    const Json::Value& v = obj[name];
    if (v.isNull())
        return std::string();
    return v.asString();
}

// Stateless rules for EthereumStratum/2.0.0. All per-connection state lives in the Session owned
// by StratumProtocol, so one shared instance serves every connection.
class EthereumStratum2Rules : public StratumDialectRules
{
public:
    Json::Value firstRequest(const URI& conn) const override
    {
        Json::Value req;
        req["id"] = 1;
        req["method"] = "mining.hello";
        req["params"] = Json::Value(Json::objectValue);
        req["params"]["agent"] = StratumProtocol::agent();
        req["params"]["host"] = conn.Host();
        // The port goes out as compact hex text. For example, 4444 becomes the digits 115c.
        req["params"]["port"] = toCompactHex(conn.Port());
        req["params"]["proto"] = "EthereumStratum/2.0.0";
        return req;
    }

    void firstAnswer(StratumProtocol& p, const Json::Value& result, bool, bool confirmed) const override
    {
        // The hello answer counts only if proto matches exactly and all five members are present.
        // A null result has no proto string, so it always fails here.
        if ((result.isObject() || result.isNull()) && result["proto"].isString() &&
            result["proto"].asString() == "EthereumStratum/2.0.0" && result.isMember("encoding") &&
            result.isMember("resume") && result.isMember("timeout") && result.isMember("maxerrors") &&
            result.isMember("node"))
        {
            p.conn().SetStratumMode(EthereumStratum2, true);
            NoteLog() << "Stratum mode : EthereumStratum/2.0.0";
            // The session must exist before the subscribe goes out, because secondAnswer writes
            // the session id into it.
            p.startSession();
            Json::Value req;
            req["id"] = 2;
            req["method"] = "mining.subscribe";
            // The awaited answer is registered before sending, so the reply cannot arrive
            // unannounced.
            p.expectAnswer();
            p.send(req);
        }
        else
        {
            // A confirmed refusal marks the pool unrecoverable, and PoolManager::rotateConnect
            // then erases it from the list. Otherwise the plain disconnect lets another dialect be
            // tried on the same pool.
            if (confirmed)
            {
                p.conn().MarkUnrecoverable();
                NoteLog() << "Negotiation of EthereumStratum/2.0.0 failed. Change your connection parameters";
            }
            else
                NoteLog() << "Negotiation of EthereumStratum/2.0.0 failed. Trying another ...";
            p.disconnect();
        }
    }

    const char* refusedLine() const override
    {
        return "Negotiation of EthereumStratum/2.0.0 failed. Trying another ...";
    }

    // Handles the answer to the subscribe (id 2). A non-empty string becomes the session id, and
    // only then is the login sent. Anything else ends the pool for good.
    void secondAnswer(StratumProtocol& p, const Json::Value& result) const override
    {
        p.answerArrived();
        if (result.isString() && !result.asString().empty() && p.session())
        {
            p.session()->sessionId = result.asString();
            p.session()->subscribed = true;
            p.setAuthPending();
            p.sendLogin(false);
        }
        else
        {
            WarnLog() << "Got invalid or missing session id. Disconnecting ... ";
            p.conn().MarkUnrecoverable();
            p.disconnect();
        }
    }

    // Login succeeds only without an error and with a non-empty worker id string.
    bool authorized(const Json::Value& result, bool errorPresent) const override
    {
        return !errorPresent && result.isString() && !result.asString().empty();
    }

    // The worker id stored here is sent back in every submit and hashrate report.
    void authorizedAs(StratumProtocol& p, const Json::Value& result) const override
    {
        if (p.session())
            p.session()->workerId = result.asString();
    }

    // Returns true for any method this dialect owns, even when the message is discarded. False
    // hands the method to the caller.
    bool notification(StratumProtocol& p, const Json::Value& response, const std::string& method) const override
    {
        Session* session = p.session();
        if (method == "mining.notify")
        {
            // Target, epoch, algorithm and extra nonce come only from mining.set, so a job
            // received before any set would have no boundary.
            if (!session || !session->miningSetReceived)
            {
                WarnLog() << "Got mining.notify before mining.set message. Discarding ...";
                return true;
            }
            const Json::Value& params = response["params"];
            if (!params.isArray() || params.size() != 4)
            {
                WarnLog() << "Got invalid mining.notify message. Discarding ...";
                return true;
            }
            WorkPackage& work = p.currentWork();
            work.job = params[0].asString();
            // Block number as hex text. For example, "7a120" gives 500000. Non-hex text makes
            // stoul throw.
            work.block = static_cast<int>(std::stoul(params[1].asString(), nullptr, 16));
            // Short headers are left-padded to 64 hex digits. For example, "abc" becomes 61 zeros
            // followed by "abc".
            work.header = hashFromHex("0x" + padLeft(params[2].asString(), 64, '0'));
            work.boundary = session->nextBoundary;
            work.epoch = session->epoch;
            work.algo = session->algo;
            work.startNonce = session->extraNonce;
            work.exSizeBytes = static_cast<uint16_t>(session->extraNonceSize);
            p.workArrived();
            return true;
        }
        if (method == "mining.set")
        {
            if (!session)
                return true;
            const Json::Value& params = response["params"];
            // Each member of mining.set is optional. A missing member keeps the earlier value,
            // except the algorithm.
            if (!params.isObject() || params.empty())
            {
                WarnLog() << "Got invalid mining.set message. Discarding ...";
                return true;
            }
            session->miningSetReceived = true;
            std::string text = memberText(params, "timeout");
            if (!text.empty())
                session->timeout = static_cast<int>(std::stoul(text, nullptr, 16));
            text = memberText(params, "epoch");
            if (!text.empty())
                session->epoch = static_cast<int>(std::stoul(text, nullptr, 16));
            text = memberText(params, "target");
            if (!text.empty())
                session->nextBoundary = hashFromHex("0x" + padLeft(text, 64, '0'));
            text = memberText(params, "algo");
            // The algorithm falls back to "ethash" on every set that omits it.
            session->algo = text.empty() ? "ethash" : text;
            text = memberText(params, "extranonce");
            if (!text.empty())
                p.processExtranonce(text);
            return true;
        }
        if (method == "mining.bye")
        {
            // This is an ordinary disconnect with no unrecoverable mark, so the manager reconnects
            // or rotates as after any drop.
            NoteLog() << p.conn().Host() << " requested connection close. Disconnecting ...";
            p.disconnect();
            return true;
        }
        return false;
    }

    bool solutionAccepted(const Json::Value& response, bool errorPresent, bool& stale) const override
    {
        // Without an error the share counts as accepted and not stale.
        stale = false;
        if (!errorPresent)
            return true;
        const Json::Value& error = response["error"];
        if (!error.isObject())
            throw std::runtime_error("Invalid error member in answer to a solution");
        std::string code = error["code"].isNull() ? std::string() : error["code"].asString();
        // An error code whose text starts with '2' counts as accepted but stale. For example, code
        // 201 gives accepted and stale, while 400 or a missing code gives rejected.
        const bool accepted = !code.empty() && code[0] == '2';
        stale = accepted;
        return accepted;
    }

    // Params are job, cut nonce and worker id. The session pointer is read without a check, so
    // callers must pass a live session.
    void fillSubmit(Json::Value& req, const URI&, const Session* session, const Solution& solution,
        const std::string&, const std::string& cutNonce) const override
    {
        req["params"].append(solution.work.job);
        req["params"].append(cutNonce);
        req["params"].append(session->workerId);
    }

    void fillHashrate(Json::Value& req, const URI&, const Session* session, uint64_t rate,
        const std::string&) const override
    {
        // The method is overwritten to mining.hashrate, and the id argument is ignored. Without a
        // session the worker id is sent empty.
        req["method"] = "mining.hashrate";
        req["params"].append(toCompactHex(rate));
        req["params"].append(session ? session->workerId : std::string());
    }

    void tick(StratumProtocol& p, std::chrono::steady_clock::time_point now) const override
    {
        const Session* session = p.session();
        if (!session)
            return;
        auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - session->lastTxTime).count();
        // With the default timeout of 30, a noop goes out after more than 25 idle seconds. Sending
        // it calls written(), which resets the idle time.
        if (idle > session->timeout - 5)
        {
            Json::Value req;
            req["id"] = 7;
            req["method"] = "mining.noop";
            p.send(req);
        }
    }

    void written(StratumProtocol& p, std::chrono::steady_clock::time_point now) const override
    {
        // Stamps the last write time that tick() measures idleness from.
        if (p.session())
            p.session()->lastTxTime = now;
    }
};
}  // namespace

const StratumDialectRules& dev::eth::ethereumStratum2Dialect()
{
    // Function-local static, initialised once in a thread-safe way and shared by all clients.
    static const EthereumStratum2Rules rules;
    return rules;
}
