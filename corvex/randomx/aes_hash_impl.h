/*
 * Holds the bodies of the AES routines as templates over a backend type whose static enc and dec
 * each do one round. The routines are a 64-byte hash of an input, a one-round fill, a four-round
 * fill and a fused hash-and-fill. Each keeps four independent 16-byte lanes, with lanes 0 and 2
 * running one direction of round and lanes 1 and 3 the other. Hash lanes start from fixed
 * constants and end with two finalisation rounds, while fill lanes start from a 64-byte state the
 * caller holds. Because the bodies sit in an anonymous namespace, every unit that includes this
 * header gets its own copy.
 */
#pragma once
// Bodies of the AES functions, written once over a round backend. Included only by the software
// and the hardware translation units, each instantiating them with its own backend.

#include "corvex/randomx/aes_block.h"
#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/variant_config.h"

namespace randomx {
namespace {

// AesHash1R initial state, finalisation keys and AesGenerator1R keys, as little-endian words.
#define QS_AES_HASH_STATE0 aesConstant(0x9fa856de92b52c0dULL, 0xd7983aadcc82db47ULL)
#define QS_AES_HASH_STATE1 aesConstant(0x15c7b798338d996eULL, 0xace78057f59e125aULL)
#define QS_AES_HASH_STATE2 aesConstant(0xae62c7d06a770017ULL, 0xe8a07ce45079506bULL)
#define QS_AES_HASH_STATE3 aesConstant(0x07ad828d630a240cULL, 0x7e99494879a10005ULL)
#define QS_AES_HASH_XKEY0 aesConstant(0x8b24949ff6fa8389ULL, 0x0689020190dc56bfULL)
#define QS_AES_HASH_XKEY1 aesConstant(0x51f4e03c61b263d1ULL, 0xed18f99bee1043c6ULL)
// These four fill keys are fixed and shared by the one-round fill and the fused form; the
// four-round fill reads its eight keys from currentConfig instead.
#define QS_AES_GEN1R_KEY0 aesConstant(0x627166096daca553ULL, 0xb4f44917dbb5552bULL)
#define QS_AES_GEN1R_KEY1 aesConstant(0x846a710d6d7caf07ULL, 0x0da1dc4e1725d378ULL)
#define QS_AES_GEN1R_KEY2 aesConstant(0x9f947ec63f1262f1ULL, 0x3e20e345f4c0794fULL)
#define QS_AES_GEN1R_KEY3 aesConstant(0xb1ba317c6aef8135ULL, 0x4916915416314c88ULL)

// This is a read hint with no temporal locality and cannot change any result.
inline void prefetchLine(const void *p) { __builtin_prefetch(p, 0, 0); }

// Lane i absorbs every fourth 16-byte block starting at block i, using the block as its round key;
// with a 256-byte input the loop runs four times and each lane takes four blocks. Two rounds under
// XKEY0 and then XKEY1 finalise each lane, and the four lanes are stored as the 64-byte hash.
template<class Aes>
void hashAes1Rx4Body(const void *input, size_t inputSize, void *hash)
{
    const AesBlock *in  = static_cast<const AesBlock *>(input);
    const AesBlock *end = in + inputSize / sizeof(AesBlock);

    AesBlock s0 = QS_AES_HASH_STATE0;
    AesBlock s1 = QS_AES_HASH_STATE1;
    AesBlock s2 = QS_AES_HASH_STATE2;
    AesBlock s3 = QS_AES_HASH_STATE3;

    for (; in < end; in += 4) {
        s0 = Aes::enc(s0, aesLoad(in + 0));
        s1 = Aes::dec(s1, aesLoad(in + 1));
        s2 = Aes::enc(s2, aesLoad(in + 2));
        s3 = Aes::dec(s3, aesLoad(in + 3));
    }

    const AesBlock x0 = QS_AES_HASH_XKEY0;
    const AesBlock x1 = QS_AES_HASH_XKEY1;
    s0 = Aes::enc(Aes::enc(s0, x0), x1);
    s1 = Aes::dec(Aes::dec(s1, x0), x1);
    s2 = Aes::enc(Aes::enc(s2, x0), x1);
    s3 = Aes::dec(Aes::dec(s3, x0), x1);

    AesBlock *out = static_cast<AesBlock *>(hash);
    aesStore(out + 0, s0);
    aesStore(out + 1, s1);
    aesStore(out + 2, s2);
    aesStore(out + 3, s3);
}

// Each pass advances every lane by one round under its fixed key and stores the four new lane
// values as the next 64 bytes, so the output is the run of states itself.
template<class Aes>
void fillAes1Rx4Body(void *state, size_t outputSize, void *buffer)
{
    AesBlock *st  = static_cast<AesBlock *>(state);
    AesBlock *out = static_cast<AesBlock *>(buffer);
    AesBlock *end = out + outputSize / sizeof(AesBlock);

    const AesBlock k0 = QS_AES_GEN1R_KEY0;
    const AesBlock k1 = QS_AES_GEN1R_KEY1;
    const AesBlock k2 = QS_AES_GEN1R_KEY2;
    const AesBlock k3 = QS_AES_GEN1R_KEY3;

    AesBlock s0 = aesLoad(st + 0);
    AesBlock s1 = aesLoad(st + 1);
    AesBlock s2 = aesLoad(st + 2);
    AesBlock s3 = aesLoad(st + 3);

    for (; out < end; out += 4) {
        s0 = Aes::dec(s0, k0);
        s1 = Aes::enc(s1, k1);
        s2 = Aes::dec(s2, k2);
        s3 = Aes::enc(s3, k3);
        aesStore(out + 0, s0);
        aesStore(out + 1, s1);
        aesStore(out + 2, s2);
        aesStore(out + 3, s3);
    }

    // The state is written back so that the next call continues the stream: two back-to-back calls
    // of 128 bytes each give the same bytes as one call of 256.
    aesStore(st + 0, s0);
    aesStore(st + 1, s1);
    aesStore(st + 2, s2);
    aesStore(st + 3, s3);
}

// Does four rounds per lane per pass, where the one-round fill does one. The state is only read
// and never written back, so repeated calls with the same state and the same config produce the
// same output.
template<class Aes>
void fillAes4Rx4Body(void *state, size_t outputSize, void *buffer)
{
    const AesBlock *st = static_cast<const AesBlock *>(state);
    AesBlock *out      = static_cast<AesBlock *>(buffer);
    AesBlock *end      = out + outputSize / sizeof(AesBlock);

    // Lanes 0 and 1 use keys 0 to 3 and lanes 2 and 3 use keys 4 to 7; lanes 0 and 2 decrypt while
    // lanes 1 and 3 encrypt.
    const AesBlock *keys = reinterpret_cast<const AesBlock *>(currentConfig.aesKeys);
    const AesBlock k0 = aesLoad(keys + 0);
    const AesBlock k1 = aesLoad(keys + 1);
    const AesBlock k2 = aesLoad(keys + 2);
    const AesBlock k3 = aesLoad(keys + 3);
    const AesBlock k4 = aesLoad(keys + 4);
    const AesBlock k5 = aesLoad(keys + 5);
    const AesBlock k6 = aesLoad(keys + 6);
    const AesBlock k7 = aesLoad(keys + 7);
    // ProgramMask fills both 64-bit halves, so the AND applies to each half of every stored block.
    const AesBlock mask = aesConstant(ProgramMask, ProgramMask);

    AesBlock s0 = aesLoad(st + 0);
    AesBlock s1 = aesLoad(st + 1);
    AesBlock s2 = aesLoad(st + 2);
    AesBlock s3 = aesLoad(st + 3);

    for (size_t block = 0; out < end; out += 4, ++block) {
        s0 = Aes::dec(Aes::dec(Aes::dec(Aes::dec(s0, k0), k1), k2), k3);
        s1 = Aes::enc(Aes::enc(Aes::enc(Aes::enc(s1, k0), k1), k2), k3);
        s2 = Aes::dec(Aes::dec(Aes::dec(Aes::dec(s2, k4), k5), k6), k7);
        s3 = Aes::enc(Aes::enc(Aes::enc(Aes::enc(s3, k4), k5), k6), k7);
        // The first two passes, which are the first 128 bytes, are stored unmasked, and every
        // later 64 bytes is masked. A 256-byte output therefore holds 128 raw bytes followed by
        // 128 masked ones.
        if (block < 2) {
            aesStore(out + 0, s0);
            aesStore(out + 1, s1);
            aesStore(out + 2, s2);
            aesStore(out + 3, s3);
        }
        else {
            aesStore(out + 0, aesAnd(s0, mask));
            aesStore(out + 1, aesAnd(s1, mask));
            aesStore(out + 2, aesAnd(s2, mask));
            aesStore(out + 3, aesAnd(s3, mask));
        }
    }
}

// Each 64-byte block is first absorbed into the hash lanes and then overwritten with the next fill
// output. The hash therefore covers the contents from before the call, and the fill state advances
// exactly as in fillAes1Rx4. unroll changes only how steps and prefetches are grouped, never the
// results.
template<class Aes, int unroll>
void hashAndFillAes1Rx4Body(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState)
{
    uint8_t *base    = static_cast<uint8_t *>(scratchpad);
    AesBlock *st      = static_cast<AesBlock *>(fillState);
    // Only whole 64-byte blocks are processed: 10240 bytes gives 160 blocks, and any trailing
    // bytes short of 64 are neither hashed nor filled.
    const size_t blocks = scratchpadSize / 64;

    AesBlock h0 = QS_AES_HASH_STATE0;
    AesBlock h1 = QS_AES_HASH_STATE1;
    AesBlock h2 = QS_AES_HASH_STATE2;
    AesBlock h3 = QS_AES_HASH_STATE3;

    const AesBlock k0 = QS_AES_GEN1R_KEY0;
    const AesBlock k1 = QS_AES_GEN1R_KEY1;
    const AesBlock k2 = QS_AES_GEN1R_KEY2;
    const AesBlock k3 = QS_AES_GEN1R_KEY3;

    AesBlock f0 = aesLoad(st + 0);
    AesBlock f1 = aesLoad(st + 1);
    AesBlock f2 = aesLoad(st + 2);
    AesBlock f3 = aesLoad(st + 3);

    // Blocks of the last PrefetchDistance bytes prefetch from the start, one line per block.
    size_t wrap = 0;
    // Once the target passes the end, this hints lines from offset 0 upward instead, with wrap
    // growing by 64 on each such call. If PrefetchDistance were 256 on a 1024-byte pad, blocks 12
    // to 15 would hint offsets 0, 64, 128 and 192.
    auto prefetchAfter = [&](size_t block) {
        const size_t ahead = block * 64 + PrefetchDistance;
        if (ahead < scratchpadSize) {
            prefetchLine(base + ahead);
        }
        else {
            prefetchLine(base + wrap);
            wrap += 64;
        }
    };

    // The loads must come before the stores; storing first would make the hash absorb the new fill
    // output instead of the old contents.
    auto step = [&](size_t block) {
        AesBlock *p = reinterpret_cast<AesBlock *>(base + block * 64);
        h0 = Aes::enc(h0, aesLoad(p + 0));
        h1 = Aes::dec(h1, aesLoad(p + 1));
        h2 = Aes::enc(h2, aesLoad(p + 2));
        h3 = Aes::dec(h3, aesLoad(p + 3));
        f0 = Aes::dec(f0, k0);
        f1 = Aes::enc(f1, k1);
        f2 = Aes::dec(f2, k2);
        f3 = Aes::enc(f3, k3);
        aesStore(p + 0, f0);
        aesStore(p + 1, f1);
        aesStore(p + 2, f2);
        aesStore(p + 3, f3);
    };

    size_t block = 0;
    // With unroll 2 and 160 blocks this runs 80 passes, each doing two steps followed by their two
    // prefetches. The tail loop takes the leftover blocks, for example the last one of 161.
    for (; block + unroll <= blocks; block += unroll) {
        for (int u = 0; u < unroll; ++u) {
            step(block + u);
        }
        for (int u = 0; u < unroll; ++u) {
            prefetchAfter(block + u);
        }
    }
    for (; block < blocks; ++block) {
        step(block);
        prefetchAfter(block);
    }

    // The finalisation matches hashAes1Rx4Body, so for a multiple of 64 bytes the hash equals
    // hashAes1Rx4 applied to the pre-call contents.
    const AesBlock x0 = QS_AES_HASH_XKEY0;
    const AesBlock x1 = QS_AES_HASH_XKEY1;
    h0 = Aes::enc(Aes::enc(h0, x0), x1);
    h1 = Aes::dec(Aes::dec(h1, x0), x1);
    h2 = Aes::enc(Aes::enc(h2, x0), x1);
    h3 = Aes::dec(Aes::dec(h3, x0), x1);

    AesBlock *out = static_cast<AesBlock *>(hash);
    aesStore(out + 0, h0);
    aesStore(out + 1, h1);
    aesStore(out + 2, h2);
    aesStore(out + 3, h3);

    aesStore(st + 0, f0);
    aesStore(st + 1, f1);
    aesStore(st + 2, f2);
    aesStore(st + 3, f3);
}

} // namespace
} // namespace randomx

// The hardware (kind 0) instances over a round backend with static enc and dec; each hardware
// translation unit expands this once, inside namespace randomx, with its own backend.
#define QS_AES_HARDWARE_INSTANCES(Rounds)                                                          \
    template<>                                                                                      \
    void hashAes1Rx4<0>(const void *input, size_t inputSize, void *hash)                            \
    {                                                                                               \
        hashAes1Rx4Body<Rounds>(input, inputSize, hash);                                            \
    }                                                                                               \
    template<>                                                                                      \
    void fillAes1Rx4<0>(void *state, size_t outputSize, void *buffer)                               \
    {                                                                                               \
        fillAes1Rx4Body<Rounds>(state, outputSize, buffer);                                         \
    }                                                                                               \
    template<>                                                                                      \
    void fillAes4Rx4<0>(void *state, size_t outputSize, void *buffer)                               \
    {                                                                                               \
        fillAes4Rx4Body<Rounds>(state, outputSize, buffer);                                         \
    }                                                                                               \
    template<>                                                                                      \
    void hashAndFillAes1Rx4<0, 2>(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState) \
    {                                                                                               \
        hashAndFillAes1Rx4Body<Rounds, 2>(scratchpad, scratchpadSize, hash, fillState);             \
    }
