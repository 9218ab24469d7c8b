// Dialect 0: plain stratum. "mining.subscribe" opens, a login with
// "jsonrpc": "2.0" follows; work comes as header, seed and target.
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/StratumDialect.h"
#include "vashmore/pool/StratumProtocol.h"

using namespace dev;
using namespace dev::eth;

namespace
{
// Rules for plain stratum. There is no separate hello step: the subscribe itself confirms the
// dialect.
class PlainStratumRules : public StratumDialectRules
{
public:
    Json::Value firstRequest(const URI&) const override
    {
        Json::Value req;
        req["id"] = 1;
        req["method"] = "mining.subscribe";
        req["params"] = Json::Value(Json::arrayValue);
        req["jsonrpc"] = "2.0";
        return req;
    }

    // Any answer without an error confirms the dialect. Subscription is then marked at once and
    // the login follows with sendLogin(true). Any error marks the pool unrecoverable, whether or
    // not the refusal was confirmed.
    void firstAnswer(StratumProtocol& p, const Json::Value&, bool errorPresent, bool) const override
    {
        if (!errorPresent)
        {
            p.conn().SetStratumMode(PlainStratum, true);
            NoteLog() << "Stratum mode : Stratum";
            p.startSession();
            p.session()->subscribed = true;
            p.setAuthPending();
            p.sendLogin(true);
        }
        else
        {
            p.conn().MarkUnrecoverable();
            NoteLog() << "Negotiation of Stratum failed.";
            p.disconnect();
        }
    }

    const char* refusedLine() const override { return "Negotiation of Stratum failed."; }

    bool notification(StratumProtocol& p, const Json::Value& response, const std::string& method) const override
    {
        if (method != "mining.notify")
            return false;
        // Jobs are dropped until subscribed and while earlier work is still pending, but they are
        // still reported as handled.
        if (!p.isSubscribed() || p.newWorkPending())
            return true;
        const Json::Value& params = response["params"];
        if (!params.isArray() || params.empty())
            return true;
        p.currentWork().job = params[0].asString();
        // params[0] is the job, and header, seed and target are read starting at index 1.
        p.workFromHeaderSeedTarget(params, 1, false);
        return true;
    }

    // Params are user, job, 0x-prefixed nonce, header and mix hash. The worker member is added
    // only when a worker name is set.
    void fillSubmit(Json::Value& req, const URI& conn, const Session*, const Solution& solution,
        const std::string& nonce, const std::string&) const override
    {
        req["jsonrpc"] = "2.0";
        req["params"].append(conn.User());
        req["params"].append(solution.work.job);
        req["params"].append("0x" + nonce);
        req["params"].append(solution.work.header.hex(HexPrefix::Add));
        req["params"].append(solution.mixHash.hex(HexPrefix::Add));
        if (!conn.Workername().empty())
            req["worker"] = conn.Workername();
    }
};
}  // namespace

const StratumDialectRules& dev::eth::plainStratumDialect()
{
    static const PlainStratumRules rules;
    return rules;
}
