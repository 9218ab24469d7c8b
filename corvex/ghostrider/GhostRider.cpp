#include "corvex/ghostrider/GhostRider.h"

#include <atomic>
#include <cstring>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/ghostrider/hashes/blake.h"
#include "corvex/ghostrider/hashes/bmw.h"
#include "corvex/ghostrider/hashes/cubehash.h"
#include "corvex/ghostrider/hashes/echo.h"
#include "corvex/ghostrider/hashes/fugue.h"
#include "corvex/ghostrider/hashes/groestl.h"
#include "corvex/ghostrider/hashes/hamsi.h"
#include "corvex/ghostrider/hashes/jh.h"
#include "corvex/ghostrider/hashes/keccak.h"
#include "corvex/ghostrider/hashes/luffa.h"
#include "corvex/ghostrider/hashes/shabal.h"
#include "corvex/ghostrider/hashes/shavite.h"
#include "corvex/ghostrider/hashes/simd.h"
#include "corvex/ghostrider/hashes/skein.h"
#include "corvex/ghostrider/hashes/whirlpool.h"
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

constexpr size_t kRounds = 3;
constexpr size_t kCoreHashesPerRound = 5;

// The three sub-variant indices of the last logged triple, one per byte; all ones before the first.
std::atomic<uint32_t> lastLoggedTriple{0xFFFFFFFFu};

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

bool hardwareAes()
{
    static const bool has = corvex::cnaes::hasHardwareAes();
    return has;
}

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

const CoreHashFn coreHashes[kCoreHashCount] = {
    oneShot<BlakeBigContext, blake512Init, blake512Update, blake512Close>,
    oneShot<BmwBigContext, bmw512Init, bmw512Update, bmw512Close>,
    oneShot<GroestlBigContext, groestl512Init, groestl512Update, groestl512Close>,
    oneShot<JhContext, jh512Init, jh512Update, jh512Close>,
    oneShot<KeccakContext, keccak512Init, keccak512Update, keccak512Close>,
    oneShot<SkeinBigContext, skein512Init, skein512Update, skein512Close>,
    oneShot<Luffa512Context, luffa512Init, luffa512Update, luffa512Close>,
    oneShot<CubehashContext, cubehash512Init, cubehash512Update, cubehash512Close>,
    oneShot<ShaviteBigContext, shavite512Init, shavite512Update, shavite512Close>,
    oneShot<SimdBigContext, simd512Init, simd512Update, simd512Close>,
    oneShot<EchoBigContext, echo512Init, echo512Update, echo512Close>,
    oneShot<HamsiBigContext, hamsi512Init, hamsi512Update, hamsi512Close>,
    oneShot<FugueContext, fugue512Init, fugue512Update, fugue512Close>,
    oneShot<ShabalContext, shabal512Init, shabal512Update, shabal512Close>,
    oneShot<WhirlpoolContext, whirlpoolInit, whirlpoolUpdate, whirlpoolClose>,
};

