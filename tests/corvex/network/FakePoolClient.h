/*
 * Test doubles for the pool-strategy tests. FakePoolClient stands in for each client a strategy
 * makes. It counts connects, disconnects, submits and ticks, and keeps the retry settings it is
 * given in public fields. Its fail, login, receive and answer call the listener the strategy
 * passed at construction, standing in for a live connection. StrategyRecorder is the strategy's
 * own listener and keeps whatever reaches it, so a test drives a client and reads the outcome
 * there. makeJob builds the jobs handed to receive.
 */
#pragma once

#include <string>
#include <vector>

#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/IPoolStrategyListener.h"
#include "corvex/network/Job.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/runtime/String.h"

namespace corvex {
namespace test {

// A pool client without a connection: records what its strategy asks of it,
// and the test makes it report closes, logins and jobs to the strategy.
class FakePoolClient : public IPoolClient
{
public:
    FakePoolClient(int id, IPoolClientListener *listener) : m_id(id), m_listener(listener) {}

    // Installs a factory for stratum entries that makes fake clients (kept in created()).
    static void install();
    // Static list of live fake clients in creation order; install clears it and deleteLater
    // removes from it.
    static std::vector<FakePoolClient *> &created();

    // Events reported to the owning strategy.
    void fail(int failures)             { m_listener->onClose(this, failures); }
    void login()                        { m_listener->onLoginSuccess(this); }
    void receive(const Job &job);
    void answer(int64_t id, const char *error, uint64_t elapsed = 10);

    // Each disconnect is counted and reported as done.
    bool disconnect() override          { ++disconnects; return true; }
    bool hasExtension(int) const override { return false; }
    bool isEnabled() const override     { return true; }
    bool isTLS() const override         { return false; }
    const char *mode() const override   { return "pool"; }
    const char *tag() const override    { return ""; }
    const char *tlsFingerprint() const override { return nullptr; }
    const char *tlsVersion() const override     { return nullptr; }
    const Job &job() const override     { return m_job; }
    const PoolEntry &pool() const override { return m_pool; }
    const String &ip() const override   { return m_ip; }
    int id() const override             { return m_id; }
    int64_t send(const rapidjson::Document &, Callback) override { return -1; }
    int64_t send(const rapidjson::Document &) override { return -1; }
    // The sequence is fixed at 0.
    int64_t sequence() const override   { return 0; }
    int64_t submit(const JobResult &result) override;
    void connect() override             { ++connects; }
    // Connecting to an entry also stores it, so pool() shows where the strategy last pointed the
    // client.
    void connect(const PoolEntry &pool) override { m_pool = pool; ++connects; }
    void deleteLater() override;
    void setAlgo(const Algorithm &) override {}
    void setEnabled(bool) override      {}
    void setPool(const PoolEntry &pool) override { m_pool = pool; }
    void setProxy(const SocksProxyUrl &) override {}
    void setQuiet(bool value) override  { quiet = value; }
    void setRetries(int value) override { retries = value; }
    void setRetryPause(uint64_t ms) override { retryPause = ms; }
    void tick(uint64_t) override        { ++ticks; }

    int connects = 0;
    int disconnects = 0;
    int submits = 0;
    int ticks = 0;
    int retries = 0;
    uint64_t retryPause = 0;
    bool quiet = false;

private:
    int m_id;
    // Not owned; every event goes through it, so it must outlive the client.
    IPoolClientListener *m_listener;
    Job m_job;
    PoolEntry m_pool;
    // Fixed address that ip() returns.
    String m_ip = "127.0.0.9";
};


// Records what a strategy reports to its listener.
class StrategyRecorder : public IPoolStrategyListener
{
public:
    void onActive(IPoolStrategy *, IPoolClient *client) override { active.push_back(client); }
    void onJob(IPoolStrategy *, IPoolClient *client, const Job &job, const rapidjson::Value &) override
    {
        jobClients.push_back(client);
        jobs.push_back(job);
    }
    void onLogin(IPoolStrategy *, IPoolClient *, rapidjson::Document &, rapidjson::Value &) override { ++logins; }
    void onPause(IPoolStrategy *) override { ++pauses; }
    void onResultAccepted(IPoolStrategy *, IPoolClient *, const ShareSubmission &, const char *error) override
    {
        // An accepted share is stored as an empty string.
        results.push_back(error ? error : "");
    }
    void onVerifyAlgorithm(IPoolStrategy *, const IPoolClient *, const Algorithm &, bool *) override { ++verifies; }

    std::vector<IPoolClient *> active;
    std::vector<IPoolClient *> jobClients;
    std::vector<Job> jobs;
    std::vector<std::string> results;
    int logins = 0;
    int pauses = 0;
    int verifies = 0;
};

// A job with a blob, an id and a difficulty (target from the difficulty).
Job makeJob(const char *id, uint64_t diff, const char *algo = "cn/r", uint64_t height = 0);

} // namespace test
} // namespace corvex
