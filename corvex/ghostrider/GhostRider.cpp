/*
 * Computes GhostRider hashes for eight lanes per call. detail::order turns bytes 4..35 of lane 0
 * into a permutation of the fifteen core hashes and another of the six CryptoNight sub-variants.
 * detail::hash then runs three rounds, each of five core hashes and one CryptoNight pass, and
 * feeds each lane's 32-byte result, zero-padded to 64 bytes, into the next round. The only state
 * written across calls is the atomic last-logged triple and the cached hardware AES flag. The
 * helper-thread hooks do nothing, and selfTest checks hash() against fixed expected bytes.
 */
#include "corvex/ghostrider/GhostRider.h"

#include <atomic>
#include <cstring>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/hashes/blake.h"
#include "corvex/hashes/bmw.h"
#include "corvex/hashes/cubehash.h"
#include "corvex/hashes/echo.h"
#include "corvex/hashes/fugue.h"
#include "corvex/hashes/groestl.h"
#include "corvex/hashes/hamsi.h"
#include "corvex/hashes/jh.h"
#include "corvex/hashes/keccak.h"
#include "corvex/hashes/luffa.h"
#include "corvex/hashes/shabal.h"
#include "corvex/hashes/shavite.h"
#include "corvex/hashes/simd.h"
#include "corvex/hashes/skein.h"
#include "corvex/hashes/whirlpool.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace ghostrider {
namespace {

// Init, one Update over the whole input, Close: the input is absorbed before the digest is written,
// so out may be the input buffer.
template <typename Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, const void*, size_t), void (*Close)(Ctx*, void*)>
void oneShot(const void* data, size_t len, void* out)
{
    Ctx ctx;
    Init(&ctx);
    Update(&ctx, data, len);
    Close(&ctx, out);
}

// A CryptoNight order value indexes kSubVariants, so the order of its entries is part of the hash;
// the name is only logged.
struct SubVariant {
    uint32_t id;
    const char* name;
};

const SubVariant kSubVariants[6] = {
    {corvex::CN_GR_DARK, "cn/dark (512 KB)"},
    {corvex::CN_GR_DARK_LITE, "cn/dark-lite (256 KB)"},
    {corvex::CN_GR_FAST, "cn/fast (2 MB)"},
    {corvex::CN_GR_LITE, "cn/lite (1 MB)"},
    {corvex::CN_GR_TURTLE, "cn/turtle (256 KB)"},
    {corvex::CN_GR_TURTLE_LITE, "cn/turtle-lite (128 KB)"},
};

// Three rounds of five use each of the fifteen core hashes exactly once, because the core order is
// a permutation of 0..14.
constexpr size_t kRounds = 3;
constexpr size_t kCoreHashesPerRound = 5;

// The three sub-variant indices of the last logged triple, one per byte; all ones before the first.
std::atomic<uint32_t> lastLoggedTriple{0xFFFFFFFFu};

// Packs the three indices one per byte, so {2, 0, 5} becomes 0x050002. exchange stores the new
// word and returns the old one in one step, so when several threads reach the same new triple,
// only one sees a change and logs it.
void logTriple(const uint8_t* cnOrder)
{
    const uint32_t triple = uint32_t(cnOrder[0]) | uint32_t(cnOrder[1]) << 8 | uint32_t(cnOrder[2]) << 16;
    if (lastLoggedTriple.exchange(triple) == triple) {
        return;
    }
    for (size_t r = 0; r < kRounds; ++r) {
        corvex::Logger::print(corvex::LogLevel::INFO, "%s GhostRider algo %d: %s", corvex::LogTag::cpu(), int(r + 1),
                              kSubVariants[cnOrder[r]].name);
    }
}

// The function-local static is initialised once, even when first calls are concurrent, so the CPU
// is queried only on the first call.
bool hardwareAes()
{
    static const bool has = corvex::cnaes::hasHardwareAes();
    return has;
}

// Bytes 4 and 5 hold previousHashStart little-endian and are the only non-zero bytes among the 32
// that detail::order reads. Byte 0 makes each lane's input differ without touching the orders.
void selfTestBlobs(uint8_t (&blobs)[kLanes][80], uint16_t previousHashStart)
{
    memset(blobs, 0, sizeof(blobs));
    for (size_t i = 0; i < kLanes; ++i) {
        blobs[i][0] = uint8_t(i);
        blobs[i][4] = uint8_t(previousHashStart);
        blobs[i][5] = uint8_t(previousHashStart >> 8);
    }
}

} // namespace

