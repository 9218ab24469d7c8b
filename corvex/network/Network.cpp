/*
 * Connects the pool strategies to the mining core and the share queue. The constructor registers
 * this object as the JobResults listener and as a controller and API listener. It then builds the
 * stats, the main strategy and, when a donate level is set, a donation strategy. Strategy
 * callbacks route jobs to the core and shares to the strategy that owns them, and print connection
 * and share events. A timer drives the strategies' ticks, and a configuration change with a
 * different active pool list replaces the main strategy.
 */
#include "corvex/network/Network.h"
#include "corvex/network/PoolText.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "corvex/network/DonationStrategy.h"
#include "corvex/network/IMiningCore.h"
#include "corvex/network/INetworkController.h"
#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolStrategy.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/JobResults.h"
#include "corvex/network/NetworkStats.h"
#include "corvex/network/NotifyStratumClient.h"
#include "corvex/network/PoolList.h"
#include "corvex/network/PoolStrategies.h"
#include "corvex/network/ShareSubmission.h"
#include "corvex/network/StratumClient.h"
#include "corvex/network/SwitchingStratumClient.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"
#include "corvex/runtime/UvTimer.h"

namespace corvex {

namespace {

// Set by the benchmark; while it returns nonzero, new jobs are not logged.
Network::BenchmarkSizeFunction benchmarkSize = nullptr;
// Makes the client and strategy factories register once per process, when the first Network is
// built.
bool factoriesRegistered                     = false;


const char *backendTag(uint32_t backend)
{
    if (backend == 2) {
        return LogTag::nvidia();
    }

    return backend == 1 ? LogTag::opencl() : LogTag::cpu();
}


// Returns empty text instead of null, for printf-style %s arguments.
const char *text(const char *value)
{
    return value ? value : "";
}


const char *text(const String &value)
{
    return value.isNull() ? "" : value.data();
}


// Writes " (ZMQ:port)" when the pool has a ZMQ port, such as " (ZMQ:28332)" for port 28332, and an
// empty string otherwise; callers pass a 32-byte buffer.
void zmqFragment(const PoolEntry &pool, char *buf, size_t size)
{
    if (pool.zmqPort() >= 0) {
        snprintf(buf, size, " (ZMQ:%d)", pool.zmqPort());
    }
    else {
        buf[0] = '\0';
    }
}

} // namespace


Network::Network(INetworkController *controller) :
    m_controller(controller)
{
    if (!factoriesRegistered) {
        registerFactories();
    }

    // Setting the listener stops any earlier share queue and starts a new one bound to this
    // object.
    JobResults::setListener(this, controller->isHwAES());

    controller->addListener(this);
    controller->addApiListener(this);

    m_stats    = new NetworkStats(this);
    m_strategy = controller->pools().createStrategy(m_stats);

    if (controller->pools().donateLevel() > 0) {
        // The lambda returns the current m_strategy rather than a copy, so the donation strategy
        // follows a replacement made by onConfigChanged.
        m_donation = new DonationStrategy(controller, this, [this] { return m_strategy; });
    }

    m_timer = new UvTimer(this, 1000, 1000);
}


Network::~Network()
{
    // The share queue is stopped first, so no share reaches this object while it is torn down. The
    // timer goes next, so no tick reaches a deleted strategy, and the stats, which the strategies
    // were built with, go last.
    JobResults::stop();

    delete m_timer;
    delete m_donation;
    delete m_strategy;
    delete m_stats;
}


void Network::registerFactories()
{
    factoriesRegistered = true;
    StratumClient::registerFactory();
    NotifyStratumClient::registerFactory();
    SwitchingStratumClient::registerFactory();
    registerPoolStrategies();
}


void Network::setBenchmarkSizeFunction(BenchmarkSizeFunction fn)
{
    benchmarkSize = fn;
}


void Network::connect()
{
    if (m_strategy) {
        m_strategy->connect();
    }
}


void Network::execCommand(char key)
{
    switch (key) {
    case 'c':
    case 'C':
        m_stats->printConnection();
        break;

    case 's':
    case 'S':
        m_stats->printResults();
        break;

    default:
        break;
    }
}


void Network::onJobResult(const JobResult &result)
{
    // Results with index 1 belong to the donation strategy; when there is none, they fall through
    // to the main strategy.
    if (result.index == 1 && m_donation) {
        m_donation->submit(result);
        return;
    }

    if (m_strategy) {
        m_strategy->submit(result);
    }
}


void Network::onTimeout(UvTimer *)
{
    const auto now = static_cast<uint64_t>(SteadyClock::milliseconds());

    if (m_strategy) {
        m_strategy->tick(now);
    }

    if (m_donation) {
        m_donation->tick(now);
    }

    m_controller->tickApi();
}


void Network::onActive(IPoolStrategy *strategy, IPoolClient *client)
{
    // Donation switching is announced without pool details, and benchmark pools are not logged at
    // all.
    if (m_donation && strategy == m_donation) {
        Logger::print(LogLevel::NOTICE, "%s \x1b[1;37mdev donate started\x1b[0m", LogTag::net());
        return;
    }

    const PoolEntry &pool = client->pool();
    if (pool.mode() == MODE_BENCHMARK) {
        return;
    }

    char zmq[32];
    zmqFragment(pool, zmq, sizeof(zmq));

    Logger::print(LogLevel::INFO, "%s \x1b[1;37muse %s \x1b[0m\x1b[1;36m%s:%d%s \x1b[0m\x1b[1;32m%s\x1b[0m \x1b[0;37m%s\x1b[0m",
                  LogTag::net(), text(client->mode()), text(pool.host()), static_cast<int>(pool.port()), zmq,
                  text(client->tlsVersion()), text(client->ip()));

    // A fingerprint is printed only when the client returns one.
    const char *fingerprint = client->tlsFingerprint();
    if (fingerprint) {
        Logger::print(LogLevel::INFO, "%s \x1b[0;37mfingerprint (SHA-256): \"%s\"\x1b[0m", LogTag::net(), fingerprint);
    }
}


void Network::onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig)
{
    if (!config || !previousConfig) {
        return;
    }

    const PoolList &pools = m_controller->poolsOf(config);
    // An unchanged pool list, or one with no active pool, keeps the current strategy.
    if (pools.isEqual(m_controller->poolsOf(previousConfig)) || pools.active() == 0) {
        return;
    }

    if (m_strategy) {
        // The old strategy is stopped before it is deleted. The new one reuses the same stats
        // object before it connects.
        m_strategy->stop();
    }

    pools.print();

    delete m_strategy;
    m_strategy = pools.createStrategy(m_stats);

    connect();
}


