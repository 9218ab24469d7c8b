#pragma once
// Errors: a message that breaks the protocol throws std::runtime_error (a bad
// hex number or hash, a block number out of range); the protocol catches it.
//
// The four stratum dialects: what each one sends and how it reads the pool's
// answers and notifications. A dialect holds no state; it acts on the
// StratumProtocol it is given (its session, work and link). One file each:
// PlainStratumDialect.cpp, EthProxyDialect.cpp, EthereumStratum1Dialect.cpp,
// EthereumStratum2Dialect.cpp.

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/mining/MinerTypes.h"
#include "vashmore/pool/URI.h"

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace dev
{
enum StratumDialect : unsigned
{
    PlainStratum = 0,
    EthProxy = 1,
    EthereumStratum1 = 2,
    EthereumStratum2 = 3,
    AutoDetect = 999
};

namespace eth
{
class StratumProtocol;
struct Session;

class StratumDialectRules
{
public:
    virtual ~StratumDialectRules() = default;

    // The request that opens a connection (id 1).
    virtual Json::Value firstRequest(const URI& conn) const = 0;
    // The answer to the first request, when it is no refusal of an unconfirmed dialect.
    virtual void firstAnswer(StratumProtocol& p, const Json::Value& result, bool errorPresent, bool confirmed) const = 0;
    // The line logged when the pool refuses the unconfirmed dialect.
    virtual const char* refusedLine() const = 0;

    // Whether the answer to the login (id 3) grants it; authorizedAs keeps what it returned.
    virtual bool authorized(const Json::Value& result, bool errorPresent) const;
    virtual void authorizedAs(StratumProtocol&, const Json::Value&) const {}
    // The answer to request id 2 and id 5, where the dialect sends one.
    virtual void secondAnswer(StratumProtocol&, const Json::Value&) const {}
    virtual void getWorkAnswer(StratumProtocol&, const Json::Value&, bool) const {}
    // The method of a message with neither method nor id, or "".
    virtual std::string unnamedMethod(const Json::Value&) const { return std::string(); }
    // A notification of a confirmed dialect; false when the dialect has no such method.
    virtual bool notification(StratumProtocol& p, const Json::Value& response, const std::string& method) const = 0;
    // Whether a pool's answer to a solution accepts it (stale: accepted as stale).
    virtual bool solutionAccepted(const Json::Value& response, bool errorPresent, bool& stale) const;

    // Fills a "mining.submit" request (id, method and an empty params array
    // set) for a solution; cutNonce is the nonce without the pool's extra nonce.
    virtual void fillSubmit(Json::Value& req, const URI& conn, const Session* session, const Solution& solution,
        const std::string& nonce, const std::string& cutNonce) const = 0;
    // Fills a hash rate report (id and an empty params array set).
    virtual void fillHashrate(Json::Value& req, const URI& conn, const Session* session, uint64_t rate,
        const std::string& id) const;
    // The periodic tick and a completed write, for a keep-alive.
    virtual void tick(StratumProtocol&, std::chrono::steady_clock::time_point) const {}
    virtual void written(StratumProtocol&, std::chrono::steady_clock::time_point) const {}
};

// The rules of a stratum mode; modes above 2 speak EthereumStratum/2.0.0.
const StratumDialectRules& stratumDialect(unsigned mode);

const StratumDialectRules& plainStratumDialect();
const StratumDialectRules& ethProxyDialect();
const StratumDialectRules& ethereumStratum1Dialect();
const StratumDialectRules& ethereumStratum2Dialect();
}  // namespace eth
}  // namespace dev
