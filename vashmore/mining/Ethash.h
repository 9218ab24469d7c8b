#pragma once
// Ethash on the CPU: epoch sizes and seeds, light caches, dataset items computed
// from the light cache, the hashimoto hash, the epoch number of a seed and the
// process-wide shared light context of the current epoch.

#include "vashmore/mining/EthashKeccak.h"

#include <cstdint>
#include <functional>
#include <memory>

constexpr int ETHASH_EPOCH_LENGTH = 30000;
constexpr int ETHASH_LIGHT_CACHE_ITEM_SIZE = 64;
constexpr int ETHASH_FULL_DATASET_ITEM_SIZE = 128;
constexpr int ETHASH_NUM_DATASET_ACCESSES = 64;
constexpr int ETHASH_DATASET_PARENTS = 256;
constexpr int ETHASH_LIGHT_CACHE_ROUNDS = 3;
constexpr int ETHASH_MAX_EPOCH_NUMBER = 30000;  // find_epoch_number tests epochs below this

// A light context: one zero-filled allocation holding this record followed by
// its light cache. Immutable once built.
struct ethash_epoch_context
{
    int epoch_number;
    int light_cache_num_items;
    const ethash_hash512* light_cache;
    int full_dataset_num_items;
};

// Largest prime <= n by trial division with odd divisors; 0 for n below 2.
int ethash_find_largest_prime(int n);
int ethash_calculate_light_cache_num_items(int epoch);
int ethash_calculate_full_dataset_num_items(int epoch);
ethash_hash256 ethash_calculate_epoch_seed(int epoch);

// Fills numItems 64-byte items from the seed (Keccak-512 chain, then three
// in-place rounds of RandMemoHash).
void ethash_build_light_cache(ethash_hash512* cache, int numItems, const ethash_hash256& seed);

// Null when the memory cannot be had or the epoch is negative.
ethash_epoch_context* ethash_create_epoch_context(int epoch);
void ethash_destroy_epoch_context(ethash_epoch_context* context);

namespace ethash
{
using epoch_context = ethash_epoch_context;
using epoch_context_ptr = std::shared_ptr<const ethash_epoch_context>;

struct result
{
    ethash_hash256 final_hash;
    ethash_hash256 mix_hash;
};

inline uint32_t fnv1(uint32_t a, uint32_t b)
{
    return (a * 0x01000193u) ^ b;
}

// 64-byte dataset node from a light cache of numItems items.
ethash_hash512 calculate_dataset_node(const ethash_hash512* lightCache, int numItems, uint32_t index);
// 128-byte dataset item k: nodes 2k and 2k + 1, computed side by side.
ethash_hash1024 calculate_dataset_item_1024(const ethash_hash512* lightCache, int numItems, uint32_t index);

// Hashimoto over a dataset of fullItems items that `lookup` provides.
using item_lookup = std::function<ethash_hash1024(uint32_t index)>;
result hashimoto(const ethash_hash256& header, uint64_t nonce, uint32_t fullItems, const item_lookup& lookup);

// The Ethash hash with dataset items computed from the context's light cache.
result hash(const epoch_context& context, const ethash_hash256& header, uint64_t nonce);

// Epoch of a seed, compared by its first 32-bit word; -1 when no epoch below
// 30000 has it. Remembers the last answer per thread.
int find_epoch_number(const ethash_hash256& seed);

// The calling thread's reference to the process-wide light context of the
// epoch, built on first need under one process-wide lock. Null when it cannot
// be built.
epoch_context_ptr get_global_epoch_context(int epoch);
}  // namespace ethash
