/*
 * Checks full RandomX hashes for rx/0 against fixed answers: in light mode with and without
 * hardware AES, in full mode over a sparse dataset, and through the pipelined first/next calls.
 * Two caches, one for the text key and one for a 32-byte zero seed, are built once per suite. Each
 * test creates its VMs over a 2 MiB scratchpad and destroys them afterwards. The full-mode test
 * uses a recording light VM to learn which dataset items one hash reads. It computes only those
 * items and expects the full VMs to reach the same hash.
 */
#include "corvex/randomx/dataset.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm_interpreted.h"
#include "randomx_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace randomx;
using corvex::test::toHex;
using randomx_test::RecordingLightVm;
using randomx_test::SparseDataset;

namespace {

// Hashes of the benchmark job (112 zero bytes, nonce at byte 39, seed of 32 zero bytes) from the
// run whose rx/0 hash sum over 250 000 nonces matched the published reference.
const char *const benchmarkHashes[] = {
    "5592d909419b13097c2eaaff629d79534c9d782643cbe738472def83c7ef3bd3",
    "4b82fd4fdccc3870c7ae29a6a5467c965f76e79dbbc80630053c13eb31f80058",
    "cf3dfc39c32cb55e9a2f6c46f60b9eb3386e4a695df55b61ccf896ec2982913b",
};

// The nonce is copied in host byte order into bytes 39..42 of a 112-byte zero blob.
std::vector<uint8_t> benchmarkBlob(uint32_t nonce)
{
    std::vector<uint8_t> blob(112, 0);
    memcpy(blob.data() + 39, &nonce, 4);
    return blob;
}

// Same ownership as CacheHolder: the cache is released before its buffer vector is freed.
struct KeyedCache
{
    std::vector<uint8_t> memory = std::vector<uint8_t>(kCacheSize);
    Cache *cache                = nullptr;
    KeyedCache(const void *key, size_t size)
    {
        cache = createCache(0, memory.data());
        initCache(cache, key, size);
    }
    ~KeyedCache() { releaseCache(cache); }
};

class Hashing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        selectConfig(corvex::Algorithm::RX_0);
        const std::string key  = "test key 000";
        testKey                = new KeyedCache(key.data(), key.size());
        const uint8_t seed[32] = {};
        // The zero seed keys every benchmark-job hash.
        zeroSeed               = new KeyedCache(seed, sizeof(seed));
    }
    static void TearDownTestSuite()
    {
        delete testKey;
        delete zeroSeed;
    }

    // Takes a cache for light mode or a dataset for full mode, as the caller chooses; the VM is
    // destroyed before returning, so the scratchpad is free for the next call.
    std::string hashWith(uint32_t flags, Cache *cache, Dataset *dataset, const std::vector<uint8_t> &in)
    {
        Vm *vm = createVm(flags, cache, dataset, scratchpad.data(), 0);
        EXPECT_NE(vm, nullptr);
        uint8_t out[32];
        calculateHash(vm, in.data(), in.size(), out);
        destroyVm(vm);
        return toHex(out, 32);
    }

    static KeyedCache *testKey;
    static KeyedCache *zeroSeed;
    // 2097152 bytes, 2 MiB, shared by every VM this fixture creates.
    std::vector<uint8_t> scratchpad = std::vector<uint8_t>(2097152);
};

KeyedCache *Hashing::testKey  = nullptr;
KeyedCache *Hashing::zeroSeed = nullptr;

} // namespace

TEST_F(Hashing, PublishedKnownAnswerInLightModeWithBothAesForms)
{
    const std::string text = "This is a test";
    const std::vector<uint8_t> input(text.begin(), text.end());
    // Hardware and software AES must give the same hash.
    for (uint32_t flags : {kFlagHardAes, 0u}) {
        EXPECT_EQ(hashWith(flags, testKey->cache, nullptr, input),
                  "639183aae1bf4c9a35884cb46b09cad9175f04efd7684e7262a0ac1c2f0b4e3f")
            << "flags " << flags;
    }
}

TEST_F(Hashing, BenchmarkJobFixturesInLightMode)
{
    for (uint32_t nonce = 0; nonce < 3; ++nonce) {
        for (uint32_t flags : {kFlagHardAes, 0u}) {
            EXPECT_EQ(hashWith(flags, zeroSeed->cache, nullptr, benchmarkBlob(nonce)), benchmarkHashes[nonce])
                << "nonce " << nonce << " flags " << flags;
        }
    }
}

TEST_F(Hashing, FullModeReadsTheSameItemsAsLightMode)
{
    // The light VM notes the items one hash reads; only those are computed into a sparse
    // dataset, over which the full VMs must give the same hash.
    const std::vector<uint8_t> blob = benchmarkBlob(1);
    RecordingLightVm<0> recorder;
    recorder.setCache(zeroSeed->cache);
    recorder.setScratchpad(scratchpad.data());
    uint8_t light[32];
    calculateHash(&recorder, blob.data(), blob.size(), light);
    ASSERT_EQ(toHex(light, 32), benchmarkHashes[1]);
    // More than 1000 recorded reads shows that the recorder captured the hash's dataset accesses.
    ASSERT_GT(recorder.items.size(), 1000u);

    SparseDataset sparse;
    ASSERT_NE(sparse.dataset, nullptr);
    for (uint64_t item : recorder.items) {
        ASSERT_LT(item, kDatasetItemCount);
        // Each item is placed at item * kCacheLineSize, its place in a full dataset; items never
        // read are not computed.
        computeDatasetItem(zeroSeed->cache, sparse.memory + item * kCacheLineSize, item);
    }
    // Full-mode VMs get no cache, so the hash can only come from the sparse dataset.
    for (uint32_t flags : {kFlagHardAes | kFlagFullMem, kFlagFullMem}) {
        EXPECT_EQ(hashWith(flags, nullptr, sparse.dataset, blob), benchmarkHashes[1]) << "flags " << flags;
    }
}

TEST_F(Hashing, PipelinedHashingGivesThePreviousInputsHash)
{
    for (uint32_t flags : {kFlagHardAes, 0u}) {
        Vm *vm = createVm(flags, zeroSeed->cache, nullptr, scratchpad.data(), 0);
        ASSERT_NE(vm, nullptr);
        alignas(16) uint64_t temp[8];
        uint8_t out[32];
        std::vector<uint8_t> blob = benchmarkBlob(0);
        // First starts nonce 0 and returns nothing; each Next starts its own input and returns the
        // previous input's hash, so nonce n yields the hash of n-1; temp carries the state between
        // these calls.
        calculateHashFirst(vm, temp, blob.data(), blob.size());
        for (uint32_t nonce = 1; nonce <= 3; ++nonce) {
            blob = benchmarkBlob(nonce);
            calculateHashNext(vm, temp, blob.data(), blob.size(), out);
            EXPECT_EQ(toHex(out, 32), benchmarkHashes[nonce - 1]) << "nonce " << nonce - 1 << " flags " << flags;
        }
        // The same VM then hashes one input on its own.
        blob = benchmarkBlob(2);
        // After the pipeline, the same VM still gives the direct hash for a single input.
        calculateHash(vm, blob.data(), blob.size(), out);
        EXPECT_EQ(toHex(out, 32), benchmarkHashes[2]);
        destroyVm(vm);
    }
}
