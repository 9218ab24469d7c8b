#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "../network/StratumTestPool.h"
#include "PowHasher.h"

namespace corvex {
namespace test {

// A loopback stratum pool that hands out one job of a given algorithm and
// difficulty at login and checks every submitted share itself: it hashes
// the job's blob with the share's nonce (RandomX in light mode over the
// job's seed, or the CryptoNight function of the algorithm), compares the
// result with the one submitted and its value with the difficulty, and
// answers OK or an error. pushJob() sends a further job on another seed,
// algorithm or difficulty; shares of every job handed out are checked
// against their own algorithm, seed and difficulty. A login gets the newest
// job (after the first under a new id, "job-<n>"). Scripts can refuse logins, answer shares
// late and drop every connection.
//
// For GhostRider it speaks the subscribe/notify dialect instead: after the
// authorization it sets the difficulty and sends one notify job; for each
// share it builds the block header as a pool does (coinbase with both extra
// nonces, merkle root, the time the share names, the share's nonce), hashes
// it with the GhostRider chain and checks the value against the difficulty;
// a nonce sent twice is refused as a duplicate.
class VerifyingPool
{
public:
    // algorithm: "rx/0", a CryptoNight name or "ghostrider"; difficulty: the
    // share difficulty (for GhostRider the miner's, the pool's times 65536);
    // port: where it listens on 127.0.0.1 (0: an ephemeral port).
    VerifyingPool(const std::string &algorithm, uint64_t difficulty, uint16_t port = 0);
    ~VerifyingPool();

    uint16_t port() const           { return m_pool.port(); }
    int verified() const            { return m_verified.load(); }
    int refused() const             { return m_refused.load(); }
    int logins() const              { return m_logins.load(); }
    // Texts of the shares refused.
    std::vector<std::string> refusals() const;
    StratumTestPool &pool()         { return m_pool; }

    // Sends job "job-<n>" (n = 2, 3, ...) with the same blob on the seed of 64
    // hex digits to every connection; returns its id. Blocks while the pool
    // makes its hashing for the seed (seconds for RandomX) unless prepare()
    // made it before.
    std::string pushJob(const std::string &seed);
    // The same for another algorithm (empty: the pool's) and difficulty (0:
    // the pool's).
    std::string pushJob(const std::string &seed, const std::string &algorithm, uint64_t difficulty);
    // Makes the hashing for an algorithm and seed ahead of its jobs; kept for
    // every later job of the pair.
    void prepare(const std::string &algorithm, const std::string &seed);
    // Shares verified for one job, with those for the copies of it that later
    // logins got under new ids.
    int verified(const std::string &jobId) const;
    // Shares received (verified or refused).
    int submitted() const           { return m_submitted.load(); }

    // The next count logins are refused with an error.
    void refuseLogins(int count)    { m_refuseLogins = count; }
    // Share answers wait this long (0: at once); the connection's later
    // lines wait behind them.
    void setAnswerDelay(std::chrono::milliseconds delay) { m_answerDelay = delay.count(); }
    // Closes every connection.
    void dropConnections()          { m_pool.closeAll(); }
    // Called for every share checked (on a connection's thread): its job id
    // and whether it verified.
    using ShareListener = std::function<void(const std::string &jobId, bool verified)>;
    void setShareListener(ShareListener listener);

    // The 8-hex-digit target of a difficulty.
    static std::string targetHex(uint64_t difficulty);

private:
    void onLine(StratumTestPool::Connection &conn, const std::string &line);
    void onNotifyLine(StratumTestPool::Connection &conn, const std::string &line);
    void answerShare(StratumTestPool::Connection &conn, const std::string &line, const std::string &error);
    std::string check(const std::string &line);
    std::string checkGhostRider(const std::string &line);
    struct Entry;
    std::string checkEntry(const rapidjson::Value &params, const Entry &entry);
    struct Entry
    {
        std::string algorithm;
        std::string seed;
        uint64_t difficulty;
        std::shared_ptr<PowHasher> hasher;
        std::string origin;   // the id it was first sent under; empty: its own
    };
    std::string jobText(const std::string &id, const Entry &entry) const;
    std::shared_ptr<PowHasher> hasherFor(const std::string &algorithm, const std::string &seed);

    std::string m_algorithm;
    uint64_t m_difficulty;
    std::string m_blob;
    std::string m_seed;     // of job-1
    std::shared_ptr<PowHasher> m_hasher;   // job-1's, the only one of a GhostRider pool
    // Job id -> what it names (under m_mutex); the newest is m_current.
    std::map<std::string, Entry> m_jobs;
    std::string m_current = "job-1";
    // "algorithm seed" -> its hashing (under m_mutex).
    std::map<std::string, std::shared_ptr<PowHasher>> m_hashers;
    std::map<std::string, int> m_verifiedByJob;
    std::map<std::string, std::set<std::string>> m_jobNonces;
    ShareListener m_listener;
    std::atomic<int> m_submitted{ 0 };
    std::atomic<int> m_refuseLogins{ 0 };
    std::atomic<long long> m_answerDelay{ 0 };
    std::atomic<int> m_verified{ 0 };
    std::atomic<int> m_refused{ 0 };
    std::atomic<int> m_logins{ 0 };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_refusals;
    std::vector<std::string> m_nonces;
    StratumTestPool m_pool;
};

} // namespace test
} // namespace corvex
