/*
 * Runs a test stratum pool that checks each share by hashing it itself. onLine matches the method
 * by substring: logins get the current job, and submits go through check and checkEntry to
 * answerShare, which counts the share and replies. A GhostRider pool sends every line to
 * onNotifyLine instead, and checkGhostRider rebuilds the block header there. Jobs, hashers, nonce
 * sets and counts per job are shared across connection threads under m_mutex. Hashers are cached
 * by algorithm and seed, so jobs on the same pair share one engine.
 */
#include "VerifyingPool.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <openssl/sha.h>
#include <rapidjson/document.h>

#include "PowHasher.h"
#include "corvex/test_hex.h"

namespace corvex {
namespace test {

namespace {

// The GhostRider job: a coinbase of height 100000 split around the extra
// nonces, no merkle branches, and a previous-block hash whose first word
// picks the fast sub-variants turtle, turtle-lite and dark-lite.
const char *const kExtraNonce1 = "a1b2c3d4";
// The share's extra nonce 2 must therefore be 8 hex digits.
constexpr size_t kExtraNonce2Size = 4;
const std::string kCoinbase1 = "01000000" "01" + std::string(64, '0') + "ffffffff" "20" "03a08601";
const char *const kCoinbase2 = "ffffffff00";
const std::string kPreviousHash = "00000154" + std::string(56, '0');
const char *const kVersion = "00000020";
const char *const kBits    = "1b0404cb";
const char *const kTime    = "5f5e1000";

// Hex of 4-byte big-endian fields as they stand in the header: each word's bytes reversed.
std::vector<uint8_t> wordsReversed(const std::string &hex)
{
    // Only whole 4-byte groups are reversed: "00000020" becomes the bytes 20 00 00 00.
    std::vector<uint8_t> bytes = fromHex(hex);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::reverse(bytes.begin() + long(i), bytes.begin() + long(i) + 4);
    }
    return bytes;
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

} // namespace


VerifyingPool::VerifyingPool(const std::string &algorithm, uint64_t difficulty, uint16_t port) :
    m_algorithm(algorithm),
    m_difficulty(difficulty),
    m_blob("07" + std::string(150, '0')),
    m_seed(std::string(62, '0') + "5a"),
    m_pool(port)
{
    // Built through the cache so later jobs on the same algorithm and seed reuse it. It is set
    // before the handler is installed, so onLine never sees it empty.
    m_hasher         = hasherFor(algorithm, m_seed);
    m_jobs["job-1"] = Entry{ algorithm, m_seed, difficulty, m_hasher, {} };
    m_pool.setHandler([this](StratumTestPool::Connection &conn, const std::string &line) { onLine(conn, line); });
}


VerifyingPool::~VerifyingPool() = default;


std::vector<std::string> VerifyingPool::refusals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusals;
}


std::shared_ptr<PowHasher> VerifyingPool::hasherFor(const std::string &algorithm, const std::string &seed)
{
    // The cache key joins the algorithm and the seed with one space.
    const std::string key = algorithm + " " + seed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_hashers.find(key);
        if (it != m_hashers.end()) {
            return it->second;
        }
    }
    // Built outside the lock so a slow RandomX cache setup does not stall connection threads. If
    // another thread stored the same key in the meantime, emplace keeps that hasher and this one
    // is dropped.
    auto hasher = std::make_shared<PowHasher>(algorithm, fromHex(seed));
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hashers.emplace(key, hasher).first->second;
}


void VerifyingPool::prepare(const std::string &algorithm, const std::string &seed)
{
    hasherFor(algorithm, seed);
}


std::string VerifyingPool::pushJob(const std::string &seed)
{
    return pushJob(seed, "", 0);
}


std::string VerifyingPool::pushJob(const std::string &seed, const std::string &algorithm, uint64_t difficulty)
{
    // An empty algorithm falls back to the pool's algorithm, and a zero difficulty falls back to
    // the pool's difficulty.
    Entry entry{ algorithm.empty() ? m_algorithm : algorithm, seed, difficulty ? difficulty : m_difficulty, nullptr, {} };
    entry.hasher = hasherFor(entry.algorithm, seed);
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Entries are never removed, so ids run on from the map size: the first push after job-1
        // is job-2. A login that copies a job also draws from this count.
        id         = "job-" + std::to_string(m_jobs.size() + 1);
        m_jobs[id] = entry;
        m_current  = id;
    }
    // Sent after the lock is released, so connections can keep being answered.
    m_pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + jobText(id, entry) + "}");
    return id;
}


void VerifyingPool::setShareListener(ShareListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}


int VerifyingPool::verified(const std::string &jobId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_verifiedByJob.find(jobId);
    return it == m_verifiedByJob.end() ? 0 : it->second;
}


std::string VerifyingPool::jobText(const std::string &id, const Entry &entry) const
{
    // The height is fixed and matches the one checkEntry hashes with.
    const std::string extra = ",\"height\":1806260,\"seed_hash\":\"" + entry.seed + "\"";
    return StratumTestPool::job(id, "07", targetHex(entry.difficulty), entry.algorithm, extra);
}


