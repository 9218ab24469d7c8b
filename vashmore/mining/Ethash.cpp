/*
 * Implements the Ethash epoch data: the sizes and seed of an epoch, its light cache, dataset items
 * derived from that cache and the hashimoto hash over header and nonce. An epoch context is one
 * allocation with the light cache placed after the header. get_global_epoch_context shares a
 * single context across threads and gives each thread a cached reference. Dataset items are
 * computed from the light cache on demand, one lookup at a time, rather than built as a full
 * dataset.
 */
#include "vashmore/mining/Ethash.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
// Trial division by odd numbers only, so the caller must pass an odd n of at least 3; the 64-bit
// product avoids overflow of d*d near the int limit.
bool isOddPrime(int n)
{
    // n is odd and >= 3; divisors up to and including floor(sqrt(n)).
    for (int d = 3; static_cast<int64_t>(d) * d <= n; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

ethash_hash512 xorHashes(const ethash_hash512& a, const ethash_hash512& b)
{
    ethash_hash512 r;
    for (int i = 0; i < 8; ++i)
        r.word64s[i] = a.word64s[i] ^ b.word64s[i];
    return r;
}

void fnvHashes(ethash_hash512& mix, const ethash_hash512& other)
{
    for (int i = 0; i < 16; ++i)
        mix.word32s[i] = ethash::fnv1(mix.word32s[i], other.word32s[i]);
}
}  // namespace

// Steps down over odd numbers from n: 10 becomes 9, which is not prime, then 7, which is returned.
// An input of 2 gives 2 and inputs below 2 give 0.
int ethash_find_largest_prime(int n)
{
    if (n < 2)
        return 0;
    if (n == 2)
        return 2;
    if (n % 2 == 0)
        --n;
    while (n >= 3 && !isOddPrime(n))
        n -= 2;
    return n >= 3 ? n : 2;
}

int ethash_calculate_light_cache_num_items(int epoch)
{
    // The light cache item count is the largest prime not above 262144 + 2048 * epoch.
    return ethash_find_largest_prime((1 << 18) + (1 << 11) * epoch);
}

int ethash_calculate_full_dataset_num_items(int epoch)
{
    // The full dataset item count is the largest prime not above 8388608 + 65536 * epoch.
    return ethash_find_largest_prime((1 << 23) + (1 << 16) * epoch);
}

ethash_hash256 ethash_calculate_epoch_seed(int epoch)
{
    ethash_hash256 seed = {};
    // Applies Keccak-256 once per epoch, so the cost grows linearly with the epoch number; epoch 2
    // hashes twice.
    for (int i = 0; i < epoch; ++i)
        seed = ethash_keccak256_32(seed.bytes);
    return seed;
}

void ethash_build_light_cache(ethash_hash512* cache, int numItems, const ethash_hash256& seed)
{
    if (numItems <= 0)
        return;
    const uint32_t n = static_cast<uint32_t>(numItems);
    cache[0] = ethash_keccak512(seed.bytes, sizeof(seed));
    // Each item is the Keccak-512 of the previous one, so the fill must run in order.
    for (uint32_t i = 1; i < n; ++i)
        cache[i] = ethash_keccak512_64(cache[i - 1].bytes);
    for (int round = 0; round < ETHASH_LIGHT_CACHE_ROUNDS; ++round)
        for (uint32_t i = 0; i < n; ++i)
        {
            // Works in place: item i mixes its predecessor (item n-1 for i = 0) with an item
            // chosen by its own first word, and later items see the values already rewritten in
            // this round.
            const uint32_t v = cache[i].word32s[0] % n;
            const uint32_t w = (i + n - 1) % n;
            const ethash_hash512 x = xorHashes(cache[w], cache[v]);
            cache[i] = ethash_keccak512_64(x.bytes);
        }
}

ethash_epoch_context* ethash_create_epoch_context(int epoch)
{
    if (epoch < 0 || epoch >= ETHASH_MAX_EPOCH_NUMBER)
        return nullptr;
    const int lightItems = ethash_calculate_light_cache_num_items(epoch);
    // The header is rounded up to a multiple of 64 bytes, e.g. 40 becomes 64, so the cache that
    // follows starts 64-byte aligned. calloc zeroes the whole block.
    const size_t header = (sizeof(ethash_epoch_context) + 63) / 64 * 64;
    const size_t total = header + static_cast<size_t>(lightItems) * ETHASH_LIGHT_CACHE_ITEM_SIZE;
    void* memory = std::calloc(1, total);
    if (!memory)
        return nullptr;
    auto* cache = reinterpret_cast<ethash_hash512*>(static_cast<char*>(memory) + header);
    ethash_build_light_cache(cache, lightItems, ethash_calculate_epoch_seed(epoch));
    auto* context = static_cast<ethash_epoch_context*>(memory);
    context->epoch_number = epoch;
    context->light_cache_num_items = lightItems;
    context->light_cache = cache;
    // Only the item count of the full dataset is stored; no dataset memory is allocated.
    context->full_dataset_num_items = ethash_calculate_full_dataset_num_items(epoch);
    return context;
}

void ethash_destroy_epoch_context(ethash_epoch_context* context)
{
    // Context and light cache share one calloc block, so one free releases both.
    std::free(context);
}

namespace ethash
{
namespace
{
struct NodeMix
{
    ethash_hash512 mix;
    uint32_t index;

    // Seeds a node from the cache item at nodeIndex mod n, with its first word XORed by the node
    // index, then hashed.
    NodeMix(const ethash_hash512* cache, uint32_t n, uint32_t nodeIndex) : index(nodeIndex)
    {
        mix = cache[nodeIndex % n];
        mix.word32s[0] ^= nodeIndex;
        mix = ethash_keccak512_64(mix.bytes);
    }

    void parent(const ethash_hash512* cache, uint32_t n, uint32_t j)
    {
        // Parent j is chosen from the node index and the current mix, so parents must be applied
        // in order of j.
        const uint32_t p = fnv1(index ^ j, mix.word32s[j % 16]) % n;
        fnvHashes(mix, cache[p]);
    }

    ethash_hash512 finish() const { return ethash_keccak512_64(mix.bytes); }
};
}  // namespace

ethash_hash512 calculate_dataset_node(const ethash_hash512* lightCache, int numItems, uint32_t index)
{
    const uint32_t n = static_cast<uint32_t>(numItems);
    NodeMix node(lightCache, n, index);
    for (uint32_t j = 0; j < ETHASH_DATASET_PARENTS; ++j)
        node.parent(lightCache, n, j);
    return node.finish();
}

ethash_hash1024 calculate_dataset_item_1024(const ethash_hash512* lightCache, int numItems, uint32_t index)
{
    const uint32_t n = static_cast<uint32_t>(numItems);
    // Item i is made of nodes 2i and 2i+1. They share no state, so stepping them together gives
    // the same halves as computing each with calculate_dataset_node.
    NodeMix a(lightCache, n, index * 2);
    NodeMix b(lightCache, n, index * 2 + 1);
    for (uint32_t j = 0; j < ETHASH_DATASET_PARENTS; ++j)
    {
        a.parent(lightCache, n, j);
        b.parent(lightCache, n, j);
    }
    ethash_hash1024 item;
    item.hash512s[0] = a.finish();
    item.hash512s[1] = b.finish();
    return item;
}

result hashimoto(const ethash_hash256& header, uint64_t nonce, uint32_t fullItems, const item_lookup& lookup)
{
    uint8_t init[40];
    // The 40-byte input is the header followed by the nonce in little-endian byte order.
    std::memcpy(init, header.bytes, 32);
    for (int i = 0; i < 8; ++i)
        init[32 + i] = static_cast<uint8_t>(nonce >> (8 * i));
    const ethash_hash512 seed = ethash_keccak512(init, sizeof(init));
    const uint32_t seedInit = seed.word32s[0];

    ethash_hash1024 mix;
    mix.hash512s[0] = seed;
    mix.hash512s[1] = seed;
    for (uint32_t i = 0; i < ETHASH_NUM_DATASET_ACCESSES; ++i)
    {
        // Each access picks an item from the current mix and the seed's first word, so the
        // accesses depend on each other and run strictly in sequence.
        const uint32_t p = fnv1(i ^ seedInit, mix.word32s[i % 32]) % fullItems;
        const ethash_hash1024 item = lookup(p);
        for (int k = 0; k < 32; ++k)
            mix.word32s[k] = fnv1(mix.word32s[k], item.word32s[k]);
    }

    result r;
    // Folds the 32 mix words four at a time with fnv1 into the 8-word mix hash.
    for (int k = 0; k < 8; ++k)
    {
        const uint32_t* w = &mix.word32s[4 * k];
        r.mix_hash.word32s[k] = fnv1(fnv1(fnv1(w[0], w[1]), w[2]), w[3]);
    }
    uint8_t fin[96];
    // The final hash is Keccak-256 over the 64-byte seed followed by the 32-byte mix hash.
    std::memcpy(fin, seed.bytes, 64);
    std::memcpy(fin + 64, r.mix_hash.bytes, 32);
    r.final_hash = ethash_keccak256(fin, sizeof(fin));
    return r;
}

result hash(const epoch_context& context, const ethash_hash256& header, uint64_t nonce)
{
    const ethash_hash512* cache = context.light_cache;
    const int n = context.light_cache_num_items;
    // Each lookup rebuilds its 1024-bit item from the light cache, so no full dataset is needed.
    return hashimoto(header, nonce, static_cast<uint32_t>(context.full_dataset_num_items),
        [cache, n](uint32_t index) { return calculate_dataset_item_1024(cache, n, index); });
}

int find_epoch_number(const ethash_hash256& seed)
{
    // Per-thread memory of the last match; only the first 32-bit word of a seed is compared.
    thread_local int cachedEpoch = 0;
    thread_local ethash_hash256 cachedSeed = {};

    const uint32_t wanted = seed.word32s[0];
    if (cachedSeed.word32s[0] == wanted)
        return cachedEpoch;

    // After epoch 5 was found, a query for epoch 6 costs one hash here instead of a scan from 0.
    ethash_hash256 next = ethash_keccak256_32(cachedSeed.bytes);
    if (next.word32s[0] == wanted)
    {
        cachedSeed = next;
        return ++cachedEpoch;
    }

    // Otherwise scans from epoch 0 up to ETHASH_MAX_EPOCH_NUMBER - 1 and returns -1 when no seed
    // matches.
    ethash_hash256 s = {};
    for (int e = 0; e < ETHASH_MAX_EPOCH_NUMBER; ++e)
    {
        if (s.word32s[0] == wanted)
        {
            cachedSeed = s;
            cachedEpoch = e;
            return e;
        }
        s = ethash_keccak256_32(s.bytes);
    }
    return -1;
}

epoch_context_ptr get_global_epoch_context(int epoch)
{
    static std::mutex sharedMutex;
    static epoch_context_ptr sharedContext;
    thread_local epoch_context_ptr threadContext;

    if (threadContext && threadContext->epoch_number == epoch)
        return threadContext;

    // The thread's reference is dropped before the lock, so an old context nobody else holds is
    // freed, not kept alongside the new one.
    threadContext.reset();
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedContext || sharedContext->epoch_number != epoch)
    {
        // The old shared context is released before the new one is built, limiting memory held at
        // once. A failed build leaves the shared pointer empty, so null is returned.
        sharedContext.reset();
        ethash_epoch_context* built = ethash_create_epoch_context(epoch);
        if (built)
            sharedContext = epoch_context_ptr(built, [](const ethash_epoch_context* c) {
                ethash_destroy_epoch_context(const_cast<ethash_epoch_context*>(c));
            });
    }
    threadContext = sharedContext;
    return threadContext;
}
}  // namespace ethash
