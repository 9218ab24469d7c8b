#pragma once
// Errors: none thrown to the connection. A line or message that breaks the
// protocol is logged ("Stratum got invalid Json message : " and the reason)
// and dropped; processError alone throws (see there).
//
// The stratum protocol of one pool connection, without a socket: lines from
// the pool in, requests and actions out through a StratumLink. The dialect
// that applies is the URI's stratum mode (see StratumDialect.h); the protocol
// keeps what is common to all four: message checks, answers by request id,
// the session, the current work, logins, extra nonces and solution answers.
// Not thread-safe: the connection calls it from one strand.
//
// Lifetime: the protocol borrows three things of its connection for its whole
// life, the link and the connection's own URI and session pointers (not the
// objects they point to: the connection replaces or clears them between
// connections, and the protocol sees the change). The connection must
// outlive the protocol; EthStratumClient is the link and holds the protocol
// as its own member, beside the pointers of its PoolClient base, so the
// protocol is destroyed first.

#include "vashmore/mining/MinerTypes.h"
#include "vashmore/pool/PoolClient.h"
#include "vashmore/pool/StratumDialect.h"
#include "vashmore/pool/URI.h"

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace dev
{
namespace eth
{
// What the protocol asks of its connection.
class StratumLink
{
public:
    virtual ~StratumLink() = default;
    // Queues a message for the pool.
    virtual void send(const Json::Value& message) = 0;
    // Ends the connection once the current handler has returned.
    virtual void requestDisconnect() = 0;
    // An answer is now awaited (the connection times it).
    virtual void expectAnswer() = 0;
    // An awaited answer came: the milliseconds the oldest one took.
    virtual int64_t answerArrived() = 0;
    // The pool confirmed the dialect; a session has begun.
    virtual void sessionStarted() = 0;
    virtual void solutionAccepted(int64_t delayMs, unsigned miner, bool stale) = 0;
    virtual void solutionRejected(int64_t delayMs, unsigned miner, const std::string& reason) = 0;
};

class StratumProtocol
{
public:
    using Clock = std::chrono::steady_clock;

    // conn and session are the connection's own members, read and written
    // through these references: the URI to speak to (its stratum mode is the
    // dialect in use; empty between connections) and the session of the open
    // connection. REQUIRES: link, conn and session outlive the protocol.
    StratumProtocol(StratumLink& link, std::shared_ptr<URI>& conn, std::unique_ptr<Session>& session);

    // A connection has opened: settles the dialect to try and returns the first request.
    Json::Value opened();
    // At the end of a connection: true when the pool is to be tried again in
    // the next lower dialect (the URI is switched to it); after the lowest, a
    // URI whose dialect was never confirmed becomes unrecoverable.
    bool fallBack();

    // One framed line from the pool (surrounding blanks are ignored).
    void receiveLine(const std::string& line);
    // One parsed message from the pool; one that breaks the protocol is
    // logged and dropped, as a bad line is.
    void processResponse(const Json::Value& response);

    // Requests the caller has checked may be sent (authorized; connected).
    void submitSolution(const Solution& solution);
    void submitHashrate(uint64_t rate, const std::string& id);
    // The periodic tick: the keep-alive of dialects that need one.
    void tick(Clock::time_point now);
    // A write to the pool has completed.
    void written(Clock::time_point now);

    // The error member of a pool message as one text. Throws the JSON
    // library's error (a std::exception) when an array element or member
    // value of it is itself an array or an object.
    static std::string processError(const Json::Value& response);

    // New work since clearNewWork, and the work itself.
    bool newWorkPending() const { return m_newWorkPending; }
    void clearNewWork() { m_newWorkPending = false; }
    const WorkPackage& work() const { return m_current; }
    Clock::time_point workTime() const { return m_currentTimestamp; }
    // The login has been sent and not answered.
    bool authPending() const { return m_authPending; }
    void clearAuthPending() { m_authPending = false; }
    // Forgets the ids of submitted solutions (a new connection).
    void resetSubmittedIds() { m_maxSubmittedId = 0; }

    // For the dialects.
    StratumLink& link() { return m_link; }
    URI& conn() { return *m_conn; }
    Session* session() { return m_session.get(); }
    bool isSubscribed() const { return m_session && m_session->subscribed; }
    bool isAuthorized() const { return m_session && m_session->authorized; }
    void send(const Json::Value& message) { m_link.send(message); }
    void expectAnswer() { m_link.expectAnswer(); }
    int64_t answerArrived() { return m_link.answerArrived(); }
    void disconnect() { m_link.requestDisconnect(); }
    void startSession();
    void sendLogin(bool withJsonRpc);
    void setAuthPending() { m_authPending = true; }
    // Takes the pool's extra nonce (hex digits) into the session.
    void processExtranonce(std::string& enonce);
    void processNotification(const Json::Value& response, const std::string& method, unsigned id, bool hasJsonRpc);
    // New work from "header, seed, target" parameters starting at base; with
    // withBlock a fourth, the block number in 0x-hex, may follow.
    void workFromHeaderSeedTarget(const Json::Value& params, unsigned base, bool withBlock);
    // The work package a dialect fills from a notification; workArrived
    // marks it new.
    WorkPackage& currentWork() { return m_current; }
    void workArrived();

    // The name of this program and its version, as pools are told.
    static std::string agent();

private:
    // processResponse's work; throws std::runtime_error for a message that
    // breaks the protocol.
    void readMessage(const Json::Value& response);
    const StratumDialectRules& rules() const;
    void negotiationRefused();
    void processSolutionAnswer(unsigned id, bool errorPresent, const std::string& errorText,
        const Json::Value& response);

    StratumLink& m_link;
    std::shared_ptr<URI>& m_conn;
    std::unique_ptr<Session>& m_session;
    bool m_authPending = false;
    bool m_newWorkPending = false;
    WorkPackage m_current;
    Clock::time_point m_currentTimestamp;
    unsigned m_maxSubmittedId = 0;
};

}  // namespace eth
}  // namespace dev