void Network::onJob(IPoolStrategy *strategy, IPoolClient *client, const Job &job, const rapidjson::Value &)
{
    // While donation is active, jobs from the main strategy are ignored; a job from the donation
    // strategy is marked as a donate job.
    if (m_donation && m_donation->isActive() && strategy != m_donation) {
        return;
    }

    setJob(client, job, m_donation && strategy == m_donation);
}


void Network::onLogin(IPoolStrategy *, IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params)
{
    addAlgorithms(m_controller, client->pool().algorithm(), doc, params);
}


void Network::onPause(IPoolStrategy *strategy)
{
    if (m_donation && strategy == m_donation) {
        Logger::print(LogLevel::NOTICE, "%s \x1b[1;37mdev donate finished\x1b[0m", LogTag::net());
        // When donation ends, the main strategy resumes. Otherwise mining pauses only if the main
        // strategy has no active pool.
        if (m_strategy) {
            m_strategy->resume();
        }
        return;
    }

    if (m_strategy && m_strategy->isActive()) {
        return;
    }

    Logger::print(LogLevel::ERR, "%s \x1b[0;31mno active pools, stop mining\x1b[0m", LogTag::net());

    if (IMiningCore *core = m_controller->miningCore()) {
        core->pause();
    }
}


void Network::onResultAccepted(IPoolStrategy *, IPoolClient *, const ShareSubmission &result, const char *error)
{
    uint64_t diff      = result.diff;
    // scaleDiff shrinks diff in place and returns the unit suffix printed after it. A null error
    // means accepted; rejection text from the pool passes through printablePoolText before it is
    // printed.
    const char *suffix = NetworkStats::scaleDiff(&diff);
    const char *tag    = backendTag(result.backend);

    const auto accepted = static_cast<long long>(m_stats->accepted());
    const auto rejected = static_cast<long long>(m_stats->rejected());

    if (!error) {
        Logger::print(LogLevel::INFO,
                      "%s \x1b[1;32maccepted\x1b[0m (%lld/%lld) diff \x1b[1;37m%llu%s\x1b[0m \x1b[0;37m(%llu ms)\x1b[0m",
                      tag, accepted, rejected, static_cast<unsigned long long>(diff), suffix,
                      static_cast<unsigned long long>(result.elapsed));
        return;
    }

    Logger::print(LogLevel::INFO,
                  "%s \x1b[1;31mrejected\x1b[0m (%lld/%lld) diff \x1b[1;37m%llu%s\x1b[0m \x1b[0;31m\"%s\"\x1b[0m "
                  "\x1b[0;37m(%llu ms)\x1b[0m",
                  tag, accepted, rejected, static_cast<unsigned long long>(diff), suffix,
                  printablePoolText(error).c_str(), static_cast<unsigned long long>(result.elapsed));
}


