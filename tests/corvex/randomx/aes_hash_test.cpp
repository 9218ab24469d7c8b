/*
 * Tests the RandomX AES hash and generator routines: software AES rounds against AES-NI, the
 * built-in constants against BLAKE2b digests of their labels, the template forms 0 and 1 and the
 * fused hash-and-fill instances against each other across many sizes, the program mask of the
 * 4-round generator, and the streaming of the 1-round generator. The fixture skips a test when the
 * processor has no AES instructions, because its reference helpers use AES-NI intrinsics. It
 * selects the rx/0 record before each test, since some tests switch currentConfig to another
 * variant.
 */
#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/blake2.h"
#include "corvex/randomx/soft_aes.h"
#include "corvex/randomx/variant_config.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>
#include <random>
#include <vector>

using namespace randomx;

namespace {

// The target attribute enables AES-NI for these two functions only; they may be called only after
// hasHardwareAes() succeeds, which the fixture checks.
__attribute__((target("aes"))) __m128i hwEnc(__m128i s, __m128i k) { return _mm_aesenc_si128(s, k); }
__attribute__((target("aes"))) __m128i hwDec(__m128i s, __m128i k) { return _mm_aesdec_si128(s, k); }

// The byte-compare mask is 0xFFFF only when all 16 bytes are equal.
bool equal(__m128i a, __m128i b) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF; }

// Deterministic bytes, taken from the low byte of each mt19937 output, so every size and seed
// gives repeatable data.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = uint8_t(rng());
    }
    return v;
}

// Unaligned load, so a lane can be read at any offset into a byte vector.
__m128i lane(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// A 64-byte BLAKE2b digest of the label text, without its terminator.
std::vector<uint8_t> hash512(const char *label)
{
    std::vector<uint8_t> out(64);
    blake2b(out.data(), 64, label, strlen(label));
    return out;
}

class AesHash : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!hasHardwareAes()) {
            GTEST_SKIP() << "no AES instructions on this processor";
        }
        selectConfig(corvex::Algorithm::RX_0);
    }
};

} // namespace

TEST_F(AesHash, SoftwareRoundsEqualHardwareRounds)
{
    std::mt19937_64 rng(1);
    // 20000 random state and key pairs; both template forms of the software encrypt and decrypt
    // rounds must match one hardware round on each pair.
    for (int i = 0; i < 20000; ++i) {
        const __m128i s = _mm_set_epi64x(int64_t(rng()), int64_t(rng()));
        const __m128i k = _mm_set_epi64x(int64_t(rng()), int64_t(rng()));
        ASSERT_TRUE(equal(soft_aesenc<1>(s, k), hwEnc(s, k))) << i;
        ASSERT_TRUE(equal(soft_aesenc<2>(s, k), hwEnc(s, k))) << i;
        ASSERT_TRUE(equal(soft_aesdec<1>(s, k), hwDec(s, k))) << i;
        ASSERT_TRUE(equal(soft_aesdec<2>(s, k), hwDec(s, k))) << i;
    }
}

// The built-in constants are the published labels' BLAKE2b digests.
TEST_F(AesHash, ConstantsComeFromTheirLabels)
{
    // AesHash1R of nothing: the initial state finalised with the two extra keys.
    const auto state = hash512("RandomX AesHash1R state");
    uint8_t xkeys[32];
    // 23 is the label's character count, so the terminator is left out here too, as in hash512.
    blake2b(xkeys, 32, "RandomX AesHash1R xkeys", 23);
    alignas(16) uint8_t expected[64];
    for (int l = 0; l < 4; ++l) {
        // Lanes 0 and 2 use encryption rounds and lanes 1 and 3 use decryption; each lane takes
        // the first 16 bytes of xkeys and then the second 16.
        auto round = (l % 2 == 0) ? hwEnc : hwDec;
        const __m128i s = round(round(lane(&state[16 * l]), lane(xkeys)), lane(xkeys + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(expected + 16 * l), s);
    }
    uint8_t hash[64];
    // Empty input, given as a null pointer with size 0, so only the finalisation rounds change the
    // initial state.
    hashAes1Rx4<0>(nullptr, 0, hash);
    EXPECT_EQ(memcmp(hash, expected, 64), 0);

    // AesGenerator1R from a zero state: dec, enc, dec, enc with keys 0..3.
    const auto keys1 = hash512("RandomX AesGenerator1R keys");
    uint8_t st[64] = {};
    uint8_t out[64];
    // With an all-zero state each output lane is one round of zero under key lane l, which the
    // loop below checks.
    fillAes1Rx4<0>(st, 64, out);
    for (int l = 0; l < 4; ++l) {
        auto round = (l % 2 == 0) ? hwDec : hwEnc;
        EXPECT_TRUE(equal(lane(out + 16 * l), round(_mm_setzero_si128(), lane(&keys1[16 * l])))) << l;
    }
    EXPECT_EQ(memcmp(st, out, 64), 0);   // the advanced state is written back

    // AesGenerator4R keys of rx/0.
    const auto k03 = hash512("RandomX AesGenerator4R keys 0-3");
    const auto k47 = hash512("RandomX AesGenerator4R keys 4-7");
    // aesKeys holds 128 bytes: the first 64 come from the keys 0-3 label and the next 64 from the
    // keys 4-7 label.
    EXPECT_EQ(memcmp(currentConfig.aesKeys, k03.data(), 64), 0);
    EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t *>(currentConfig.aesKeys) + 64, k47.data(), 64), 0);
}