std::string VerifyingPool::targetHex(uint64_t difficulty)
{
    // The target is truncated to 32 bits, and its bytes are in host order. On a little-endian
    // host, difficulty 1000 gives 4294967 = 0x418937, which becomes "37894100".
    const uint32_t target = static_cast<uint32_t>(0xFFFFFFFFull / difficulty);
    uint8_t bytes[4];
    memcpy(bytes, &target, sizeof(bytes));
    return toHex(bytes, sizeof(bytes));
}


void VerifyingPool::onLine(StratumTestPool::Connection &conn, const std::string &line)
{
    if (m_hasher->isGhostRider()) {
        onNotifyLine(conn, line);
        return;
    }

    // Matched on the raw text, so a method is only recognised in this exact spelling without
    // spaces.
    if (line.find("\"method\":\"login\"") != std::string::npos) {
        // Refused logins are counted too, so the first login accepted after a refusal already
        // counts as a later one and gets a copied job.
        ++m_logins;
        if (m_refuseLogins > 0) {
            --m_refuseLogins;
            conn.send(StratumTestPool::error(line, "Invalid login"));
            return;
        }
        // A later login gets the newest job under a new id, as pools do: a
        // miner takes a job id it already had for a stuck pool.
        std::string text;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_logins > 1) {
                // The copy keeps the first id as its origin even when copied from a copy. A third
                // login copies job-2, whose origin is job-1, so job-3's origin is also job-1.
                Entry entry = m_jobs[m_current];
                if (entry.origin.empty()) {
                    entry.origin = m_current;
                }
                m_current = "job-" + std::to_string(m_jobs.size() + 1);
                m_jobs[m_current] = entry;
            }
            text = jobText(m_current, m_jobs[m_current]);
        }
        conn.send(StratumTestPool::loginReply(line, "rpc-1", text));
        return;
    }

    if (line.find("\"method\":\"submit\"") != std::string::npos) {
        // The share is checked, and the listener called, before the delay. The sleep holds this
        // connection's thread.
        const std::string error = check(line);
        const long long delay   = m_answerDelay.load();
        if (delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        answerShare(conn, line, error);
        return;
    }

    if (line.find("\"method\":\"keepalived\"") != std::string::npos) {
        // Any method not matched here gets no reply.
        conn.send(StratumTestPool::result(line, "{\"status\":\"KEEPALIVED\"}"));
    }
}


void VerifyingPool::answerShare(StratumTestPool::Connection &conn, const std::string &line, const std::string &error)
{
    ++m_submitted;
    if (error.empty()) {
        ++m_verified;
        // The notify dialect answers true, and the login dialect answers a status object.
        conn.send(StratumTestPool::result(line, m_hasher->isGhostRider() ? "true" : "{\"status\":\"OK\"}"));
        return;
    }

    ++m_refused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusals.push_back(error);
    }
    conn.send(StratumTestPool::error(line, error));
}


void VerifyingPool::onNotifyLine(StratumTestPool::Connection &conn, const std::string &line)
{
    if (line.find("\"mining.subscribe\"") != std::string::npos) {
        conn.send(StratumTestPool::result(line, "[[[\"mining.notify\",\"s1\"]]," + quoted(kExtraNonce1) + "," +
                                                    std::to_string(kExtraNonce2Size) + "]"));
        return;
    }
    if (line.find("\"mining.extranonce.subscribe\"") != std::string::npos) {
        conn.send(StratumTestPool::result(line, "true"));
        return;
    }
    if (line.find("\"mining.authorize\"") != std::string::npos) {
        ++m_logins;
        conn.send(StratumTestPool::result(line, "true"));
        char difficulty[64];
        // The miner's difficulty divided by 65536, printed with 17 significant digits so the
        // double round-trips. For example, 65536 becomes 1.
        snprintf(difficulty, sizeof(difficulty), "%.17g", double(m_difficulty) / 65536.0);
        conn.send(std::string("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[") + difficulty + "]}");
        // There is no merkle branch, so the merkle root is the coinbase hash alone.
        conn.send("{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"job-1\"," + quoted(kPreviousHash) + "," +
                  quoted(kCoinbase1) + "," + quoted(kCoinbase2) + ",[]," + quoted(kVersion) + "," + quoted(kBits) + "," +
                  quoted(kTime) + ",true]}");
        return;
    }
    if (line.find("\"mining.submit\"") != std::string::npos) {
        answerShare(conn, line, checkGhostRider(line));
    }
}


