/*
 * Each CryptoNight lane runs the same sequence. Keccak fills a 200-byte state, and
 * scratchpadExplode spreads bytes 64..191 over the scratchpad with AES rounds keyed from bytes
 * 0..31. Lane::setup takes its start values from the state, and each loop iteration calls first
 * and then second. scratchpadImplode folds the pad back into bytes 64..191, keyed from bytes
 * 32..63, and finalise permutes the state and picks a final hash. Every per-algorithm switch is a
 * constexpr field of cnParams(ALGO), so each instantiation keeps only its own branches.
 */
#pragma once
// Body of the CryptoNight hashes: scratchpad explode and implode, the main-loop lane, and the one-,
// two- and empty wider-lane entries. Included by exactly two translation units, one per AES flavour;
// each defines CN_IMPL_NAMESPACE first so that the copies compiled with and without the aes target
// never merge at link time. SOFT selects the table rounds; the hardware rounds need the aes target.

#ifndef CN_IMPL_NAMESPACE
#error "define CN_IMPL_NAMESPACE before including this file"
#endif

#include <cstring>

#include <emmintrin.h>
#include <wmmintrin.h>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnFinal.h"
#include "corvex/cryptonight/CnR.h"
#include "corvex/runtime/Keccak.h"

namespace corvex {
namespace CN_IMPL_NAMESPACE {

// One AES encryption round with the given round key, by table lookups when SOFT and by the AES-NI
// instruction otherwise; the branch not taken is discarded at compile time.
template<bool SOFT>
inline __m128i AES_Round(__m128i x, __m128i key)
{
    if constexpr (SOFT) {
        return cnaes::softAesRound(x, key);
    }
    else {
        return _mm_aesenc_si128(x, key);
    }
}

// Runs the AES-256 key schedule on the 32 bytes at key and keeps ten 16-byte round keys: key r is
// words 4r..4r+3 of rk.
inline void expandKeys(const uint8_t *key, __m128i k[10])
{
    uint32_t rk[40];
    cnaes::AESExpandKey256(key, rk);
    for (int r = 0; r < 10; ++r) {
        k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 4 * r));
    }
}

// Each round key is applied to all eight blocks before the next key; the blocks never read each
// other here, so only the per-block order of keys matters.
template<bool SOFT>
inline void tenRounds(__m128i b[8], const __m128i k[10])
{
    for (int r = 0; r < 10; ++r) {
        for (int j = 0; j < 8; ++j) {
            b[j] = AES_Round<SOFT>(b[j], k[r]);
        }
    }
}

// XORs each block with its successor and the last block with the old first one, which is saved
// because b[0] is overwritten in the first step: new b[7] is b[7] ^ old b[0].
inline void mix_and_propagate(__m128i b[8])
{
    const __m128i first = b[0];
    for (int j = 0; j < 7; ++j) {
        b[j] = _mm_xor_si128(b[j], b[j + 1]);
    }
    b[7] = _mm_xor_si128(b[7], first);
}

// Software passes keep the eight blocks as column words so no round leaves the integer registers.
struct SoftBlocks
{
    // Four 32-bit words per 16-byte block in memory byte order, so one 128-byte memcpy moves all
    // eight blocks.
    uint32_t w[8][4];
};

// Same rounds as tenRounds; each round writes to out first so softRound never sees its input words
// change while it reads them.
inline void softTenRounds(SoftBlocks &b, const uint32_t rk[40])
{
    for (int r = 0; r < 10; ++r) {
        for (int j = 0; j < 8; ++j) {
            uint32_t out[4];
            cnaes::softRound(b.w[j], rk + 4 * r, out);
            std::memcpy(b.w[j], out, 16);
        }
    }
}

inline void mix_and_propagate(SoftBlocks &b)
{
    uint32_t first[4];
    std::memcpy(first, b.w[0], 16);
    for (int j = 0; j < 7; ++j) {
        for (int c = 0; c < 4; ++c) {
            b.w[j][c] ^= b.w[j + 1][c];
        }
    }
    for (int c = 0; c < 4; ++c) {
        b.w[7][c] ^= first[c];
    }
}