// Entries follow the numbering of the core order. Every entry is a oneShot, which is what lets
// hash() pass the same buffer as input and output.
const CoreHashFn coreHashes[kCoreHashCount] = {
    oneShot<hashes::BlakeBigContext, hashes::blake512Init, hashes::blake512Update, hashes::blake512Close>,
    oneShot<hashes::BmwBigContext, hashes::bmw512Init, hashes::bmw512Update, hashes::bmw512Close>,
    oneShot<hashes::GroestlBigContext, hashes::groestl512Init, hashes::groestl512Update, hashes::groestl512Close>,
    oneShot<hashes::JhContext, hashes::jh512Init, hashes::jh512Update, hashes::jh512Close>,
    oneShot<hashes::KeccakContext, hashes::keccak512Init, hashes::keccak512Update, hashes::keccak512Close>,
    oneShot<hashes::SkeinBigContext, hashes::skein512Init, hashes::skein512Update, hashes::skein512Close>,
    oneShot<hashes::Luffa512Context, hashes::luffa512Init, hashes::luffa512Update, hashes::luffa512Close>,
    oneShot<hashes::CubehashContext, hashes::cubehash512Init, hashes::cubehash512Update, hashes::cubehash512Close>,
    oneShot<hashes::ShaviteBigContext, hashes::shavite512Init, hashes::shavite512Update, hashes::shavite512Close>,
    oneShot<hashes::SimdBigContext, hashes::simd512Init, hashes::simd512Update, hashes::simd512Close>,
    oneShot<hashes::EchoBigContext, hashes::echo512Init, hashes::echo512Update, hashes::echo512Close>,
    oneShot<hashes::HamsiBigContext, hashes::hamsi512Init, hashes::hamsi512Update, hashes::hamsi512Close>,
    oneShot<hashes::FugueContext, hashes::fugue512Init, hashes::fugue512Update, hashes::fugue512Close>,
    oneShot<hashes::ShabalContext, hashes::shabal512Init, hashes::shabal512Update, hashes::shabal512Close>,
    oneShot<hashes::WhirlpoolContext, hashes::whirlpoolInit, hashes::whirlpoolUpdate, hashes::whirlpoolClose>,
};

namespace detail {

// Example: with h[0] = 0xA3 and zeros after it, count 15 takes 3, 10 and 0. The second pass then
// appends 1, 2, 4 ... 9 and 11 ... 14.
void order(const uint8_t* h, unsigned count, uint8_t* out)
{
    bool taken[16] = {};
    unsigned n = 0;
    for (unsigned k = 0; k < 64 && n < count; ++k) {
        const unsigned nibble = (k % 2 == 0) ? (h[k / 2] & 15) : (h[k / 2] >> 4);
        const unsigned candidate = nibble % count;
        if (!taken[candidate]) {
            taken[candidate] = true;
            out[n++] = uint8_t(candidate);
        }
    }
    // Appends the values that never appeared, so out is always a permutation of 0..count-1 even
    // when nibbles repeat.
    for (unsigned v = 0; v < count && n < count; ++v) {
        if (!taken[v]) {
            out[n++] = uint8_t(v);
        }
    }
}

void hash(const uint8_t* data, size_t size, uint8_t* output, corvex::cryptonight_ctx** ctx, bool verbose,
          bool hardwareAes)
{
    uint8_t coreOrder[kCoreHashCount];
    uint8_t cnOrder[6];
    order(data + 4, kCoreHashCount, coreOrder);
    order(data + 4, 6, cnOrder);
    if (verbose) {
        logTriple(cnOrder);
    }

    const corvex::CnHashKind kind = corvex::cnHashKind(1, hardwareAes);
    alignas(16) uint8_t lanes[kLanes][64];
    for (size_t r = 0; r < kRounds; ++r) {
        const uint8_t* core = coreOrder + kCoreHashesPerRound * r;
        for (size_t i = 0; i < kLanes; ++i) {
            if (r == 0) {
                coreHashes[core[0]](data + i * size, size, lanes[i]);
            } else {
                coreHashes[core[0]](lanes[i], 64, lanes[i]);
            }
        }
        // One function over all lanes before the next keeps its code and tables in the cache.
        for (size_t c = 1; c < kCoreHashesPerRound; ++c) {
            const CoreHashFn fn = coreHashes[core[c]];
            for (size_t i = 0; i < kLanes; ++i) {
                fn(lanes[i], 64, lanes[i]);
            }
        }
        // Looked up per round because each round can use a different sub-variant; all lanes of the
        // round share it and ctx.
        const corvex::CnHashFn cn = corvex::CnHashRegistry::find(kSubVariants[cnOrder[r]].id, kind, 1);
        for (size_t i = 0; i < kLanes; ++i) {
            // output serves as each pass's scratch, so after the third round it holds the final
            // hashes. The copy back and the zeroed upper half give the next round a 64-byte input.
            cn(lanes[i], 64, output + 32 * i, ctx, 0);
            memcpy(lanes[i], output + 32 * i, 32);
            memset(lanes[i] + 32, 0, 32);
        }
    }
}

} // namespace detail

