// Dialect 2: EthereumStratum/1.0.0. "mining.subscribe" with the agent opens;
// the pool's answer may carry the extra nonce; extranonce subscription and
// login follow. Difficulty and extra nonce come as notifications; work as
// job, seed and header.
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/StratumDialect.h"
#include "vashmore/pool/StratumProtocol.h"

using namespace dev;
using namespace dev::eth;

namespace
{
h256 hashFromHex(const std::string& text)
{
    // Throws on malformed hex.
    return h256(fromHex(text, WhenError::Throw));
}

class EthereumStratum1Rules : public StratumDialectRules
{
public:
    Json::Value firstRequest(const URI&) const override
    {
        Json::Value req;
        req["id"] = 1;
        req["method"] = "mining.subscribe";
        req["params"] = Json::Value(Json::arrayValue);
        req["params"].append(StratumProtocol::agent());
        req["params"].append("EthereumStratum/1.0.0");
        return req;
    }

    // Accepts only when result[0] is a three-element array whose third element names
    // EthereumStratum/1.0.0. On acceptance it confirms the mode, starts the session, sends the
    // extranonce subscription as id 2, takes a non-empty extra nonce from result[1], and logs in.
    void firstAnswer(StratumProtocol& p, const Json::Value& result, bool, bool confirmed) const override
    {
        if (result.isArray() && result.size() > 0 && result[0].isArray() && result[0].size() == 3 &&
            result[0][2].isString() && result[0][2].asString() == "EthereumStratum/1.0.0")
        {
            p.conn().SetStratumMode(EthereumStratum1, true);
            NoteLog() << "Stratum mode : EthereumStratum/1.0.0 (NiceHash)";
            p.startSession();
            p.session()->subscribed = true;
            Json::Value req;
            req["id"] = 2;
            req["method"] = "mining.extranonce.subscribe";
            req["params"] = Json::Value(Json::arrayValue);
            p.send(req);
            if (result.size() > 1 && result[1].isString() && !result[1].asString().empty())
            {
                std::string enonce = result[1].asString();
                p.processExtranonce(enonce);
            }
            p.setAuthPending();
            p.sendLogin(false);
        }
        else
        {
            // A refusal of a confirmed dialect makes the URI unrecoverable. Otherwise the
            // disconnect leaves room for a fall-back to a lower dialect.
            if (confirmed)
            {
                p.conn().MarkUnrecoverable();
                NoteLog() << "Negotiation of EthereumStratum/1.0.0 (NiceHash) failed. Change your connection "
                             "parameters";
            }
            else
                NoteLog() << "Negotiation of EthereumStratum/1.0.0 (NiceHash) failed. Trying another ...";
            p.disconnect();
        }
    }

    const char* refusedLine() const override
    {
        return "Negotiation of EthereumStratum/1.0.0 failed. Trying another ...";
    }

    bool notification(StratumProtocol& p, const Json::Value& response, const std::string& method) const override
    {
        if (method == "mining.notify")
        {
            // Jobs are skipped before subscription and while newWorkPending() holds.
            if (!p.isSubscribed() || p.newWorkPending())
                return true;
            const Json::Value& params = response["params"];
            if (!params.isArray() || params.empty())
                return true;
            WorkPackage& work = p.currentWork();
            work.job = params[0].asString();
            std::string seed = params.get(1, "").asString();
            std::string header = params.get(2, "").asString();
            // Without seed or header, work.job is already overwritten but workArrived() is not
            // called.
            if (seed.empty() || header.empty())
                return true;
            const Session& session = *p.session();
            work.seed = hashFromHex(seed);
            work.header = hashFromHex(header);
            // The boundary comes from the last mining.set_difficulty and the start nonce from the
            // session's extra nonce; block -1 marks it unknown.
            work.boundary = session.nextBoundary;
            work.startNonce = session.extraNonce;
            work.exSizeBytes = static_cast<uint16_t>(session.extraNonceSize);
            work.block = -1;
            p.workArrived();
            return true;
        }
        if (method == "mining.set_difficulty")
        {
            if (!p.session())
                return true;
            const Json::Value& params = response["params"];
            if (!params.isArray())
                return true;
            // A missing difficulty defaults to 1, and anything below 0.0001 is raised to it, so 0
            // becomes 0.0001.
            double diff = params.get(Json::ArrayIndex(0), 1).asDouble();
            if (diff < 0.0001)
                diff = 0.0001;
            p.session()->nextBoundary = hashFromHex(getTargetFromDiff(diff, HexPrefix::Add));
            return true;
        }
        if (method == "mining.set_extranonce")
        {
            if (!p.session())
                return true;
            const Json::Value& params = response["params"];
            if (params.isArray() && params.size() > 0 && params[0].isString() && !params[0].asString().empty())
            {
                std::string enonce = params[0].asString();
                p.processExtranonce(enonce);
            }
            return true;
        }
        // False hands any other method back to the caller.
        return false;
    }

    // Params are worker, job and cut nonce, appended in that order; the session and the full nonce
    // are unused.
    void fillSubmit(Json::Value& req, const URI& conn, const Session*, const Solution& solution,
        const std::string&, const std::string& cutNonce) const override
    {
        req["params"].append(conn.UserDotWorker());
        req["params"].append(solution.work.job);
        req["params"].append(cutNonce);
    }
};
}  // namespace

const StratumDialectRules& dev::eth::ethereumStratum1Dialect()
{
    // One shared, immutable instance.
    static const EthereumStratum1Rules rules;
    return rules;
}