void Network::onVerifyAlgorithm(IPoolStrategy *, const IPoolClient *, const Algorithm &algorithm, bool *ok)
{
    IMiningCore *core = m_controller->miningCore();
    // Only clears ok, for an algorithm the core has disabled; without a core, the caller's value
    // stands.
    if (core && !core->isEnabled(algorithm)) {
        *ok = false;
    }
}


void Network::onRequest(ApiCall &call)
{
    // Answers only summary calls, adding the results, the current algorithm name (or null when it
    // is invalid) and the connection.
    if (call.type() != ApiCall::TYPE_SUMMARY) {
        return;
    }

    call.accept();

    rapidjson::Document &doc = call.reply();
    rapidjson::Value &reply  = call.replyValue();
    auto &allocator          = doc.GetAllocator();

    reply.AddMember("results", m_stats->getResults(doc, call.version()), allocator);

    const Algorithm &algorithm = m_stats->algorithm();
    reply.AddMember("algo", algorithm.isValid() ? rapidjson::Value(rapidjson::StringRef(algorithm.name()))
                                                : rapidjson::Value(rapidjson::kNullType),
                    allocator);
    reply.AddMember("connection", m_stats->getConnection(doc, call.version()), allocator);
}


void Network::addAlgorithms(const INetworkController *controller, const Algorithm &preferred,
                            rapidjson::Document &doc, rapidjson::Value &params)
{
    IMiningCore *core = controller->miningCore();
    std::vector<Algorithm> algorithms;
    if (core) {
        algorithms = core->algorithms();
    }

    // Moves the pool's preferred algorithm to the front by swapping it with the first entry: [A,
    // B, C] with C preferred becomes [C, B, A]. Without a core, the list sent is empty.
    if (preferred.isValid() && preferred.family() != 0) {
        auto it = std::find_if(algorithms.begin(), algorithms.end(),
                               [&](const Algorithm &a) { return a.id() == preferred.id(); });
        if (it != algorithms.end() && it != algorithms.begin()) {
            std::iter_swap(algorithms.begin(), it);
        }
    }

    auto &allocator = doc.GetAllocator();
    rapidjson::Value algo(rapidjson::kArrayType);
    for (const auto &a : algorithms) {
        algo.PushBack(rapidjson::StringRef(a.name()), allocator);
    }

    params.AddMember("algo", algo, allocator);
}


void Network::setJob(IPoolClient *client, const Job &job, bool donate)
{
    // Jobs are logged unless a benchmark size function reports a nonzero size.
    if (!benchmarkSize || benchmarkSize() == 0) {
        const PoolEntry &pool = client->pool();

        char zmq[32];
        zmqFragment(pool, zmq, sizeof(zmq));

        char height[64] = {};
        if (job.height()) {
            snprintf(height, sizeof(height), " height \x1b[1;37m%llu\x1b[0m", static_cast<unsigned long long>(job.height()));
        }

        char tx[32] = {};
        if (job.transactionCount()) {
            snprintf(tx, sizeof(tx), " (%u tx)", job.transactionCount());
        }

        uint64_t diff      = job.diff();
        const char *suffix = NetworkStats::scaleDiff(&diff);

        Logger::print(LogLevel::INFO,
                      "%s \x1b[1;35mnew job\x1b[0m from \x1b[1;37m%s:%d%s\x1b[0m diff \x1b[1;37m%llu%s\x1b[0m algo "
                      "\x1b[1;37m%s\x1b[0m%s%s",
                      LogTag::net(), text(pool.host()), static_cast<int>(pool.port()), zmq,
                      static_cast<unsigned long long>(diff), suffix, job.algorithm().isValid() ? job.algorithm().name() : "",
                      height, tx);
    }

    // The donation strategy is told about each job from the main strategy, but not about its own
    // jobs.
    if (!donate && m_donation) {
        m_donation->update(client, job);
    }

    // The core receives every job passed here, together with the donate flag.
    if (IMiningCore *core = m_controller->miningCore()) {
        core->setJob(job, donate);
    }
}


} // namespace corvex
