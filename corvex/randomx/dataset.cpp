/*
 * Builds the cache from a key and computes 64-byte dataset items from it. initCacheInterpreted
 * fills cache->memory with Argon2d, then draws kCacheAccesses superscalar programs from a Blake2
 * byte generator over the key and keeps each one both as generated and decoded. An item starts
 * from eight registers seeded by its number. For each program in turn, the current register value
 * chooses a cache line, the program runs, the line is XORed in, and the program's address register
 * chooses the next line. The single, plain and batched paths all follow this same sequence.
 */
#include "corvex/randomx/dataset.h"

#include "corvex/randomx/argon2.h"
#include "corvex/randomx/blake2_generator.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/superscalar_code.h"
#include "corvex/randomx/variant_config.h"

#include <cstring>

namespace randomx {

namespace {

// Argon2 memory cost in KiB, passed as m_cost: 262144 KiB is 256 MiB.
constexpr uint32_t ArgonMemoryKiB = 262144;
// ANDing a register value with this mask keeps the line index in range, which requires the line
// count to be a power of two.
constexpr uint64_t CacheLineMask  = (kCacheSize / kCacheLineSize) - 1;   // 2^22 lines

constexpr uint64_t superscalarMul0 = 6364136223846793005ULL;
constexpr uint64_t superscalarAdd[7] = {
    9298411001130361340ULL, 12065312585734608966ULL, 9306329213124626780ULL, 5281919268842080866ULL,
    10536153434571861004ULL, 3398623926847679864ULL, 9549104520008361294ULL,
};

// Seeds the eight registers: r0 = (itemNumber + 1) * superscalarMul0 modulo 2^64, and each other
// register is r0 XOR one superscalarAdd word. The + 1 keeps item 0 from starting with r0 = 0.
inline void startRegisters(uint64_t (&r)[8], uint64_t itemNumber)
{
    r[0] = (itemNumber + 1) * superscalarMul0;
    for (int i = 0; i < 7; ++i) {
        r[i + 1] = r[0] ^ superscalarAdd[i];
    }
}

// Address of the cache line that the low bits of registerValue select, scaled by kCacheLineSize
// bytes.
inline const uint8_t *mixLine(const Cache *cache, uint64_t registerValue)
{
    return cache->memory + (registerValue & CacheLineMask) * kCacheLineSize;
}

// The line is copied through memcpy, so the cache bytes need no 8-byte alignment; word q is then
// XORed into register q.
inline void xorLine(uint64_t (&r)[8], const uint8_t *line)
{
    uint64_t words[8];
    memcpy(words, line, sizeof(words));
    for (int q = 0; q < 8; ++q) {
        r[q] ^= words[q];
    }
}

// Read prefetch with no temporal locality: each line is read once, shortly after the prefetch.
inline void prefetchStream(const void *p)
{
    __builtin_prefetch(p, 0, 0);
}

} // namespace

void initCacheInterpreted(Cache *cache, const void *key, size_t keySize)
{
    const VariantConfig &cfg = currentConfig;

    // Value-initialised, so every field not set below starts zeroed.
    argon2::Argon2_Context ctx{};
    ctx.out          = nullptr;
    ctx.outlen       = 0;
    ctx.pwd          = const_cast<uint8_t *>(static_cast<const uint8_t *>(key));
    ctx.pwdlen       = uint32_t(keySize);
    ctx.salt         = reinterpret_cast<uint8_t *>(const_cast<char *>(cfg.argonSalt));
    ctx.saltlen      = uint32_t(strlen(cfg.argonSalt));
    ctx.secret       = nullptr;
    ctx.secretlen    = 0;
    ctx.ad           = nullptr;
    ctx.adlen        = 0;
    ctx.t_cost       = cfg.argonIterations;
    ctx.m_cost       = ArgonMemoryKiB;
    ctx.lanes        = cfg.argonLanes;
    ctx.threads      = 1;
    ctx.version      = argon2::ARGON2_VERSION_13;
    ctx.allocate_cbk = nullptr;
    ctx.free_cbk     = nullptr;
    ctx.flags        = 0;
    // Fills the kCacheSize bytes of cache->memory directly; out is null, so no tag is written.
    argon2::argon2_ctx_mem(&ctx, argon2::Argon2_d, cache->memory, kCacheSize);

    // All programs come in order from one generator, so program i depends on every earlier draw.
    // Each is decoded right away for computeDatasetItem and computeDatasetRange.
    Blake2ByteGenerator gen(key, keySize, 0);
    for (uint32_t i = 0; i < kCacheAccesses; ++i) {
        generateSuperscalar(cache->programs[i], gen);
        decodeSuperscalar(cache->programs[i], cache->decoded[i]);
    }
}

void computeDatasetItem(Cache *cache, uint8_t *out, uint64_t itemNumber)
{
    uint64_t r[8];
    startRegisters(r, itemNumber);
    // The first line comes from the item number itself, before any program runs.
    uint64_t registerValue = itemNumber;

    for (uint32_t i = 0; i < kCacheAccesses; ++i) {
        const uint8_t *line = mixLine(cache, registerValue);
        // The prefetch is issued before the program runs so the load overlaps execution; the line
        // is XORed only afterwards.
        prefetchStream(line);
        const SuperscalarCode &code = cache->decoded[i];
        executeSuperscalarCode(r, code);
        xorLine(r, line);
        // The program's address register chooses the line for the next program.
        registerValue = r[code.addressRegister];
    }
    memcpy(out, r, sizeof(r));
}

// Runs the same sequence as computeDatasetItem, but from cache->programs and without a prefetch;
// both must give the same 64 bytes.
void computeDatasetItemPlain(Cache *cache, uint8_t *out, uint64_t itemNumber)
{
    uint64_t r[8];
    startRegisters(r, itemNumber);
    uint64_t registerValue = itemNumber;

    for (uint32_t i = 0; i < kCacheAccesses; ++i) {
        const uint8_t *line           = mixLine(cache, registerValue);
        const SuperscalarProgram &prog = cache->programs[i];
        executeSuperscalar(r, prog);
        xorLine(r, line);
        registerValue = r[prog.addressRegister];
    }
    memcpy(out, r, sizeof(r));
}

void computeDatasetRange(Cache *cache, uint8_t *out, uint32_t startItem, uint32_t endItem)
{
    // Whole batches run each program once over SuperscalarBatch items; the rest one by one.
    constexpr int N = SuperscalarBatch;
    uint32_t item   = startItem;
    // endItem > item is tested first so that endItem - item cannot wrap. With N = 4, start 0 and
    // end 10, the batches cover items 0-3 and 4-7, and the tail loop does 8 and 9.
    for (; endItem > item && endItem - item >= uint32_t(N); item += N, out += N * kCacheLineSize) {
        // Register-major layout: r[q][k] is register q of item k, the form passed to
        // executeSuperscalarBatch.
        alignas(64) uint64_t r[8][N];
        uint64_t registerValue[N];
        for (int k = 0; k < N; ++k) {
            uint64_t start[8];
            startRegisters(start, item + k);
            for (int q = 0; q < 8; ++q) {
                r[q][k] = start[q];
            }
            registerValue[k] = item + k;
        }
        // Each program runs once for all N items, after every item's line has been picked and
        // prefetched.
        for (uint32_t i = 0; i < kCacheAccesses; ++i) {
            const uint8_t *lines[N];
            for (int k = 0; k < N; ++k) {
                lines[k] = mixLine(cache, registerValue[k]);
                prefetchStream(lines[k]);
            }
            const SuperscalarCode &code = cache->decoded[i];
            executeSuperscalarBatch(r, code);
            for (int k = 0; k < N; ++k) {
                uint64_t words[8];
                memcpy(words, lines[k], sizeof(words));
                for (int q = 0; q < 8; ++q) {
                    r[q][k] ^= words[q];
                }
                // Each item follows its own chain of lines, exactly as in computeDatasetItem.
                registerValue[k] = r[code.addressRegister][k];
            }
        }
        // Transposes each item's eight registers back into its own 64-byte output line.
        for (int k = 0; k < N; ++k) {
            uint64_t words[8];
            for (int q = 0; q < 8; ++q) {
                words[q] = r[q][k];
            }
            memcpy(out + k * kCacheLineSize, words, sizeof(words));
        }
    }
    for (; item < endItem; ++item, out += kCacheLineSize) {
        computeDatasetItem(cache, out, item);
    }
}

} // namespace randomx
