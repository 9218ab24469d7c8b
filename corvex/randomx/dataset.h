#pragma once
// Cache initialisation (Argon2d fill plus eight superscalar programs from the key) and dataset
// items computed from the cache. Items depend only on the cache and their number, so ranges may
// be computed in any order and by any number of threads.

#include <cstddef>
#include <cstdint>

namespace randomx {

struct Cache;

// Initialise function of caches made without the JIT flag.
void initCacheInterpreted(Cache *cache, const void *key, size_t keySize);

// Initialise function of JIT caches: as above, then the cache's compiler turns the programs into
// the item routine and datasetInit becomes that routine's range loop. arm64 only.
void initCacheJit(Cache *cache, const void *key, size_t keySize);

// One 64-byte dataset item.
void computeDatasetItem(Cache *cache, uint8_t *out, uint64_t itemNumber);

// Items start .. end - 1 written back to back from out; nothing when start >= end.
void computeDatasetRange(Cache *cache, uint8_t *out, uint32_t startItem, uint32_t endItem);

// The same item through the plain superscalar executor, without the cache's decoded programs.
void computeDatasetItemPlain(Cache *cache, uint8_t *out, uint64_t itemNumber);

} // namespace randomx