// Keys the rounds with state bytes 0..31 and starts the eight blocks from bytes 64..191; state is
// only read. HEAVY variants first stir the blocks with 16 rounds-and-mix steps that store nothing.
// Then every 128-byte step of pad receives the blocks after ten more rounds, so chunk n holds the
// blocks 10(n+1) rounds past the stir. For example, MEM of 2097152 fills 16384 chunks.
template<size_t MEM, bool HEAVY, bool SOFT>
void scratchpadExplode(const uint8_t *state, uint8_t *pad)
{
    if constexpr (SOFT) {
        uint32_t rk[40];
        cnaes::AESExpandKey256(state, rk);
        SoftBlocks b;
        std::memcpy(b.w, state + 64, 128);
        if constexpr (HEAVY) {
            for (int i = 0; i < 16; ++i) {
                softTenRounds(b, rk);
                mix_and_propagate(b);
            }
        }
        for (size_t i = 0; i < MEM; i += 128) {
            softTenRounds(b, rk);
            std::memcpy(pad + i, b.w, 128);
        }
        // The table path ends here; the SIMD code below is the same procedure with hardware
        // rounds.
        return;
    }
    __m128i k[10];
    expandKeys(state, k);
    __m128i b[8];
    for (int j = 0; j < 8; ++j) {
        b[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 64 + 16 * j));
    }
    if constexpr (HEAVY) {
        for (int i = 0; i < 16; ++i) {
            tenRounds<SOFT>(b, k);
            mix_and_propagate(b);
        }
    }
    for (size_t i = 0; i < MEM; i += 128) {
        tenRounds<SOFT>(b, k);
        for (int j = 0; j < 8; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pad + i + 16 * j), b[j]);
        }
    }
}

// Keys the rounds with state bytes 32..63 and starts from the blocks at 64..191. For each chunk it
// XORs the pad into the blocks before ten rounds. HEAVY also mixes after every chunk, repeats the
// whole pass and ends with 16 rounds-and-mix steps. Only bytes 64..191 are written back, so
// finalise sees the rest of the Keccak state unchanged.
template<size_t MEM, bool HEAVY, bool SOFT>
void scratchpadImplode(const uint8_t *pad, uint8_t *state)
{
    if constexpr (SOFT) {
        uint32_t rk[40];
        cnaes::AESExpandKey256(state + 32, rk);
        SoftBlocks b;
        std::memcpy(b.w, state + 64, 128);
        // Captures the blocks by reference, so the second HEAVY pass continues from where the
        // first ended rather than from the state.
        auto pass = [&]() {
            for (size_t i = 0; i < MEM; i += 128) {
                uint32_t chunk[32];
                std::memcpy(chunk, pad + i, 128);
                for (int j = 0; j < 8; ++j) {
                    for (int c = 0; c < 4; ++c) {
                        b.w[j][c] ^= chunk[4 * j + c];
                    }
                }
                softTenRounds(b, rk);
                if constexpr (HEAVY) {
                    mix_and_propagate(b);
                }
            }
        };
        pass();
        if constexpr (HEAVY) {
            pass();
            for (int i = 0; i < 16; ++i) {
                softTenRounds(b, rk);
                mix_and_propagate(b);
            }
        }
        std::memcpy(state + 64, b.w, 128);
        return;
    }
    __m128i k[10];
    expandKeys(state + 32, k);
    __m128i b[8];
    for (int j = 0; j < 8; ++j) {
        b[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 64 + 16 * j));
    }
    auto pass = [&]() {
        for (size_t i = 0; i < MEM; i += 128) {
            for (int j = 0; j < 8; ++j) {
                b[j] = _mm_xor_si128(b[j], _mm_loadu_si128(reinterpret_cast<const __m128i *>(pad + i + 16 * j)));
            }
            tenRounds<SOFT>(b, k);
            if constexpr (HEAVY) {
                mix_and_propagate(b);
            }
        }
    };
    pass();
    if constexpr (HEAVY) {
        pass();
        for (int i = 0; i < 16; ++i) {
            tenRounds<SOFT>(b, k);
            mix_and_propagate(b);
        }
    }
    for (int j = 0; j < 8; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 64 + 16 * j), b[j]);
    }
}

// One 16-byte scratchpad cell as two host-order 64-bit words; w0 is its first 8 bytes.
struct Line
{
    uint64_t w0;
    uint64_t w1;
};

// memcpy lets p sit at any alignment inside the pad.
inline Line load(const uint8_t *p)
{
    Line l;
    std::memcpy(&l, p, 16);
    return l;
}

