// Dialect 1: eth-proxy. "eth_submitLogin" opens and logs in at once; work
// is asked for with "eth_getWork" and comes as the result of an answer or of
// a message without method and id: header, seed, target and a block number.
#include "vashmore/libdevcore/Log.h"
#include "vashmore/pool/StratumDialect.h"
#include "vashmore/pool/StratumProtocol.h"

using namespace dev;
using namespace dev::eth;

namespace
{
// Holds the eth-proxy rules; it is used through the single instance that ethProxyDialect returns.
class EthProxyRules : public StratumDialectRules
{
public:
    Json::Value firstRequest(const URI& conn) const override
    {
        Json::Value req;
        req["id"] = 1;
        req["method"] = "eth_submitLogin";
        req["params"] = Json::Value(Json::arrayValue);
        // The login is the user name with the URI path appended, followed by the password only
        // when one is given; the worker name goes in a separate member.
        req["params"].append(conn.User() + conn.Path());
        if (!conn.Password().empty())
            req["params"].append(conn.Password());
        if (!conn.Workername().empty())
            req["worker"] = conn.Workername();
        return req;
    }

    void firstAnswer(StratumProtocol& p, const Json::Value&, bool errorPresent, bool) const override
    {
        // Any error on the login answer marks the connection unrecoverable and disconnects.
        // Success starts a session that is subscribed and authorized at once, then asks for work
        // with id 5.
        if (!errorPresent)
        {
            p.conn().SetStratumMode(EthProxy, true);
            NoteLog() << "Stratum mode : Eth-Proxy compatible";
            p.startSession();
            p.session()->subscribed = true;
            p.session()->authorized = true;
            Json::Value req;
            req["id"] = 5;
            req["method"] = "eth_getWork";
            req["params"] = Json::Value(Json::arrayValue);
            p.send(req);
        }
        else
        {
            p.conn().MarkUnrecoverable();
            NoteLog() << "Negotiation of Eth-Proxy compatible failed. Change your connection parameters";
            p.disconnect();
        }
    }

    const char* refusedLine() const override
    {
        return "Negotiation of Eth-Proxy compatible failed. Trying another ...";
    }

    void getWorkAnswer(StratumProtocol& p, const Json::Value& response, bool hasJsonRpc) const override
    {
        // Only an array result carries work, and it is handled like a mining.notify.
        if (response["result"].isArray())
            p.processNotification(response, "mining.notify", 5, hasJsonRpc);
    }

    std::string unnamedMethod(const Json::Value& response) const override
    {
        return response["result"].isArray() ? "mining.notify" : std::string();
    }

    bool notification(StratumProtocol& p, const Json::Value& response, const std::string& method) const override
    {
        if (method != "mining.notify")
            return false;
        // Work is dropped before subscription, or while earlier new work is still pending, but the
        // message still counts as handled.
        if (!p.isSubscribed() || p.newWorkPending())
            return true;
        const bool fromResult = response.isMember("result");
        const Json::Value& params = fromResult ? response["result"] : response["params"];
        if (!params.isArray() || params.empty())
            return true;
        p.currentWork().job = params[0].asString();
        // Work in a result starts at index 0, and in a notification's params at index 1; params[0]
        // is the job in both cases, so a result's job is its header.
        p.workFromHeaderSeedTarget(params, fromResult ? 0 : 1, true);
        return true;
    }

    void fillSubmit(Json::Value& req, const URI& conn, const Session*, const Solution& solution,
        const std::string& nonce, const std::string&) const override
    {
        req["method"] = "eth_submitWork";
        // The nonce comes without a prefix, so 0x is added here.
        req["params"].append("0x" + nonce);
        req["params"].append(solution.work.header.hex(HexPrefix::Add));
        req["params"].append(solution.mixHash.hex(HexPrefix::Add));
        if (!conn.Workername().empty())
            req["worker"] = conn.Workername();
    }
};
}  // namespace

const StratumDialectRules& dev::eth::ethProxyDialect()
{
    // A function-local static gives one shared instance, built on first use.
    static const EthProxyRules rules;
    return rules;
}
