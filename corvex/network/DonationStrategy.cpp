/*
 * Alternates idle and donating periods, driven by one one-shot timer, with both durations based on
 * the pool list's donate level in minutes. On each CONNECT it uses a proxy client built on the
 * user's active pool client when possible; otherwise it uses a FailoverPoolStrategy over two
 * donation pools. Activation comes from the inner strategy or from a proxy login and starts the
 * donate timer. When that timer expires the state moves to WAIT, which pauses the listener. The
 * first tick after kWaitTime returns to IDLE, which stops both connections. Jobs pass on only
 * while isActive; results and algorithm checks always pass on.
 */
#include "corvex/network/DonationStrategy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvex/network/FailoverPoolStrategy.h"
#include "corvex/network/INetworkController.h"
#include "corvex/network/IPoolClient.h"
#include "corvex/network/Job.h"
#include "corvex/network/Network.h"
#include "corvex/network/PoolList.h"
#include "corvex/network/StratumClient.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/Keccak.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/UvTimer.h"

namespace corvex {

namespace {

// The donation pools; the host is reserved so that nothing is reached until
// real donation pools are configured here.
std::string tlsHost     = "donate.corvex.invalid";
uint16_t tlsPort        = 443;
std::string plainHost   = "donate.corvex.invalid";
uint16_t plainPort      = 3333;

// Zero means the duration comes from the donate level.
uint64_t donateTimeOverride = 0;
uint64_t idleTimeOverride   = 0;


// A value in [0, 1].
double random01()
{
    return static_cast<double>(rand()) / RAND_MAX;
}

} // namespace


DonationStrategy::DonationStrategy(INetworkController *controller, IPoolStrategyListener *listener,
                                   UserStrategy userStrategy) :
    m_controller(controller),
    m_listener(listener),
    m_userStrategy(std::move(userStrategy))
{
    const PoolList &list = controller->pools();
    const auto level     = static_cast<uint64_t>(list.donateLevel());

    // Example: level 1 gives 60000 ms of donating and 99 × 60000 = 5940000 ms of idling.
    m_donateTime = donateTimeOverride ? donateTimeOverride : level * 60000;
    m_idleTime   = idleTimeOverride ? idleTimeOverride : (100 - level) * 60000;

    // The first configured pool's user, or the default when the list or that user is empty.
    const String &configured = list.data().empty() ? String() : list.data().front().user();
    const String &user       = configured.isEmpty() ? PoolEntry::kDefaultUser : configured;
    // Only a hash of the user is sent to donation pools: the first 32 bytes of the Keccak output,
    // hex-encoded into m_userId.
    makeUserId(user.isNull() ? "" : user.data(), user.size(), m_userId);

    // The TLS pool is listed first, the plain pool second.
    m_pools.emplace_back(tlsHost.c_str(), tlsPort, m_userId, nullptr, nullptr, 0, true, true, MODE_AUTO);
    m_pools.emplace_back(plainHost.c_str(), plainPort, m_userId, nullptr, nullptr, 0, true, false, MODE_AUTO);

    m_strategy = new FailoverPoolStrategy(m_pools, kRetryPause, kRetries, this, true);
    m_timer    = new UvTimer(this);

    setState(STATE_IDLE);
}


DonationStrategy::~DonationStrategy()
{
    delete m_timer;
    delete m_strategy;
    dropProxy();
}


void DonationStrategy::setPools(const char *tls, uint16_t tlsPortValue, const char *plain, uint16_t plainPortValue)
{
    tlsHost   = tls;
    tlsPort   = tlsPortValue;
    plainHost = plain;
    plainPort = plainPortValue;
}


void DonationStrategy::setTimings(uint64_t donateTime, uint64_t idleTime)
{
    donateTimeOverride = donateTime;
    idleTimeOverride   = idleTime;
}


void DonationStrategy::makeUserId(const char *user, size_t size, char out[65])
{
    uint8_t state[200];
    keccakHash(reinterpret_cast<const uint8_t *>(user), static_cast<int>(size), state, sizeof(state));
    HexCodec::encode(state, 32, out, 65);
}


IPoolClient *DonationStrategy::client() const
{
    // A proxy client, while present, takes precedence over the inner strategy.
    return m_proxy ? m_proxy : m_strategy->client();
}


int64_t DonationStrategy::submit(const JobResult &result)
{
    return m_proxy ? m_proxy->submit(result) : m_strategy->submit(result);
}


void DonationStrategy::connect()
{
    // A proxy is tried on every connect; when none can be built, the donation pools are used
    // directly.
    m_proxy = createProxy();
    if (m_proxy) {
        m_proxy->connect();
    }
    else {
        m_strategy->connect();
    }
}


void DonationStrategy::setAlgo(const Algorithm &algorithm)
{
    // Stored for the login parameters, then forwarded.
    m_algorithm = algorithm;
    m_strategy->setAlgo(algorithm);
}


void DonationStrategy::setProxy(const SocksProxyUrl &proxy)
{
    m_strategy->setProxy(proxy);
}


void DonationStrategy::stop()
{
    m_timer->stop();
    m_strategy->stop();
}


void DonationStrategy::tick(uint64_t now)
{
    // Kept so that entering WAIT measures from the last tick.
    m_now = now;

    m_strategy->tick(now);
    if (m_proxy) {
        m_proxy->tick(now);
    }

    // Strictly later, so a tick exactly at m_waitUntil keeps waiting.
    if (m_state == STATE_WAIT && now > m_waitUntil) {
        setState(STATE_IDLE);
    }
}


void DonationStrategy::update(IPoolClient *client, const Job &job)
{
    // The user's latest job supplies the algorithm, proxy, diff, height and seed sent in the next
    // donation login.
    setAlgo(job.algorithm());
    setProxy(client->pool().proxy());

    m_diff   = job.diff();
    m_height = job.height();
    m_seed   = job.seed();
}


void DonationStrategy::setState(State state)
{
    if (m_state == state) {
        return;
    }

    const State prev = m_state;
    m_state          = state;

    switch (state) {
    case STATE_NEW:
        break;

    case STATE_IDLE:
        if (prev == STATE_NEW) {
            // Example: idle 5940000 ms makes the first idle 2970000–8910000 ms, and later idles
            // 4752000–7128000 ms (±20%).
            m_timer->singleShot(static_cast<uint64_t>(static_cast<double>(m_idleTime) * (0.5 + random01())));
        }
        else {
            // Ending a donation: both connections are closed before the next idle is scheduled.
            m_strategy->stop();
            dropProxy();
            m_timer->singleShot(static_cast<uint64_t>(static_cast<double>(m_idleTime) * (0.8 + 0.4 * random01())));
        }
        break;

    case STATE_CONNECT:
        connect();
        break;

    case STATE_ACTIVE:
        m_timer->singleShot(m_donateTime);
        break;

    case STATE_WAIT:
        m_waitUntil = m_now + kWaitTime;
        m_listener->onPause(this);
        break;
    }
}


void DonationStrategy::onTimeout(UvTimer *)
{
    // Expiry while active moves to WAIT; any other expiry starts a connection. WAIT itself ends in
    // tick, not here.
    setState(m_state == STATE_ACTIVE ? STATE_WAIT : STATE_CONNECT);
}


int DonationStrategy::donateOverProxy() const
{
    return m_controller->pools().donateOverProxy();
}


IPoolClient *DonationStrategy::createProxy()
{
    // Donating over the proxy is off when the setting is 0.
    if (donateOverProxy() == 0) {
        return nullptr;
    }

    IPoolStrategy *user = m_userStrategy ? m_userStrategy() : nullptr;
    if (!user || !user->isActive()) {
        return nullptr;
    }

    IPoolClient *client = user->client();
    // The user's client must support the connect extension to act as a proxy.
    if (!client || !client->hasExtension(StratumClient::EXT_CONNECT)) {
        return nullptr;
    }

    m_proxyTls = client->hasExtension(StratumClient::EXT_TLS);

    const PoolEntry &pool    = client->pool();
    const bool socks         = pool.proxy().isValid();
    // With a SOCKS proxy the host name is kept for the proxy to resolve; otherwise the IP the user
    // client already reached is used.
    const String &host       = socks ? pool.host() : client->ip();

    // Same port, password, spend key and TLS flag as the user's pool, but with the donation user
    // id and MODE_POOL.
    PoolEntry entry(host.isNull() ? "" : host.data(), pool.port(), m_userId,
                    pool.password().isEmpty() ? nullptr : pool.password().data(),
                    pool.spendSecretKey().isNull() ? nullptr : pool.spendSecretKey().data(), 0, true,
                    client->isTLS(), MODE_POOL);
    entry.setAlgo(pool.algorithm());
    entry.setProxy(pool.proxy());

    // Id -1 and quiet, so it stays apart from user clients.
    auto *proxy = new StratumClient(-1, OsPlatform::userAgent().data(), this);
    proxy->setPool(entry);
    proxy->setQuiet(true);

    return proxy;
}


void DonationStrategy::dropProxy()
{
    if (m_proxy) {
        // Deferred deletion, since this also runs from onClose, which the proxy client itself
        // calls.
        m_proxy->deleteLater();
        m_proxy = nullptr;
    }
}


void DonationStrategy::addLoginParams(rapidjson::Document &doc, rapidjson::Value &params) const
{
    auto &allocator = doc.GetAllocator();

    Network::addAlgorithms(m_controller, m_algorithm, doc, params);
    params.AddMember("diff", m_diff, allocator);
    params.AddMember("height", m_height, allocator);

    if (!m_seed.empty()) {
        params.AddMember("seed_hash", HexCodec::toJSON(m_seed, doc), allocator);
    }
}


void DonationStrategy::becomeActive(IPoolClient *client)
{
    // A repeated activation does not re-arm the donate timer or notify the listener twice.
    if (m_state == STATE_ACTIVE) {
        return;
    }

    m_state = STATE_ACTIVE;
    // Sets the state directly rather than through setState, arming the same timer that
    // STATE_ACTIVE would.
    m_timer->singleShot(m_donateTime);

    m_listener->onActive(this, client);
}


void DonationStrategy::onActive(IPoolStrategy *, IPoolClient *client)
{
    becomeActive(client);
}


void DonationStrategy::onJob(IPoolStrategy *, IPoolClient *client, const Job &job, const rapidjson::Value &params)
{
    if (isActive()) {
        m_listener->onJob(this, client, job, params);
    }
}


void DonationStrategy::onLogin(IPoolStrategy *, IPoolClient *, rapidjson::Document &doc, rapidjson::Value &params)
{
    addLoginParams(doc, params);
}


void DonationStrategy::onPause(IPoolStrategy *)
{
}


void DonationStrategy::onResultAccepted(IPoolStrategy *, IPoolClient *client, const ShareSubmission &result,
                                        const char *error)
{
    m_listener->onResultAccepted(this, client, result, error);
}


void DonationStrategy::onVerifyAlgorithm(IPoolStrategy *, const IPoolClient *client, const Algorithm &algorithm,
                                         bool *ok)
{
    m_listener->onVerifyAlgorithm(this, client, algorithm, ok);
}


void DonationStrategy::onClose(IPoolClient *client, int failures)
{
    // Only when the proxy gave up after exactly kRetries failures and the setting is 1 does it
    // fall back to the donation pools; other settings keep the proxy.
    if (client != m_proxy || failures != kRetries || donateOverProxy() != 1) {
        return;
    }

    dropProxy();
    m_strategy->connect();
}


void DonationStrategy::onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params)
{
    if (isActive()) {
        m_listener->onJob(this, client, job, params);
    }
}


void DonationStrategy::onLogin(IPoolClient *, rapidjson::Document &doc, rapidjson::Value &params)
{
    auto &allocator = doc.GetAllocator();

    char url[kUrlBufferSize];
    if (m_proxyTls) {
        // The donation pool's address, in its TLS form when the user's client had the TLS
        // extension.
        snprintf(url, sizeof(url), "stratum+ssl://%s:%u", tlsHost.c_str(), static_cast<unsigned>(tlsPort));
    }
    else {
        snprintf(url, sizeof(url), "%s:%u", plainHost.c_str(), static_cast<unsigned>(plainPort));
    }

    params.AddMember("url", rapidjson::Value(url, allocator), allocator);
    addLoginParams(doc, params);
}


void DonationStrategy::onLoginSuccess(IPoolClient *client)
{
    // A proxy login activates donation just as the inner strategy's onActive does.
    becomeActive(client);
}


void DonationStrategy::onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error)
{
    m_listener->onResultAccepted(this, client, result, error);
}


void DonationStrategy::onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok)
{
    m_listener->onVerifyAlgorithm(this, client, algorithm, ok);
}


} // namespace corvex
