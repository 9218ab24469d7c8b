/*
 * Exposes the process-wide KawPowCache, its mutex, its init and KawPowHash::calculate to the share
 * queue as plain function pointers, passing the cache as a void * that calculate casts back.
 */
#include "corvex/gpu/KawPowShareHashing.h"

#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/KawPowHash.h"
#include "corvex/network/GpuShareHashing.h"

namespace corvex {

namespace {

void *cacheInstance()
{
    return &KawPowCache::instance;
}


bool cacheInit(uint32_t epoch)
{
    return KawPowCache::instance.init(epoch);
}


void calculate(void *cache, uint32_t height, const uint8_t *headerHash, uint64_t nonce, uint8_t *output,
               uint8_t *mixHash)
{
    // cache must be the pointer that cacheInstance returned.
    KawPowHash::calculate(*static_cast<const KawPowCache *>(cache), height, headerHash, nonce, output, mixHash);
}

} // namespace


void fillKawPowShareHashing(GpuShareHashing &hashing)
{
    hashing.kawpowMutex     = &KawPowCache::mutex;
    hashing.kawpowCache     = cacheInstance;
    hashing.kawpowCacheInit = cacheInit;
    hashing.kawpowCalculate = calculate;
}

} // namespace corvex