TEST_F(AesHash, HardwareAndSoftwareFormsAgree)
{
    // Sizes 0, 64, 10 KiB and 2 MiB, each with its own seed; forms 0 and 1 must agree on the hash,
    // the fill output and the written-back state.
    for (size_t size : {size_t(0), size_t(64), size_t(10240), size_t(2097152)}) {
        const auto input = randomBytes(size, uint32_t(size));
        uint8_t a[64];
        uint8_t b[64];
        hashAes1Rx4<0>(input.data(), size, a);
        hashAes1Rx4<1>(input.data(), size, b);
        EXPECT_EQ(memcmp(a, b, 64), 0) << size;

        auto stateA = randomBytes(64, 9);
        auto stateB = stateA;
        std::vector<uint8_t> outA(size);
        std::vector<uint8_t> outB(size);
        fillAes1Rx4<0>(stateA.data(), size, outA.data());
        fillAes1Rx4<1>(stateB.data(), size, outB.data());
        EXPECT_EQ(outA, outB) << size;
        EXPECT_EQ(stateA, stateB) << size;
    }

    for (auto id : {corvex::Algorithm::RX_0, corvex::Algorithm::RX_WOW, corvex::Algorithm::RX_GRAFT}) {
        selectConfig(id);
        // The length depends on each variant's programSize, so the size differs across the three
        // records.
        const size_t size = 128 + 8 * currentConfig.programSize;
        const auto state  = randomBytes(64, 3);
        auto stA = state;
        auto stB = state;
        std::vector<uint8_t> outA(size);
        std::vector<uint8_t> outB(size);
        fillAes4Rx4<0>(stA.data(), size, outA.data());
        fillAes4Rx4<1>(stB.data(), size, outB.data());
        EXPECT_EQ(outA, outB);
        // The 4-round generator leaves the state untouched, so both copies still equal the input.
        EXPECT_EQ(stA, state);   // not written back
        EXPECT_EQ(stB, state);
    }
}

TEST_F(AesHash, Generator4RKeysAndProgramMask)
{
    const auto state = randomBytes(64, 5);
    auto st          = state;
    std::vector<uint8_t> rx0(128 + 8 * 256);
    // 128 unmasked bytes followed by 256 masked 8-byte words.
    fillAes4Rx4<0>(st.data(), rx0.size(), rx0.data());

    // Block 2 is the masked round output of block 1 (bytes 64..127, unmasked).
    std::vector<uint8_t> next(128);
    std::vector<uint8_t> block1(rx0.begin() + 64, rx0.begin() + 128);
    // Running the generator on bytes 64..127 gives the unmasked values that would follow them,
    // which are the raw form of block 2.
    fillAes4Rx4<0>(block1.data(), 64, next.data());
    for (size_t i = 0; i < 64; i += 8) {
        uint64_t got;
        uint64_t raw;
        memcpy(&got, &rx0[128 + i], 8);
        memcpy(&raw, &next[i], 8);
        // Each word of block 2 is the raw word ANDed with ProgramMask.
        EXPECT_EQ(got, raw & ProgramMask);
    }
    bool unmaskedSeen = false;
    for (size_t i = 0; i < 128; i += 8) {
        // In the first 128 bytes at least one word must have byte 1 or byte 2 at 8 or above, which
        // shows that these bytes are not masked.
        unmaskedSeen |= rx0[i + 1] >= 8 || rx0[i + 2] >= 8;
    }
    EXPECT_TRUE(unmaskedSeen);
    // From byte 128 on, bytes 1 and 2 of every word stay below 8, which is the mask's effect.
    for (size_t i = 128; i < rx0.size(); i += 8) {
        ASSERT_LT(rx0[i + 1], 8);
        ASSERT_LT(rx0[i + 2], 8);
    }

    // The keys are read from the current record at every call.
    selectConfig(corvex::Algorithm::RX_WOW);
    std::vector<uint8_t> wow(rx0.size());
    // st still holds the seed-5 state because the 4-round fill does not write it back, so only the
    // RX_WOW keys make the first 64 bytes differ.
    fillAes4Rx4<1>(st.data(), wow.size(), wow.data());
    EXPECT_NE(memcmp(wow.data(), rx0.data(), 64), 0);
}