// Params: user, job id, extra nonce 2, time, nonce. Empty when the share is good, else why not.
std::string VerifyingPool::checkGhostRider(const std::string &line)
{
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    // A share must have exactly five params, and all of them must be strings.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("params") || !doc["params"].IsArray() ||
        doc["params"].Size() != 5) {
        return "Malformed share";
    }
    const rapidjson::Value &params = doc["params"];
    for (const auto &param : params.GetArray()) {
        if (!param.IsString()) {
            return "Malformed share";
        }
    }
    const std::string extraNonce2 = params[2].GetString();
    const std::string time        = params[3].GetString();
    const std::string nonce       = params[4].GetString();
    // job-1 is the only job a GhostRider pool ever sends.
    if (std::string(params[1].GetString()) != "job-1") {
        return "Unknown job";
    }
    if (extraNonce2.size() != 2 * kExtraNonce2Size || nonce.size() != 8 || time.size() != 8) {
        return "Malformed share";
    }
    if (time != kTime) {
        return "Invalid time";
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The scan covers every share the pool has taken. The nonce is recorded before hashing, so
        // a nonce whose share later fails difficulty is still refused as a duplicate.
        if (std::find(m_nonces.begin(), m_nonces.end(), nonce) != m_nonces.end()) {
            return "Duplicate share";
        }
        m_nonces.push_back(nonce);
    }

    // coinbase1 + extra nonce 1 + extra nonce 2 + coinbase2, hashed twice with SHA-256. The second
    // pass runs over the first digest.
    const std::vector<uint8_t> coinbase = fromHex(kCoinbase1 + kExtraNonce1 + extraNonce2 + kCoinbase2);
    uint8_t root[SHA256_DIGEST_LENGTH];
    SHA256(coinbase.data(), coinbase.size(), root);
    SHA256(root, sizeof(root), root);

    // Version, previous hash, root, time, bits, nonce.
    std::vector<uint8_t> header;
    auto append = [&header](const std::vector<uint8_t> &bytes) { header.insert(header.end(), bytes.begin(), bytes.end()); };
    // The header comes to 80 bytes: 4 + 32 + 32 + 4 + 4 + 4. The root goes in unreversed, and
    // every other field has each 4-byte word reversed.
    append(wordsReversed(kVersion));
    append(wordsReversed(kPreviousHash));
    append(std::vector<uint8_t>(root, root + sizeof(root)));
    append(wordsReversed(time));
    append(wordsReversed(kBits));
    append(wordsReversed(nonce));

    uint8_t hash[32];
    // The height is not used on the GhostRider path of hash().
    m_hasher->hash(header, 0, hash);

    if (!PowHasher::meets(hash, m_difficulty)) {
        return "Low difficulty share";
    }
    return "";
}


// Empty when the share is good, else why not.
std::string VerifyingPool::check(const std::string &line)
{
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    // This dialect carries params as an object, unlike the array of the notify dialect.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("params") || !doc["params"].IsObject()) {
        return "Malformed share";
    }

    const rapidjson::Value &params = doc["params"];
    // The nonce must be 8 hex digits and the result 64 hex digits.
    if (!params.HasMember("nonce") || !params["nonce"].IsString() || !params.HasMember("result") ||
        !params["result"].IsString() || strlen(params["nonce"].GetString()) != 8 ||
        strlen(params["result"].GetString()) != 64) {
        return "Malformed share";
    }
    if (!params.HasMember("job_id") || !params["job_id"].IsString()) {
        return "Unknown job";
    }
    const std::string jobId = params["job_id"].GetString();
    Entry entry;
    ShareListener listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_jobs.find(jobId);
        if (it == m_jobs.end()) {
            return "Unknown job";
        }
        // The entry and the listener are copied under the lock, so the slow hashing runs without
        // it.
        entry    = it->second;
        listener = m_listener;
    }
    std::string error = checkEntry(params, entry);
    if (error.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The duplicate test runs only on shares that verified, so a bad share does not use up its
        // nonce. Nonces are kept per job id, so the same nonce under job-1 and under a later copy
        // of it is accepted once for each.
        if (!m_jobNonces[jobId].insert(params["nonce"].GetString()).second) {
            error = "Duplicate share";
        }
        else {
            // Credited to the id the job was first sent under, which is how verified(jobId)
            // includes the copies.
            ++m_verifiedByJob[entry.origin.empty() ? jobId : entry.origin];
        }
    }
    if (listener) {
        // Called outside the lock with the final verdict, which includes the duplicate test.
        listener(jobId, error.empty());
    }
    return error;
}


// Empty when the share is good for the job, else why not.
std::string VerifyingPool::checkEntry(const rapidjson::Value &params, const Entry &entry)
{
    // Every job shares the same 76-byte blob, and the 4 nonce bytes at offset 39 are overwritten.
    std::vector<uint8_t> blob        = fromHex(m_blob);
    const std::vector<uint8_t> nonce = fromHex(params["nonce"].GetString());
    memcpy(blob.data() + 39, nonce.data(), 4);

    uint8_t hash[32];
    entry.hasher->hash(blob, 1806260, hash);
    // Compared as text, so the submitted hex must match toHex's output exactly.
    if (toHex(hash, sizeof(hash)) != params["result"].GetString()) {
        return "Invalid hash";
    }

    // The difficulty is checked only after the hash itself has matched.
    if (!PowHasher::meets(hash, entry.difficulty)) {
        return "Low difficulty share";
    }
    return "";
}

} // namespace test
} // namespace corvex