inline void store(uint8_t *p, Line l) { std::memcpy(p, &l, 16); }
// Adds each 64-bit half modulo 2^64, with no carry from w0 into w1.
inline Line operator+(Line x, Line y) { return Line{x.w0 + y.w0, x.w1 + y.w1}; }
inline Line operator^(Line x, Line y) { return Line{x.w0 ^ y.w0, x.w1 ^ y.w1}; }
// _mm_set_epi64x takes the high half first, so w0 lands in the low 8 bytes, the same layout load
// gives.
inline __m128i toVec(Line l) { return _mm_set_epi64x(int64_t(l.w1), int64_t(l.w0)); }

inline Line fromVec(__m128i v)
{
    Line l;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&l), v);
    return l;
}

// The value XORed into the top byte of the low half of word 1 (byte 11) for each byte value.
struct Byte11Table
{
    uint32_t v[256];
};

// k packs bits 4 and 5 of x into its bits 1 and 2 and keeps bit 0, so it is 0..7. The mask 0x30
// and the shift by 24 leave each entry with only bits 28 and 29 possibly set, which are the top of
// byte 11 in w1.
constexpr Byte11Table makeByte11Table()
{
    Byte11Table t{};
    for (uint32_t x = 0; x < 256; ++x) {
        const uint32_t k = ((x >> 3) & 6) | (x & 1);
        t.v[x] = ((0x75310u >> (k * 2)) & 0x30) << 24;
    }
    return t;
}

// Filled at compile time, so no code runs to build it.
inline constexpr Byte11Table kByte11 = makeByte11Table();

// Full 64-by-64-bit product through the compiler's 128-bit integer: the low word is returned and
// the high word goes to *hi.
inline uint64_t mul128(uint64_t x, uint64_t y, uint64_t *hi)
{
    const unsigned __int128 r = (unsigned __int128)x * y;
    *hi = uint64_t(r >> 64);
    return uint64_t(r);
}

// The round of the tube variant: table lookups chained through the key words.
inline Line AES_Round_bittube2(Line line, const uint64_t a[2])
{
    const auto &T = cnaes::kTables.t;
    // Works on the inverted line words. Per column it looks up one byte from each of the four
    // words, as a table AES round does, and XORs them into key word k[c]. Columns 0..2 are XORed
    // back into x before later columns read it, so each column depends on the earlier ones; the
    // four updated k words are the result.
    uint32_t x[4] = {~uint32_t(line.w0), ~uint32_t(line.w0 >> 32), ~uint32_t(line.w1), ~uint32_t(line.w1 >> 32)};
    uint32_t k[4] = {uint32_t(a[0]), uint32_t(a[0] >> 32), uint32_t(a[1]), uint32_t(a[1] >> 32)};
    for (int c = 0; c < 4; ++c) {
        k[c] ^= T[0][x[c] & 0xff] ^ T[1][(x[(c + 1) & 3] >> 8) & 0xff] ^ T[2][(x[(c + 2) & 3] >> 16) & 0xff] ^
                T[3][x[(c + 3) & 3] >> 24];
        if (c < 3) {
            x[c] ^= k[c];
        }
    }
    return Line{uint64_t(k[0]) | (uint64_t(k[1]) << 32), uint64_t(k[2]) | (uint64_t(k[3]) << 32)};
}

inline uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float bitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The floating-point change of the AES input of cn/ccx, lane by lane.
inline Line ccxTweak(Line line, float conc[4])
{
    // For each 32-bit word, the word as a signed integer plus conc is cubed. Masking with
    // 0x807FFFFF and OR-ing 0x40000000 keeps sign and mantissa but sets the exponent, so the
    // magnitude lies in [2, 4); that value is added to conc. The word is XORed with the old conc,
    // clamped the same way and scaled by a fixed float, so old must be read before conc changes.
    uint32_t m[4] = {uint32_t(line.w0), uint32_t(line.w0 >> 32), uint32_t(line.w1), uint32_t(line.w1 >> 32)};
    for (int i = 0; i < 4; ++i) {
        float r = float(int32_t(m[i])) + conc[i];
        r = (r * r) * r;
        r = bitsFloat((floatBits(r) & 0x807FFFFF) | 0x40000000);
        const float old = bitsFloat((floatBits(conc[i]) & 0x807FFFFF) | 0x40000000);
        conc[i] = conc[i] + r;
        m[i] ^= uint32_t(int32_t(old * bitsFloat(0x4DFFFFFF)));
    }
    return Line{uint64_t(m[0]) | (uint64_t(m[1]) << 32), uint64_t(m[2]) | (uint64_t(m[3]) << 32)};
}

inline uint64_t word(const uint8_t *state, int k)
{
    uint64_t w;
    std::memcpy(&w, state + 8 * k, 8);
    return w;
}

