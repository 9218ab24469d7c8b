/*
 * Builds one proof-of-work engine per object from an algorithm name and hashes through a single
 * entry point. The constructor picks a family: RandomX gets a light cache over the seed and a VM
 * on buffers the object owns, GhostRider gets contexts over its own scratchpad, and anything else
 * gets a CryptoNight context and the registry's function. hash() takes the object's mutex and
 * dispatches on whichever of vm, ghostRider or fn was set; if none is set, out is left untouched.
 * RandomX work also takes the process-wide lock and reselects this algorithm's configuration
 * before each hash.
 */
#include "PowHasher.h"

#include <cstring>
#include <mutex>

#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/ghostrider/GhostRider.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {
namespace test {

namespace {

// The RandomX record is process-wide: every light VM of this process selects
// its member and hashes under this lock, so hashers of different members (and
// the pool's thread against the test's) never see the record change under them.
std::mutex &randomxMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace


// Owns the buffers the engines run on: cache, vm and ctx point into cacheMemory and scratchpad, so
// those vectors must outlive them.
struct PowHasher::State
{
    std::mutex mutex;
    Algorithm::Id algorithm = Algorithm::INVALID;
    std::vector<uint8_t> cacheMemory;
    std::vector<uint8_t> scratchpad;
    randomx::Cache *cache = nullptr;
    randomx::Vm *vm       = nullptr;
    cryptonight_ctx *ctx[ghostrider::kLanes]{};
    CnHashFn fn     = nullptr;
    bool ghostRider = false;
};


PowHasher::PowHasher(const std::string &name, const std::vector<uint8_t> &seed) : d(new State())
{
    const Algorithm algorithm(name.c_str());
    d->algorithm = algorithm.id();
    if (algorithm.family() == Algorithm::FAMILY_RANDOM_X) {
        std::lock_guard<std::mutex> lock(randomxMutex());
        // Selected before the cache and VM are made, so both are built under this algorithm's
        // configuration.
        randomx::selectConfig(algorithm.id());
        d->cacheMemory.resize(randomx::kCacheSize);
        d->scratchpad.resize(randomx::kVmAreaSize);
        d->cache = randomx::createCache(0, d->cacheMemory.data());
        randomx::initCache(d->cache, seed.data(), seed.size());
        d->vm = randomx::createVm(0, d->cache, nullptr, d->scratchpad.data(), 0);
    }
    else if (algorithm.family() == Algorithm::FAMILY_GHOSTRIDER) {
        d->scratchpad.resize(ghostrider::kScratchpadSize);
        CnCtx::create(d->ctx, d->scratchpad.data(), d->scratchpad.size(), 1);
        d->ghostRider = true;
    }
    else {
        d->scratchpad.resize(Algorithm::l3(algorithm.id()));
        CnCtx::create(d->ctx, d->scratchpad.data(), d->scratchpad.size(), 1);
        d->fn = CnHashRegistry::find(algorithm, 3, 0);
    }
}


PowHasher::~PowHasher()
{
    // The VM goes before the cache it was made over, and both go before the State vectors holding
    // their memory are freed.
    if (d->vm) {
        randomx::destroyVm(d->vm);
    }
    if (d->cache) {
        randomx::releaseCache(d->cache);
    }
    CnCtx::release(d->ctx, 1);
}


void PowHasher::hash(const std::vector<uint8_t> &blob, uint64_t height, uint8_t out[32])
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->vm) {
        std::lock_guard<std::mutex> rxLock(randomxMutex());
        randomx::selectConfig(d->algorithm);
        randomx::calculateHash(d->vm, blob.data(), blob.size(), out);
    }
    else if (d->ghostRider) {
        // The chain hashes eight lanes at once: the same header in each.
        std::vector<uint8_t> lanes;
        for (size_t i = 0; i < ghostrider::kLanes; ++i) {
            lanes.insert(lanes.end(), blob.begin(), blob.end());
        }
        // Every lane got the same input, so the first lane's 32 bytes are the hash.
        uint8_t hashes[ghostrider::kLanes * 32];
        ghostrider::hash(lanes.data(), blob.size(), hashes, d->ctx, nullptr, false);
        memcpy(out, hashes, 32);
    }
    else if (d->fn) {
        d->fn(blob.data(), blob.size(), out, d->ctx, height);
    }
}


bool PowHasher::isGhostRider() const
{
    return d->ghostRider;
}


bool PowHasher::meets(const uint8_t hash[32], uint64_t difficulty)
{
    uint64_t value;
    // Bytes 24 to 31 are read in host order, and division avoids overflowing value * difficulty.
    // With difficulty 2^32, a value of 2^31 gives 2^33 - 1 and meets, while a value of 2^32 gives
    // 2^32 - 1 and fails. A zero value never meets.
    memcpy(&value, hash + 24, sizeof(value));
    return value != 0 && 0xFFFFFFFFFFFFFFFFull / value >= difficulty;
}

} // namespace test
} // namespace corvex
