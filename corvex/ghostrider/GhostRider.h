// The GhostRider proof of work: fifteen 512-bit hash functions (the core hashes) chained in an order
// taken from the previous-block hash of the header, mixed with three CryptoNight passes of six
// special sub-variants, over eight lanes per call.
//
// Threads: every mining thread calls hash() at once with its own buffers and contexts. The only shared
// state is the record of the last logged CryptoNight triple, an atomic. Nothing is allocated per call.
// Failure: none is reported; the REQUIRES below are the caller's to keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvex {
class Job;
struct cryptonight_ctx;
} // namespace corvex

namespace ghostrider {

constexpr size_t kLanes = 8;
// The largest sub-variant's scratchpad: what ctx[0] must hold.
constexpr size_t kScratchpadSize = 2 * 1024 * 1024;

// One-shot 512-bit hash of len bytes at data into 64 bytes at out; out may equal data.
using CoreHashFn = void (*)(const void* data, size_t len, void* out);

// Indexed by the core order: BLAKE, BMW, Groestl, JH, Keccak, Skein, Luffa, CubeHash, SHAvite-3,
// SIMD, ECHO, Hamsi, Fugue, Shabal, Whirlpool (all 512-bit).
constexpr size_t kCoreHashCount = 15;
extern const CoreHashFn coreHashes[kCoreHashCount];

// A helper thread of a mining thread. None is ever made: the pointer is always null.
class HelperThread;

// Lane i reads size bytes at data + i * size and writes its 32-byte hash at output + 32 * i. The
// orders come from bytes 4..35 of lane 0 (the previous-block hash), shared by all lanes. Every
// CryptoNight pass runs on ctx[0]'s state and scratchpad; scratchpad pointers are left as found.
// With verbose set, a CryptoNight triple unlike the last one logged is logged in three lines
// ("GhostRider algo 1: cn/dark (512 KB)" ...) before hashing.
// REQUIRES: size >= 36; eight lanes of input and output; ctx[0]'s scratchpad >= kScratchpadSize.
void hash(const uint8_t* data, size_t size, uint8_t* output, corvex::cryptonight_ctx** ctx, HelperThread* helper,
          bool verbose);

// Hooks of the mining core: nothing to do without a helper thread. A CPU worker asks for its helper
// with its own affinity and priority and the affinities of its launch list; it gets none (null), so
// it counts as one thread and hashes every lane itself.
void onNewJob(const corvex::Job& job);
HelperThread* createHelperThread(int64_t affinity, int priority, const std::vector<int64_t>& affinities);
void destroyHelperThread(HelperThread* helper);   // null does nothing

// The self-test: eight 80-byte blobs, zero but for byte 0 = the lane number and bytes 4..5 = 528
// (little-endian), hashed, then again with 1347; together the two calls pass through all fifteen
// core hashes and all six sub-variants. Only the first eight bytes of the XOR of the two outputs are
// published (kSelfTestPublished), so a third call hashes a published block header in every lane and
// compares every lane with its published hash. True when all match. Verbose is clear throughout.
// REQUIRES: ctx as for hash().
extern const uint8_t kSelfTestPublished[8];
bool selfTest(corvex::cryptonight_ctx** ctx, HelperThread* helper);

namespace detail {

// Walks the 64 nibbles of the 32 bytes at h (low nibble of each byte first) taking nibble mod count
// when not yet taken, until count values are taken; missing values follow in ascending order.
// count is 15 (the core order) or 6 (the CryptoNight order).
void order(const uint8_t* h, unsigned count, uint8_t* out);

// hash() with the AES flavour of the CryptoNight passes chosen by the caller.
void hash(const uint8_t* data, size_t size, uint8_t* output, corvex::cryptonight_ctx** ctx, bool verbose,
          bool hardwareAes);

} // namespace detail

} // namespace ghostrider