// One lane of the main loop: its loop values and the two halves of an iteration.
template<uint32_t ALGO, bool SOFT>
struct Lane
{
    static constexpr CnParams P = cnParams(ALGO);
    static constexpr uint64_t MASK = P.mask;

    // Base of this lane's scratchpad; every offset below is added to it.
    uint8_t *l;
    // The 128-bit a value as two words: the AES key of first(), and the receiver of the product in
    // second().
    uint64_t a[2];
    // bx0 holds the previous iteration's c; bx1 is moved on from bx0 only when base is 2.
    Line bx0;
    Line bx1;
    Line c;
    uint64_t idx0;
    uint64_t tweak = 0;
    // Base-2 division and root results, computed from one iteration's c and mixed into the next
    // iteration's tmp.
    uint64_t divisionResult = 0;
    uint64_t sqrtResult = 0;
    // Heavy variants take the next first() offset from the division step instead of from a[0].
    uint64_t nextIdx0 = 0;
    float conc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Random-math registers: 0..3 start from state words 12 and 13 and carry over between
    // iterations, while 4..8 are reloaded before every run.
    uint32_t r[9] = {};
    RandomMathInstruction program[kRandomMathMaxSize + 1];

    void setup(const uint8_t *input, const uint8_t *state, uint8_t *pad, uint64_t height)
    {
        l = pad;
        // a is state bytes 0..15 XOR 32..47, bx0 is bytes 16..31 XOR 48..63, and bx1 is bytes
        // 64..79 XOR 80..95.
        a[0] = word(state, 0) ^ word(state, 4);
        a[1] = word(state, 1) ^ word(state, 5);
        bx0 = Line{word(state, 2) ^ word(state, 6), word(state, 3) ^ word(state, 7)};
        bx1 = Line{word(state, 8) ^ word(state, 10), word(state, 9) ^ word(state, 11)};
        if constexpr (P.base == 1) {
            uint64_t t;
            // Reads input bytes 35..42, which is why belowLengthRule turns away inputs under 43
            // bytes; word 24 is state bytes 192..199.
            std::memcpy(&t, input + 35, 8);
            tweak = t ^ word(state, 24);
        }
        if constexpr (P.randomMath) {
            r[0] = uint32_t(word(state, 12));
            r[1] = uint32_t(word(state, 12) >> 32);
            r[2] = uint32_t(word(state, 13));
            r[3] = uint32_t(word(state, 13) >> 32);
            // The program depends only on height, so every lane hashing at one height runs the
            // same program.
            generateRandomMath(program, height);
        }
        else if constexpr (P.base == 2) {
            divisionResult = word(state, 12);
            sqrtResult = word(state, 13);
        }
        // Makes the first heavy iteration take its offset from a[0], like the other variants.
        nextIdx0 = a[0];
    }

    Line at(uint64_t offset) const { return load(l + offset); }
    void put(uint64_t offset, Line v) { store(l + offset, v); }

    // Loop steps 1 to 4.
    void first()
    {
        idx0 = (P.heavy ? nextIdx0 : a[0]) & MASK;
        Line line = at(idx0);
        if constexpr (P.ccx) {
            line = ccxTweak(line, conc);
        }
        const Line key{a[0], a[1]};
        if constexpr (P.tube) {
            c = AES_Round_bittube2(line, a);
        }
        else {
            c = fromVec(AES_Round<SOFT>(toVec(line), toVec(key)));
        }
        if constexpr (P.base == 2) {
            // Base 2 touches the other three cells of idx0's 64-byte group: for idx0 0x1230 they
            // are 0x1220, 0x1210 and 0x1200. All three are read before any is written, because
            // each write lands on a cell another read needs. reverseShuffle swaps whether c1 comes
            // from the 0x10 or the 0x30 neighbour.
            const Line c1 = at(idx0 ^ (P.reverseShuffle ? 0x30 : 0x10));
            const Line c2 = at(idx0 ^ 0x20);
            const Line c3 = at(idx0 ^ (P.reverseShuffle ? 0x10 : 0x30));
            put(idx0 ^ 0x10, c3 + bx1);
            put(idx0 ^ 0x20, c1 + bx0);
            put(idx0 ^ 0x30, c2 + key);
            if constexpr (P.randomMath) {
                c = c ^ c1 ^ c2 ^ c3;
            }
        }
        Line v = c ^ bx0;
        if constexpr (P.base == 1) {
            // Base 1 alters only byte 11 of the stored line, through kByte11 indexed by that same
            // byte.
            v.w1 ^= kByte11.v[(v.w1 >> 24) & 0xff];
        }
        put(idx0, v);
    }

