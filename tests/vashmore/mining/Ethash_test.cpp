// Ethash on the CPU against the published and computed known answers.

#include "vashmore/mining/Ethash.h"
#include "vashmore/mining/EthashAux.h"

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/test_hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vashtest::hexOf;

namespace
{
// Parses a hex string into an ethash_hash256 through the shared test helper, so the known answers
// below can stay as readable hex.
ethash_hash256 hash256From(const std::string& hex)
{
    return vashtest::hashFromHex<ethash_hash256>(hex);
}
}  // namespace

// Keccak-256 and SHA3-256 differ only in their padding, so a wrong padding changes both the
// empty-input digest and the 32-zero-byte digest.
TEST(EthashKeccak, OriginalPaddingNotSha3)
{
    EXPECT_EQ(hexOf(ethash_keccak256(nullptr, 0)),
        "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    uint8_t zeros[32] = {};
    // The 32-byte entry point is checked on its own. Its result on zero bytes is the same string
    // that the Seeds test expects for epoch 1, because seed 1 is the hash of the zero seed.
    EXPECT_EQ(hexOf(ethash_keccak256_32(zeros)), "290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563");
}

TEST(EthashKeccak, UnrolledPermutationEqualsPlainForm)
{
    // Runs the unrolled and the reference Keccak-f[1600] on identical 25-lane states over eight
    // trials. Trial 0 keeps every lane zero, and the other seven fill the lanes from an xorshift
    // generator.
    uint64_t fast[25], plain[25];
    // The xorshift state must start nonzero, or the shifts and xors keep it at zero forever.
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (int trial = 0; trial < 8; ++trial)
    {
        for (int i = 0; i < 25; ++i)
        {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            fast[i] = plain[i] = trial == 0 ? 0 : x;
        }
        // Both permutations work in place on their own copy. ASSERT stops at the first lane that
        // differs and names the trial and the lane.
        ethash_keccakf1600(fast);
        ethash::keccakf1600_reference(plain);
        for (int i = 0; i < 25; ++i)
            ASSERT_EQ(fast[i], plain[i]) << "trial " << trial << " lane " << i;
    }
}

TEST(EthashSizes, LargestPrime)
{
    // Inputs below 2 give 0, and a prime returns itself (2, 3). Any other input gives the next
    // prime down: 4→3, 10→7. The squares 25, 49 and 121 catch a primality test that never tries
    // the square root. For example, 121 = 11·11 must not come back as prime, so it gives 113.
    const int cases[][2] = {{-5, 0}, {0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 3}, {10, 7}, {25, 23}, {49, 47}, {121, 113}};
    for (const auto& c : cases)
        EXPECT_EQ(ethash_find_largest_prime(c[0]), c[1]) << c[0];
}

TEST(EthashSizes, PublishedTableRows)
{
    // Sizes are in bytes. A cache item is 64 bytes and a dataset item is 128 bytes, so the item
    // counts are scaled by those factors before comparing.
    struct Row
    {
        int epoch;
        uint64_t cacheBytes;
        uint64_t datasetBytes;  // 0: not checked
    };
    // Epochs 520 and 1574 catch a primality test that stops below floor(sqrt(n)).
    const Row rows[] = {{0, 16776896, 1073739904}, {1, 16907456, 1082130304}, {2, 17039296, 1090514816},
        {520, 84934336, 0}, {1574, 223083968, 0}, {2046, 284950208, 18236833408ULL},
        {2047, 285081536, 18245220736ULL}};
    for (const Row& r : rows)
    {
        // Worked for epoch 0: 262139 items × 64 = 16776896 bytes, which is the first row.
        EXPECT_EQ(uint64_t(ethash_calculate_light_cache_num_items(r.epoch)) * 64, r.cacheBytes) << r.epoch;
        // Rows with a dataset size of 0 check only the cache.
        if (r.datasetBytes)
        {
            EXPECT_EQ(uint64_t(ethash_calculate_full_dataset_num_items(r.epoch)) * 128, r.datasetBytes) << r.epoch;
        }
    }
    EXPECT_EQ(ethash_calculate_light_cache_num_items(0), 262139);
    // 8388593 items × 128 = 1073739904 bytes, which matches the epoch 0 row.
    EXPECT_EQ(ethash_calculate_full_dataset_num_items(0), 8388593);
}

TEST(EthashSizes, Seeds)
{
    // The epoch 0 seed is 32 zero bytes, shown as 64 hex zeros. Each later seed hashes the one
    // before it, so seed 1 equals ethash_keccak256_32 of zeros.
    EXPECT_EQ(hexOf(ethash_calculate_epoch_seed(0)), std::string(64, '0'));
    EXPECT_EQ(hexOf(ethash_calculate_epoch_seed(1)), "290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563");
    EXPECT_EQ(hexOf(ethash_calculate_epoch_seed(2)), "510e4e770828ddbf7f7b00ab00a9f6adaf81c0dc9cc85f1f8249c256942d61d9");
}

// The official 131072-byte case: a 2048-item cache from the zero seed and the
// first 2048 dataset nodes over it.
TEST(EthashLight, SmallCacheAndDatasetKnownAnswers)
{
    std::vector<ethash_hash512> cache(2048);
    // The vector of hash512 is contiguous, so cache[0].bytes spans all 2048 × 64 bytes and one
    // hash covers the whole cache.
    ethash_build_light_cache(cache.data(), 2048, ethash_hash256{});
    EXPECT_EQ(hexOf(ethash_keccak256(cache[0].bytes, cache.size() * 64)),
        "57e1ce45602dabf21a12c750872b2db8ee6437fff8ad0e1326e3af62653be7c4");

    std::vector<ethash_hash512> nodes(2048);
    for (uint32_t i = 0; i < 2048; ++i)
        nodes[i] = ethash::calculate_dataset_node(cache.data(), 2048, i);
    EXPECT_EQ(hexOf(ethash_keccak256(nodes[0].bytes, nodes.size() * 64)),
        "e22e2d9d1d3b150c1aa5f1670fba8664317903ea1e7f09928bfcb141a8d72468");

    // The side-by-side item form equals its two nodes.
    for (uint32_t k : {0u, 1u, 1023u})
    {
        // Item k holds nodes 2k and 2k+1. For example, k = 1023 must match nodes 2046 and 2047,
        // the last pair.
        ethash_hash1024 item = ethash::calculate_dataset_item_1024(cache.data(), 2048, k);
        EXPECT_EQ(0, std::memcmp(item.hash512s[0].bytes, nodes[2 * k].bytes, 64)) << k;
        EXPECT_EQ(0, std::memcmp(item.hash512s[1].bytes, nodes[2 * k + 1].bytes, 64)) << k;
    }
}

TEST(EthashEpoch0, ContextAndBlockOne)
{
    // Asks for the process-wide context of epoch 0. The same context is reused by the later tests
    // and by EthashAux.
    ethash::epoch_context_ptr ctx = ethash::get_global_epoch_context(0);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->epoch_number, 0);
    EXPECT_EQ(ctx->light_cache_num_items, 262139);
    EXPECT_EQ(ctx->full_dataset_num_items, 8388593);
    // The whole light cache is hashed first, then its first item and dataset node 0, so a mismatch
    // can be narrowed to cache building or node computation.
    EXPECT_EQ(hexOf(ethash_keccak256(ctx->light_cache[0].bytes, size_t(ctx->light_cache_num_items) * 64)),
        "35ded12eecf2ce2e8da2e15c06d463aae9b84cb2530a00b932e4bbc484cde353");
    EXPECT_EQ(hexOf(ctx->light_cache[0]),
        "5e493e76a1318e50815c6ce77950425532964ebbb8dcf94718991fa9a82eaf37658de68ca6fe078884e803da3a26a4aa56420a6867ebcd9ab0f29b08d1c48fed");
    EXPECT_EQ(hexOf(ethash::calculate_dataset_node(ctx->light_cache, ctx->light_cache_num_items, 0)),
        "22db2229cc516c46d2210086f1ab417e0bd1c3827c5ecc6af7d3a33f8dae332bab5aa31fc58e71cff27666e81bf418775e74839743ca9d410fdf514d009bcec2");

    const ethash_hash256 header = hash256From("85913a3057ea8bec78cd916871ca73802e77724e014dda65add3405d02240eb7");
    // Block 1's header and nonce must give both the known mix hash and the known final hash.
    const ethash::result r = ethash::hash(*ctx, header, 0x539bd4979fef1ec4ULL);
    EXPECT_EQ(hexOf(r.mix_hash), "969b900de27b6ac6a67742365dd65f55a0526c41fd18e1b16f1a1215c2e66f59");
    EXPECT_EQ(hexOf(r.final_hash), "000000002bc095dd4de049873e6302c3f14a7f2e5b5a1f60cdf1f1798164d610");

    // The same through EthashAux, as the farm checks a solution.
    dev::eth::Result aux = dev::eth::EthashAux::eval(
        0, dev::h256("85913a3057ea8bec78cd916871ca73802e77724e014dda65add3405d02240eb7"), 0x539bd4979fef1ec4ULL);
    EXPECT_EQ(aux.mixHash.hex(), "969b900de27b6ac6a67742365dd65f55a0526c41fd18e1b16f1a1215c2e66f59");
    EXPECT_EQ(aux.value.hex(), "000000002bc095dd4de049873e6302c3f14a7f2e5b5a1f60cdf1f1798164d610");
}