TEST_F(AesHash, Generator1RStreamsAcrossCalls)
{
    auto one = randomBytes(64, 11);
    auto two = one;
    uint8_t whole[128];
    uint8_t halves[128];
    // One 128-byte fill equals two 64-byte fills on a copy, because each call writes the advanced
    // state back for the next; the end states must match as well.
    fillAes1Rx4<1>(one.data(), 128, whole);
    fillAes1Rx4<1>(two.data(), 64, halves);
    fillAes1Rx4<1>(two.data(), 64, halves + 64);
    EXPECT_EQ(memcmp(whole, halves, 128), 0);
    EXPECT_EQ(one, two);
}

// Every fused instance equals hash-then-fill, including sizes below the prefetch distance.
TEST_F(AesHash, FusedHashAndFillEqualsHashThenFill)
{
    // Five template instances of the fused routine, all called through the same function type.
    const HashAndFillFn instances[] = {
        hashAndFillAes1Rx4<0, 2>, hashAndFillAes1Rx4<1, 1>, hashAndFillAes1Rx4<2, 1>,
        hashAndFillAes1Rx4<2, 2>, hashAndFillAes1Rx4<2, 4>,
    };
    // Sizes 64 and 192 are below the prefetch distance; the larger ones cover the full path.
    for (size_t size : {size_t(64), size_t(192), size_t(7168), size_t(10240), size_t(2097152)}) {
        const auto pad   = randomBytes(size, uint32_t(size + 1));
        const auto state = randomBytes(64, 21);

        uint8_t expectedHash[64];
        std::vector<uint8_t> expectedPad(size);
        auto expectedState = state;
        // The expected hash is taken over the pad before it is filled: a fused instance must hash
        // the old contents and overwrite them with generator output.
        hashAes1Rx4<1>(pad.data(), size, expectedHash);
        fillAes1Rx4<1>(expectedState.data(), size, expectedPad.data());

        for (size_t i = 0; i < sizeof(instances) / sizeof(instances[0]); ++i) {
            // Each instance gets fresh copies of the pad and the state, so one instance's writes
            // cannot affect the next.
            std::vector<uint8_t> work = pad;
            auto st                   = state;
            uint8_t hash[64];
            instances[i](work.data(), size, hash, st.data());
            EXPECT_EQ(memcmp(hash, expectedHash, 64), 0) << "instance " << i << " size " << size;
            EXPECT_EQ(work, expectedPad) << "instance " << i << " size " << size;
            EXPECT_EQ(st, expectedState) << "instance " << i << " size " << size;
        }
    }
}

TEST(SoftAesSelection, ChoosesOneOfTheVariants)
{
    // Before any selection the pointer holds the first variant.
    EXPECT_EQ(softAesHashAndFill, softAesHashAndFillImpls[0]);
    selectSoftAesImpl(0);   // no threads, no calls: the first variant stays
    EXPECT_EQ(softAesHashAndFill, softAesHashAndFillImpls[0]);

    // With two threads the choice is not fixed, so the test checks only that the pointer is one of
    // the listed variants.
    selectSoftAesImpl(2);
    bool known = false;
    for (auto fn : softAesHashAndFillImpls) {
        known |= fn == softAesHashAndFill;
    }
    EXPECT_TRUE(known);
}