    // Loop steps 5 to 12.
    void second()
    {
        // The second offset comes from the AES result, so it exists only after first().
        const uint64_t idx1 = c.w0 & MASK;
        Line tmp = at(idx1);
        // a as it was before random math changes it, kept for the shuffle store below.
        const Line aStart{a[0], a[1]};

        if constexpr (P.randomMath) {
            tmp.w0 ^= uint64_t(r[0] + r[1]) | (uint64_t(r[2] + r[3]) << 32);
            r[4] = uint32_t(a[0]);
            r[5] = uint32_t(a[1]);
            r[6] = uint32_t(bx0.w0);
            r[7] = uint32_t(bx1.w0);
            r[8] = uint32_t(bx1.w1);
            runRandomMath(program, r);
            a[0] ^= uint64_t(r[2]) | (uint64_t(r[3]) << 32);
            a[1] ^= uint64_t(r[0]) | (uint64_t(r[1]) << 32);
        }
        else if constexpr (P.base == 2) {
            // Mixes the previous division and root into tmp, then computes new ones from c for the
            // next iteration. The OR sets bits 31 and 0 of the divisor, so it is never zero.
            tmp.w0 ^= divisionResult ^ (sqrtResult << 32);
            const uint32_t divisor = uint32_t(c.w0 + (sqrtResult << 1)) | 0x80000001u;
            divisionResult = cnDivision(c.w1, divisor);
            sqrtResult = cnIntegerSqrt(c.w0 + divisionResult);
        }

        uint64_t hi;
        uint64_t lo = mul128(c.w0, tmp.w0, &hi);

        if constexpr (P.randomMath) {
            const Line c1 = at(idx1 ^ 0x10);
            const Line c2 = at(idx1 ^ 0x20);
            const Line c3 = at(idx1 ^ 0x30);
            put(idx1 ^ 0x10, c3 + bx1);
            put(idx1 ^ 0x20, c1 + bx0);
            put(idx1 ^ 0x30, c2 + aStart);
            c = c ^ c1 ^ c2 ^ c3;
        }
        else if constexpr (P.base == 2) {
            // Base 2 XORs the product into c1 with hi in the low word, and XORs the c2 cell into
            // the product before a absorbs it.
            const Line c1 = at(idx1 ^ 0x10) ^ Line{hi, lo};
            const Line c2 = at(idx1 ^ 0x20);
            hi ^= c2.w0;
            lo ^= c2.w1;
            const Line c3 = at(idx1 ^ 0x30);
            put(idx1 ^ 0x10, (P.reverseShuffle ? c1 : c3) + bx1);
            put(idx1 ^ 0x20, (P.reverseShuffle ? c3 : c1) + bx0);
            put(idx1 ^ 0x30, c2 + aStart);
        }

        // The sum is stored at idx1 before a is XORed with the old cell contents, so the cell gets
        // the pre-XOR value.
        a[0] += hi;
        a[1] += lo;
        Line written{a[0], a[1]};
        if constexpr (P.base == 1) {
            written.w1 ^= tweak;
            if constexpr (P.rto) {
                written.w1 ^= a[0];
            }
        }
        put(idx1, written);
        a[0] ^= tmp.w0;
        a[1] ^= tmp.w1;
        if constexpr (P.base == 2) {
            // bx1 must take bx0 before bx0 takes c, or both would end up equal to c.
            bx1 = bx0;
        }
        bx0 = c;

        if constexpr (P.heavy) {
            const uint64_t j = a[0] & MASK;
            uint8_t *p = l + j;
            int64_t n;
            int32_t d;
            std::memcpy(&n, p, 8);
            std::memcpy(&d, p + 8, 4);
            // At the cell a[0] selects, OR with 5 makes the 32-bit divisor odd and nonzero: d 0
            // gives 5, d -8 gives -3. The quotient is XORed into the cell's first 8 bytes and,
            // XORed with d or ~d, becomes the next first() offset before masking.
            const int64_t q = cnHeavyDivide(n, int64_t(int32_t(uint32_t(d) | 5u)));
            const int64_t nq = n ^ q;
            std::memcpy(p, &nq, 8);
            nextIdx0 = uint64_t(q ^ (P.xhv ? int64_t(~d) : int64_t(d)));
        }
    }
};