TEST(EthashEpoch, SharedContextPerEpoch)
{
    ethash::epoch_context_ptr mine = ethash::get_global_epoch_context(0);
    ethash::epoch_context_ptr other;
    // A second thread asking for the same epoch receives the very same object, not a rebuilt copy.
    std::thread([&] { other = ethash::get_global_epoch_context(0); }).join();
    EXPECT_EQ(mine.get(), other.get());  // built once, shared

    // Another thread moving on to epoch 1 leaves this thread's context alive.
    ethash::epoch_context_ptr next;
    std::thread([&] { next = ethash::get_global_epoch_context(1); }).join();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->epoch_number, 1);
    // After epoch 1 has been built elsewhere, epoch 0 still resolves to the original object. The
    // shared pointer `mine` keeps it and its sizes valid.
    EXPECT_EQ(ethash::get_global_epoch_context(0).get(), mine.get());
    EXPECT_EQ(mine->light_cache_num_items, 262139);

    // A negative epoch number yields a null context rather than one with sizes.
    EXPECT_EQ(ethash_create_epoch_context(-1), nullptr);
}

TEST(EthashEpoch, FindEpochNumber)
{
    // Run on fresh threads so the per-thread memory starts at epoch 0.
    auto onFreshThread = [](const ethash_hash256& seed) {
        // -2 differs from the -1 that find_epoch_number returns on a miss, so a thread that never
        // ran cannot pass for either result.
        int e = -2;
        std::thread([&] { e = ethash::find_epoch_number(seed); }).join();
        return e;
    };
    EXPECT_EQ(onFreshThread(ethash_hash256{}), 0);
    EXPECT_EQ(onFreshThread(ethash_calculate_epoch_seed(1)), 1);  // next-seed step
    EXPECT_EQ(onFreshThread(ethash_calculate_epoch_seed(250)), 250);  // full search

    ethash_hash256 tail = ethash_calculate_epoch_seed(7);
    // Bytes 4 and 31 both lie outside word32s[0], which covers bytes 0 to 3, so neither change
    // affects the lookup.
    tail.bytes[31] ^= 0xff;
    tail.bytes[4] ^= 0x01;
    EXPECT_EQ(onFreshThread(tail), 7);  // only the first word counts

    ethash_hash256 none = {};
    // This seed's first word is expected to match none of the searched epochs, so the lookup
    // returns -1.
    none.word32s[0] = 0xdeadbeef;
    std::thread([&] {
        // All four lookups share one thread, so the memory left by finding epoch 3 decides how the
        // later calls are answered.
        EXPECT_EQ(ethash::find_epoch_number(ethash_calculate_epoch_seed(3)), 3);
        EXPECT_EQ(ethash::find_epoch_number(none), -1);
        // The remembered pair is kept after a miss: epoch 4 is its next seed.
        EXPECT_EQ(ethash::find_epoch_number(ethash_calculate_epoch_seed(4)), 4);
        // Asking again for the seed just found must still return 4, whatever pair the previous
        // call left behind.
        EXPECT_EQ(ethash::find_epoch_number(ethash_calculate_epoch_seed(4)), 4);
    }).join();
}