namespace detail {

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
        const corvex::CnHashFn cn = corvex::CnHashRegistry::find(kSubVariants[cnOrder[r]].id, kind, 1);
        for (size_t i = 0; i < kLanes; ++i) {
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

HelperThread* createHelperThread(int64_t, int) { return nullptr; }

void destroyHelperThread(HelperThread*) {}

// The first eight bytes are the published value; the rest were computed by this chain, which
// reproduces the published hash of a real block.
const uint8_t kSelfTestAnswer[256] = {
    0x42, 0x17, 0x0c, 0xc1, 0x85, 0xe6, 0x76, 0x3c, 0xc7, 0xcb, 0x27, 0xc4, 0x17, 0x39, 0x2d, 0xe2,
    0x29, 0x6b, 0x40, 0x66, 0x85, 0xa4, 0xe3, 0xd3, 0x8c, 0xe9, 0xa5, 0x8f, 0x10, 0xfc, 0x81, 0xe4,
    0x90, 0x56, 0xf2, 0x9e, 0x00, 0xd0, 0xf8, 0xa1, 0x88, 0x82, 0x86, 0xc0, 0x86, 0x04, 0x6b, 0x0e,
    0x9a, 0xdb, 0xdb, 0xfd, 0x23, 0x16, 0x77, 0x94, 0xfe, 0x58, 0x93, 0x05, 0x10, 0x3f, 0x27, 0x75,
    0x51, 0x44, 0xf3, 0x5f, 0xe2, 0xf9, 0x61, 0xbe, 0xc0, 0x30, 0xb5, 0x8e, 0xb1, 0x1b, 0xa1, 0xf7,
    0x06, 0x4e, 0xf1, 0x6a, 0xfd, 0xa5, 0x44, 0x8e, 0x64, 0x47, 0x8c, 0x67, 0x51, 0xe2, 0x5c, 0x55,
    0x3e, 0x39, 0xa6, 0xa5, 0xf7, 0xb8, 0xd0, 0x5e, 0xe2, 0xbf, 0x92, 0x44, 0xd9, 0xaa, 0x76, 0x22,
    0xe3, 0x3e, 0x15, 0x96, 0xd8, 0x6a, 0x78, 0x2d, 0xa9, 0x77, 0x24, 0x1a, 0x4b, 0xe7, 0x5a, 0x2e,
    0x89, 0x77, 0xae, 0x92, 0xe4, 0xa4, 0x2d, 0xaf, 0x0b, 0x27, 0x09, 0xb2, 0x5f, 0x95, 0x61, 0xa9,
    0xa8, 0xbe, 0x5d, 0x39, 0xbe, 0x41, 0x5f, 0x9c, 0x67, 0x28, 0x48, 0x4f, 0xae, 0x2a, 0x50, 0x2b,
    0xb8, 0xc7, 0x42, 0x73, 0x51, 0x60, 0x59, 0xd8, 0x9c, 0xba, 0x22, 0x2f, 0x8e, 0x34, 0xde, 0xc8,
    0x1b, 0xae, 0x9e, 0xbd, 0xf7, 0xe8, 0xfd, 0x8a, 0x97, 0xbe, 0xf0, 0x47, 0xac, 0x27, 0xdd, 0x28,
    0xc9, 0x28, 0xa8, 0x7b, 0x2a, 0xb8, 0x90, 0x3e, 0xca, 0xb4, 0x78, 0x44, 0xce, 0xcd, 0x91, 0xec,
    0xc2, 0x5a, 0x17, 0x59, 0x7c, 0x14, 0xf8, 0x95, 0x28, 0x14, 0xc3, 0xad, 0xc4, 0xe1, 0x13, 0x5a,
    0xc4, 0xa7, 0xc7, 0x77, 0xad, 0xf8, 0x09, 0x61, 0x16, 0xbb, 0xaa, 0x7e, 0xab, 0xc3, 0x00, 0x25,
    0xba, 0xa8, 0x97, 0xc7, 0x7d, 0x38, 0x46, 0x0e, 0x59, 0xac, 0xcb, 0xae, 0xfe, 0x3c, 0x6f, 0x01,
};

bool selfTest(corvex::cryptonight_ctx** ctx, HelperThread* helper)
{
    uint8_t blobs[kLanes][80];
    uint8_t first[kLanes * 32];
    uint8_t second[kLanes * 32];
    selfTestBlobs(blobs, 528);
    hash(&blobs[0][0], 80, first, ctx, helper, false);
    selfTestBlobs(blobs, 1347);
    hash(&blobs[0][0], 80, second, ctx, helper, false);
    for (size_t i = 0; i < sizeof(first); ++i) {
        if ((first[i] ^ second[i]) != kSelfTestAnswer[i]) {
            return false;
        }
    }
    return true;
}

} // namespace ghostrider