// Base 1 reads input bytes 35..42 for its tweak, so shorter inputs get a zero digest instead of a
// read past the input.
template<uint32_t ALGO>
inline bool belowLengthRule(size_t size)
{
    return cnParams(ALGO).base == 1 && size < 43;
}

// Applies the 24-round Keccak permutation to an aligned copy of the 25 words and writes it back;
// state[0] & 3 then picks the final hash, which runs over all 200 bytes.
inline void finalise(uint8_t *state, uint8_t *out)
{
    uint64_t words[25];
    std::memcpy(words, state, 200);
    keccakF1600(words, 24);
    std::memcpy(state, words, 200);
    finalHashes[state[0] & 3](state, 200, out);
}

template<uint32_t ALGO, bool SOFT, int VARIANT>
void cryptonight_single_hash(const uint8_t *input, size_t size, uint8_t *output, cryptonight_ctx **ctx, uint64_t height)
{
    static_assert(VARIANT == 0, "only the plain instance exists");
    constexpr CnParams P = cnParams(ALGO);
    static_assert(P.valid, "not a CryptoNight algorithm");
    // Only the lane's 32-byte digest is zeroed; ctx is left untouched.
    if (belowLengthRule<ALGO>(size)) {
        std::memset(output, 0, 32);
        return;
    }
    uint8_t *state = ctx[0]->state;
    keccakHash(input, int(size), state, 200);
    // Explode only reads the state, so the Keccak output stays intact for setup's XORs and for
    // implode's key at bytes 32..63.
    scratchpadExplode<P.memory, P.heavy, SOFT>(state, ctx[0]->memory);

    Lane<ALGO, SOFT> lane;
    lane.setup(input, state, ctx[0]->memory, height);
    for (uint32_t i = 0; i < P.iterations; ++i) {
        lane.first();
        lane.second();
    }

    scratchpadImplode<P.memory, P.heavy, SOFT>(ctx[0]->memory, state);
    finalise(state, output);
}

template<uint32_t ALGO, bool SOFT>
void cryptonight_double_hash(const uint8_t *input, size_t size, uint8_t *output, cryptonight_ctx **ctx, uint64_t height)
{
    constexpr CnParams P = cnParams(ALGO);
    static_assert(P.valid, "not a CryptoNight algorithm");
    if (belowLengthRule<ALGO>(size)) {
        std::memset(output, 0, 64);
        return;
    }
    keccakHash(input, int(size), ctx[0]->state, 200);
    // Lane 1's input starts size bytes after lane 0's, and its digest goes to output + 32.
    keccakHash(input + size, int(size), ctx[1]->state, 200);
    Lane<ALGO, SOFT> lane0;
    Lane<ALGO, SOFT> lane1;
    lane0.setup(input, ctx[0]->state, ctx[0]->memory, height);
    // Setup before explode gives the same values as after it, since explode only reads the state.
    lane1.setup(input + size, ctx[1]->state, ctx[1]->memory, height);
    scratchpadExplode<P.memory, P.heavy, SOFT>(ctx[0]->state, ctx[0]->memory);
    scratchpadExplode<P.memory, P.heavy, SOFT>(ctx[1]->state, ctx[1]->memory);

    // The lanes use separate states and pads, so interleaving their halves gives the same digests
    // as running them one after the other.
    for (uint32_t i = 0; i < P.iterations; ++i) {
        lane0.first();
        lane1.first();
        lane0.second();
        lane1.second();
    }

    scratchpadImplode<P.memory, P.heavy, SOFT>(ctx[0]->memory, ctx[0]->state);
    scratchpadImplode<P.memory, P.heavy, SOFT>(ctx[1]->memory, ctx[1]->state);
    finalise(ctx[0]->state, output);
    finalise(ctx[1]->state, output + 32);
}

// Lane counts above two have no hash on this build: the entries do nothing.
template<uint32_t ALGO, bool SOFT>
void cryptonight_triple_hash(const uint8_t *, size_t, uint8_t *, cryptonight_ctx **, uint64_t) {}
template<uint32_t ALGO, bool SOFT>
void cryptonight_quad_hash(const uint8_t *, size_t, uint8_t *, cryptonight_ctx **, uint64_t) {}
template<uint32_t ALGO, bool SOFT>
void cryptonight_penta_hash(const uint8_t *, size_t, uint8_t *, cryptonight_ctx **, uint64_t) {}

} // namespace CN_IMPL_NAMESPACE
} // namespace corvex
