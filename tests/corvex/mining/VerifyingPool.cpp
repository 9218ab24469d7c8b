#include "VerifyingPool.h"

#include <cstring>

#include <rapidjson/document.h>

#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/HexCodec.h"

namespace corvex {
namespace test {

namespace {

std::vector<uint8_t> fromHex(const std::string &hex)
{
    return HexCodec::decode(hex.data(), hex.size());
}

std::string toHex(const uint8_t *data, size_t size)
{
    const String text = HexCodec::encode(data, size);
    return std::string(text.data(), text.size());
}

} // namespace


// The pool's own hashing, one share at a time (connections run on their own threads).
struct VerifyingPool::Hasher
{
    Hasher(const Algorithm &algorithm, const std::vector<uint8_t> &seed) : algorithm(algorithm)
    {
        if (algorithm.family() == Algorithm::FAMILY_RANDOM_X) {
            randomx::selectConfig(algorithm.id());
            cacheMemory.resize(randomx::CacheSize);
            scratchpad.resize(randomx::VmAreaSize);
            cache = randomx::createCache(0, cacheMemory.data());
            randomx::initCache(cache, seed.data(), seed.size());
            vm = randomx::createVm(0, cache, nullptr, scratchpad.data(), 0);
        }
        else {
            scratchpad.resize(Algorithm::l3(algorithm.id()));
            CnCtx::create(ctx, scratchpad.data(), scratchpad.size(), 1);
            fn = CnHashRegistry::find(algorithm, 3, 0);
        }
    }

    ~Hasher()
    {
        if (vm) {
            randomx::destroyVm(vm);
        }
        if (cache) {
            randomx::releaseCache(cache);
        }
        CnCtx::release(ctx, 1);
    }

    void hash(const std::vector<uint8_t> &blob, uint64_t height, uint8_t *out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (vm) {
            randomx::calculateHash(vm, blob.data(), blob.size(), out);
        }
        else if (fn) {
            fn(blob.data(), blob.size(), out, ctx, height);
        }
    }

    Algorithm algorithm;
    std::mutex mutex;
    std::vector<uint8_t> cacheMemory;
    std::vector<uint8_t> scratchpad;
    randomx_cache *cache = nullptr;
    randomx::Vm *vm      = nullptr;
    cryptonight_ctx *ctx[1]{};
    CnHashFn fn = nullptr;
};


VerifyingPool::VerifyingPool(const std::string &algorithm, uint64_t difficulty) :
    m_algorithm(algorithm),
    m_difficulty(difficulty),
    m_blob("07" + std::string(150, '0')),
    m_seed(std::string(62, '0') + "5a")
{
    m_hasher.reset(new Hasher(Algorithm(algorithm.c_str()), fromHex(m_seed)));
    m_pool.setHandler([this](StratumTestPool::Connection &conn, const std::string &line) { onLine(conn, line); });
}


VerifyingPool::~VerifyingPool() = default;


std::vector<std::string> VerifyingPool::refusals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusals;
}


std::string VerifyingPool::targetHex(uint64_t difficulty)
{
    const uint32_t target = static_cast<uint32_t>(0xFFFFFFFFull / difficulty);
    uint8_t bytes[4];
    memcpy(bytes, &target, sizeof(bytes));
    return toHex(bytes, sizeof(bytes));
}


void VerifyingPool::onLine(StratumTestPool::Connection &conn, const std::string &line)
{
    if (line.find("\"method\":\"login\"") != std::string::npos) {
        ++m_logins;
        const std::string extra = ",\"height\":1806260,\"seed_hash\":\"" + m_seed + "\"";
        conn.send(StratumTestPool::loginReply(line, "rpc-1",
                                              StratumTestPool::job("job-1", "07", targetHex(m_difficulty), m_algorithm, extra)));
        return;
    }

    if (line.find("\"method\":\"submit\"") != std::string::npos) {
        const std::string error = check(line);
        if (error.empty()) {
            ++m_verified;
            conn.send(StratumTestPool::result(line));
        }
        else {
            ++m_refused;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_refusals.push_back(error);
            }
            conn.send(StratumTestPool::error(line, error));
        }
        return;
    }

    if (line.find("\"method\":\"keepalived\"") != std::string::npos) {
        conn.send(StratumTestPool::result(line, "{\"status\":\"KEEPALIVED\"}"));
    }
}


// Empty when the share is good, else why not.
std::string VerifyingPool::check(const std::string &line)
{
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("params") || !doc["params"].IsObject()) {
        return "Malformed share";
    }

    const rapidjson::Value &params = doc["params"];
    if (!params.HasMember("nonce") || !params["nonce"].IsString() || !params.HasMember("result") ||
        !params["result"].IsString() || strlen(params["nonce"].GetString()) != 8 ||
        strlen(params["result"].GetString()) != 64) {
        return "Malformed share";
    }
    if (!params.HasMember("job_id") || !params["job_id"].IsString() || std::string(params["job_id"].GetString()) != "job-1") {
        return "Unknown job";
    }

    std::vector<uint8_t> blob        = fromHex(m_blob);
    const std::vector<uint8_t> nonce = fromHex(params["nonce"].GetString());
    memcpy(blob.data() + 39, nonce.data(), 4);

    uint8_t hash[32];
    m_hasher->hash(blob, 1806260, hash);
    if (toHex(hash, sizeof(hash)) != params["result"].GetString()) {
        return "Invalid hash";
    }

    uint64_t value;
    memcpy(&value, hash + 24, sizeof(value));
    if (value == 0 || 0xFFFFFFFFFFFFFFFFull / value < m_difficulty) {
        return "Low difficulty share";
    }
    return "";
}

} // namespace test
} // namespace corvex