void hash(const uint8_t* data, size_t size, uint8_t* output, corvex::cryptonight_ctx** ctx, HelperThread*,
          bool verbose)
{
    detail::hash(data, size, output, ctx, verbose, hardwareAes());
}

void onNewJob(const corvex::Job&) {}

HelperThread* createHelperThread(int64_t, int, const std::vector<int64_t>&) { return nullptr; }

void destroyHelperThread(HelperThread*) {}

namespace {

// Mainnet block 1 of the coin that introduced GhostRider and its published proof-of-work hash.
const uint8_t kBlock1Header[80] = {
    0x00, 0x00, 0x00, 0x20, 0xa0, 0xee, 0xca, 0x41, 0x6f, 0x68, 0x53, 0x30, 0xd9, 0x3d, 0xda, 0x38,
    0xdc, 0x86, 0xf5, 0xd3, 0xa9, 0xbf, 0xff, 0x55, 0xc6, 0x8f, 0xda, 0x7a, 0x56, 0xb9, 0x78, 0x72,
    0xf0, 0x5d, 0x9e, 0xb7, 0x48, 0x48, 0x10, 0xe6, 0x59, 0x2b, 0x02, 0xc2, 0xdd, 0xc5, 0x2d, 0xbf,
    0x88, 0xcc, 0x4c, 0x9c, 0x8e, 0xa9, 0xf8, 0x0e, 0x5d, 0x1a, 0xfb, 0x11, 0xee, 0x22, 0xc2, 0xf9,
    0x12, 0x8d, 0x06, 0xa9, 0x9a, 0x65, 0x39, 0x60, 0xff, 0x1f, 0x00, 0x20, 0xb9, 0x02, 0x00, 0x00,
};
const uint8_t kBlock1Hash[32] = {
    0x23, 0x84, 0x08, 0xf6, 0x61, 0x9d, 0xb7, 0xd7, 0x11, 0x75, 0xd3, 0x59, 0xbd, 0x31, 0xd6, 0x51,
    0xfc, 0x02, 0xdc, 0xfd, 0xc8, 0x4b, 0xc6, 0xd2, 0x8d, 0xa6, 0x43, 0x6f, 0xed, 0xa5, 0x1f, 0x00,
};

} // namespace

// Compared with the first eight bytes of lane 0 in the XOR of the two self-test outputs.
const uint8_t kSelfTestPublished[8] = {0x42, 0x17, 0x0c, 0xc1, 0x85, 0xe6, 0x76, 0x3c};

bool selfTest(corvex::cryptonight_ctx** ctx, HelperThread* helper)
{
    uint8_t blobs[kLanes][80];
    uint8_t first[kLanes * 32];
    uint8_t second[kLanes * 32];
    // With 528, bytes 4 and 5 are 0x10 and 0x02, giving the nibbles 0, 1, 2, then zeros. That
    // makes both orders the identity: core hashes 0..14 in order and sub-variants 0, 1, 2.
    selfTestBlobs(blobs, 528);
    hash(&blobs[0][0], 80, first, ctx, helper, false);
    // With 1347, bytes 4 and 5 are 0x43 and 0x05, giving nibbles 3, 4, 5, 0. The CryptoNight order
    // becomes 3 4 5 0 1 2, so this call uses sub-variants 3, 4, 5 and the two calls together cover
    // all six.
    selfTestBlobs(blobs, 1347);
    hash(&blobs[0][0], 80, second, ctx, helper, false);
    for (size_t i = 0; i < sizeof(kSelfTestPublished); ++i) {
        if ((first[i] ^ second[i]) != kSelfTestPublished[i]) {
            return false;
        }
    }

    // Every lane gets the same header, so every lane must produce the same published hash.
    for (size_t i = 0; i < kLanes; ++i) {
        memcpy(blobs[i], kBlock1Header, sizeof(kBlock1Header));
    }
    hash(&blobs[0][0], 80, first, ctx, helper, false);
    for (size_t i = 0; i < kLanes; ++i) {
        if (memcmp(first + 32 * i, kBlock1Hash, sizeof(kBlock1Hash)) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace ghostrider
