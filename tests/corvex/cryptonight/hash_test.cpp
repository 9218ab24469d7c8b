// One- and two-lane CryptoNight hashes: known answers in both AES flavours, explode and implode.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CnTestUtil.h"
#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnHashFn.h"

using namespace corvex;
using cntest::fromHex;
using cntest::toHex;

namespace {

// One known-answer row: an algorithm id with the expected 32-byte digests, in hex, of the two
// fixed inputs.
struct Answer
{
    uint32_t id;
    const char *lane0;  // result for I0
    const char *lane1;  // result for I1, empty when not given
};

// The CN_GR_FAST and CN_GR_LITE rows carry the same lane-0 digests as CN_FAST and CN_LITE_1.
const Answer kAnswers[] = {
    {Algorithm::CN_0, "1a3ffbee909b420d91f7be6e5fb56db71b3110d886011e877ee5786afd080100",
     "1b606a3f4a07d6489a1bcd07697bd16696b61c8ae982f61a90160f4e52828a7f"},
    {Algorithm::CN_1, "f22d3d6203d2a08b41d9027278d8bcc983acada9b68e52e3c689692a50e921d9",
     "c9fae8425d8688dc236bcdbc42fdb42d376c6ec190501aa84b04a4b4cf1ee122"},
    {Algorithm::CN_2, "97378282cf10e7ad033f7b8074c40e14d06e7f609dddda787680b58c05f43d21",
     "871fcd6823f6a879bb3f33951c8e8e891d4043880b02dfa1bb3be498b50e7578"},
    {Algorithm::CN_FAST, "3c7a61084c5eb865b498ab2f5a1ac52c49c177c2d0133442d65ed514335c82c5",
     "69df38511bb3eb7de76b088eb67eb71c5f3c81c9f7ceae28c0feebba0b40381d"},
    {Algorithm::CN_HALF, "5d4fbc356097ea6440b0888edeb635ddc84a0e397c868456895c3f29be7312a7",
     "02e61d2bbc84b6719671d50cac760e6bf1f05534152993042dedd233506ebe25"},
    {Algorithm::CN_XAO, "9a29d0c4afdc639b6553b1c83735114c5d77162142975cb850c0a51f6407bd33",
     "f1c9984042de39d1ba2dadecfeead846561c329042631080d701e4e620b36045"},
    {Algorithm::CN_RTO, "82661e1c6e6436668406327a9bb11319a5561615dfec1c9ee3884a6c1ceb76a5",
     "b3fbf43f2b6a3a39a36e0833679031b93f27e47932616b5c8af8afc060fd83b7"},
    {Algorithm::CN_RWZ, "5f56c6b0996ba23e0bba0729c99074855a10e3087fdbfe947533547376f075b8",
     "8b70439afcf5eb15bbf9ad9d2abd725249540b91ea617f987d3917b7d765ff75"},
    {Algorithm::CN_ZLS, "516e33c6e446abbccdad18c04cd9a25e64102853b20a42dfdeaa8b599ecf40e2",
     "0d625b4218e276add07490608dc4c78017b51b25313987d22d6a9d1c74f44322"},
    {Algorithm::CN_DOUBLE, "aefbb3f0cc88046d119f6c54b96d90c9e884ea3b5983a60d50a42d7d3ebe4821",
     "49ce8ef3bc8a36bf8637895509ba22f8eb3ae1dc91f7624b9f48e692bde45dc1"},
    {Algorithm::CN_LITE_0, "3695b4b53bb00358b0ad38dc160feb9e004eece09b83a72ef6ba9864d3510c88",
     "28a22bad3f93d1408fca472eb5ad1cbe75f21d053c8ce5b3af105a57713e21dd"},
    {Algorithm::CN_LITE_1, "6d8cdc444e9bbbfd68fc43fcd4855b228c8a1bd91d9d00285bec02b7ca2d6741",
     "87c4e570653eb4c2b42b7a0d546559452dfab573b82ec52f152b7ff98e79446f"},
    {Algorithm::CN_HEAVY_0, "9983f21bdf2010a8d707bb2f14d78664bbe1187f55014b39e5f3d69328e48fc2", ""},
    {Algorithm::CN_HEAVY_XHV, "5ac3f785c490c58550ec95d2726563577e7c1c212d0cde591273201e44fdd5b6", ""},
    {Algorithm::CN_HEAVY_TUBE, "fe53352076eae689fa3b4fda614634cfc312ee0c387df2b8b74da2a159741235", ""},
    {Algorithm::CN_PICO_0, "08f421d7833117300eda66e98f4a2569093df300500173944efc401e9a4a17af", ""},
    {Algorithm::CN_PICO_TLO, "9975f2c1b3b45434a49386213097f31bb4b9a6586a7e81f4429f6d5f65c38d1a", ""},
    {Algorithm::CN_UPX2, "aabbb8ed14a835fa22cfb1b5dea872b0a1d6cbd846f4391c0f01f3875e3a3761", ""},
    {Algorithm::CN_CCX, "b3a16786d2c985ecadc45f910527c7a196f0e1e97c8709381d7d419335f81672", ""},
    {CN_GR_FAST, "3c7a61084c5eb865b498ab2f5a1ac52c49c177c2d0133442d65ed514335c82c5", ""},
    {CN_GR_LITE, "6d8cdc444e9bbbfd68fc43fcd4855b228c8a1bd91d9d00285bec02b7ca2d6741", ""},
};

// Lists the factories to test: the software one always and the hardware one only when the CPU has
// AES; each maps an id and a lane count to a hash function.
std::vector<CnHashFn (*)(uint32_t, int)> flavours()
{
    std::vector<CnHashFn (*)(uint32_t, int)> f{cnsoft::hashFn};
    if (cnaes::hasHardwareAes()) {
        f.push_back(cnhw::hashFn);
    }
    return f;
}

std::string hashOne(CnHashFn fn, uint32_t id, const std::vector<uint8_t> &input, uint64_t height = 0)
{
    // A fresh lane sized by the algorithm's memory parameter is built for each call, so no
    // scratchpad contents carry over between hashes.
    cntest::Lanes lanes(cnParams(id).memory, 1);
    uint8_t out[32];
    fn(input.data(), input.size(), out, lanes.ctx(), height);
    return toHex(out, 32);
}

class KnownAnswer : public ::testing::TestWithParam<Answer> {};

} // namespace

TEST_P(KnownAnswer, OneLaneBothFlavours)
{
    const Answer &a = GetParam();
    for (auto flavour : flavours()) {
        // Every available flavour must reproduce the lane-0 answer through the one-lane entry.
        EXPECT_EQ(hashOne(flavour(a.id, 1), a.id, fromHex(cntest::kI0)), a.lane0);
    }
}

TEST_P(KnownAnswer, TwoLanesEqualOneLaneResults)
{
    const Answer &a = GetParam();
    std::vector<uint8_t> input = fromHex(cntest::kI0);
    const std::vector<uint8_t> i1 = fromHex(cntest::kI1);
    // Both inputs sit back to back, and each is 76 bytes, so the second input starts at offset 76.
    input.insert(input.end(), i1.begin(), i1.end());
    const size_t size = i1.size();
    // One flavour per lane pair keeps the run short; the one-lane test covers both flavours.
    const CnHashFn fn = (cnaes::hasHardwareAes() ? cnhw::hashFn : cnsoft::hashFn)(a.id, 2);
    cntest::Lanes lanes(cnParams(a.id).memory, 2);
    uint8_t out[64];
    // The length passed is one lane's input rather than the total, and lane 1's digest lands at
    // out + 32.
    fn(input.data(), size, out, lanes.ctx(), 0);
    EXPECT_EQ(toHex(out, 32), a.lane0);
    // When no lane-1 answer is listed, the software one-lane hash of I1 serves as reference, so
    // the check is that lanes agree with one-lane results rather than with a fixed value.
    const std::string lane1 = *a.lane1 ? std::string(a.lane1) : hashOne(cnsoft::hashFn(a.id, 1), a.id, i1);
    EXPECT_EQ(toHex(out + 32, 32), lane1);
}

INSTANTIATE_TEST_SUITE_P(CryptoNight, KnownAnswer, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<Answer> &info) {
                             char name[16];
                             // Each instance is named by its id as eight hex digits; "id" plus
                             // eight digits plus the terminator fits in 16 bytes.
                             std::snprintf(name, sizeof(name), "id%08x", info.param.id);
                             return std::string(name);
                         });

TEST(CnR, KnownAnswersByHeight)
{
    const std::string t1 = "This is a test This is a test This is a test";
    const std::string t2 = "Lorem ipsum dolor sit amet, consectetur adipiscing";
    // The height selects the CN-R program, so each input is paired with its own height.
    for (auto flavour : flavours()) {
        const CnHashFn fn = flavour(Algorithm::CN_R, 1);
        EXPECT_EQ(hashOne(fn, Algorithm::CN_R, {t1.begin(), t1.end()}, 1806260),
                  "f759588ad57e758467295443a9bd71490abff8e9dad1b95b6bf2f5d0d78387bc");
        EXPECT_EQ(hashOne(fn, Algorithm::CN_R, {t2.begin(), t2.end()}, 1806261),
                  "5bb833deca2bdd7252a9ccd7b4ce0b6a4854515794b56c207262f7a5b9bdb566");
    }
    // Two lanes draw their programs from the shared height.
    std::vector<uint8_t> both(t2.begin(), t2.end());
    both.insert(both.end(), t2.begin(), t2.end());
    cntest::Lanes lanes(cnParams(Algorithm::CN_R).memory, 2);
    uint8_t out[64];
    // Both lanes hash the same text at height 1806261 and must each equal the one-lane answer
    // above.
    cnsoft::hashFn(Algorithm::CN_R, 2)(both.data(), t2.size(), out, lanes.ctx(), 1806261);
    EXPECT_EQ(toHex(out, 32), "5bb833deca2bdd7252a9ccd7b4ce0b6a4854515794b56c207262f7a5b9bdb566");
    EXPECT_EQ(toHex(out + 32, 32), "5bb833deca2bdd7252a9ccd7b4ce0b6a4854515794b56c207262f7a5b9bdb566");
}

TEST(CnHash, LengthRuleOfBaseOne)
{
    // For these ids a 42-byte input gives an all-zero digest and leaves the context state
    // unwritten.
    for (uint32_t id : {uint32_t(Algorithm::CN_1), uint32_t(Algorithm::CN_HEAVY_TUBE), uint32_t(CN_GR_TURTLE)}) {
        cntest::Lanes lanes(cnParams(id).memory, 2);
        // Filling the state with 0x5A shows whether the hash wrote to the context.
        std::memset(lanes.ctx()[0]->state, 0x5A, 200);
        std::vector<uint8_t> input(86, 0x11);
        uint8_t out[64];
        std::memset(out, 0xEE, sizeof(out));
        // A one-lane call zeroes only its own 32 output bytes, so out[32] keeps the 0xEE fill.
        cnsoft::hashFn(id, 1)(input.data(), 42, out, lanes.ctx(), 0);
        EXPECT_EQ(toHex(out, 32), std::string(64, '0'));
        EXPECT_EQ(out[32], 0xEE);
        EXPECT_EQ(lanes.ctx()[0]->state[0], 0x5A);
        // The two-lane call reads 84 of the 86 input bytes and zeroes both 32-byte results.
        cnsoft::hashFn(id, 2)(input.data(), 42, out, lanes.ctx(), 0);
        EXPECT_EQ(toHex(out, 64), std::string(128, '0'));
        if (id == CN_GR_TURTLE) {
            // 43 bytes are hashed, with the tweak taken from bytes 35 to 42.
            cnsoft::hashFn(id, 1)(input.data(), 43, out, lanes.ctx(), 0);
            const std::string first = toHex(out, 32);
            EXPECT_NE(first, std::string(64, '0'));
            // Flipping byte 42, inside the tweak range, must change the digest.
            input[42] ^= 1;
            cnsoft::hashFn(id, 1)(input.data(), 43, out, lanes.ctx(), 0);
            EXPECT_NE(toHex(out, 32), first);
        }
    }
}

TEST(CnHash, WiderLaneEntriesDoNothing)
{
    // Only one lane exists, so the entries for three to five lanes must leave both the context and
    // the output alone.
    cntest::Lanes lanes(256 * 1024, 1);
    std::memset(lanes.ctx()[0]->state, 0x5A, 200);
    uint8_t out[160];
    std::memset(out, 0xEE, sizeof(out));
    // The zero input holds five lanes of 64 bytes, enough for the widest entry called.
    const uint8_t input[64 * 5] = {};
    for (int n = 3; n <= 5; ++n) {
        cnsoft::hashFn(Algorithm::CN_PICO_0, n)(input, 64, out, lanes.ctx(), 0);
        cnhw::hashFn(Algorithm::CN_PICO_0, n)(input, 64, out, lanes.ctx(), 0);
    }
    for (uint8_t b : out) {
        ASSERT_EQ(b, 0xEE);
    }
    // state[100] keeping its fill shows the context was not written.
    EXPECT_EQ(lanes.ctx()[0]->state[100], 0x5A);
}

TEST(CnHash, HalfMaskVariantsStillFoldTheUpperHalf)
{
    // The loop of these never addresses the upper half, yet implode folds it in.
    struct Case
    {
        uint32_t id;
        size_t loopBytes;
    };
    for (const Case c : {Case{Algorithm::CN_PICO_0, 128 * 1024}, Case{CN_GR_DARK_LITE, 256 * 1024},
                         Case{CN_GR_TURTLE_LITE, 128 * 1024}}) {
        const CnParams p = cnParams(c.id);
        // mask + 16 equals the bytes the loop can address: the last 16-byte slot starts at mask =
        // loopBytes - 16.
        EXPECT_EQ(p.mask + 16u, c.loopBytes);
        std::vector<uint8_t> state(200), pad(p.memory), pad2;
        for (size_t i = 0; i < 200; ++i) {
            state[i] = uint8_t(i * 13 + 1);
        }
        // explode reports success as true, and the pad must be filled before implode reads it.
        ASSERT_TRUE(cnsoft::explode(c.id, state.data(), pad.data()));
        pad2 = pad;
        // Byte loopBytes + 5 lies above anything the loop can address, yet changing it must change
        // the imploded state.
        pad2[c.loopBytes + 5] ^= 1;
        std::vector<uint8_t> s1 = state, s2 = state;
        cnsoft::implode(c.id, pad.data(), s1.data());
        cnsoft::implode(c.id, pad2.data(), s2.data());
        EXPECT_NE(s1, s2);
    }
}

TEST(CnScratchpad, FlavoursAgreeAndTouchOnlyTheirBytes)
{
    if (!cnaes::hasHardwareAes()) {
        GTEST_SKIP() << "no AES-NI";
    }
    std::mt19937 rng(3);
    for (uint32_t id : {uint32_t(Algorithm::CN_LITE_0), uint32_t(Algorithm::CN_HEAVY_0), uint32_t(Algorithm::CN_UPX2)}) {
        const size_t m = cnParams(id).memory;
        std::vector<uint8_t> state(200);
        for (auto &b : state) {
            b = uint8_t(rng());
        }
        // 64 bytes of 0xCC past the m-byte pad stand for the start of a neighbouring lane.
        std::vector<uint8_t> soft(m + 64, 0xCC), hw(m + 64, 0xCC);
        const std::vector<uint8_t> before = state;
        cnsoft::explode(id, state.data(), soft.data());
        cnhw::explode(id, state.data(), hw.data());
        // explode reads the state without changing it.
        EXPECT_EQ(state, before);
        EXPECT_EQ(soft, hw) << std::hex << id;
        EXPECT_EQ(soft[m], 0xCC);  // the neighbouring lane's bytes stay untouched

        std::vector<uint8_t> s1 = state, s2 = state;
        cnsoft::implode(id, soft.data(), s1.data());
        cnhw::implode(id, hw.data(), s2.data());
        EXPECT_EQ(s1, s2);
        // implode changes only state bytes 64 to 191; the first 64 bytes and the bytes from 192 on
        // stay as they were.
        EXPECT_TRUE(std::equal(s1.begin(), s1.begin() + 64, state.begin()));
        EXPECT_TRUE(std::equal(s1.begin() + 192, s1.end(), state.begin() + 192));
        EXPECT_FALSE(std::equal(s1.begin() + 64, s1.begin() + 192, state.begin() + 64));
    }
}

TEST(CnHash, TwinsAndHeightIndependence)
{
    std::vector<uint8_t> input(64);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = uint8_t(i * 3);
    }
    // CN_GR_LITE and CN_LITE_1 must give the same hash for the same input.
    EXPECT_EQ(hashOne(cnsoft::hashFn(CN_GR_LITE, 1), CN_GR_LITE, input),
              hashOne(cnsoft::hashFn(Algorithm::CN_LITE_1, 1), Algorithm::CN_LITE_1, input));
    const CnHashFn upx = cnsoft::hashFn(Algorithm::CN_UPX2, 1);
    // UPX2 ignores the height, so heights 0 and 12345 give one digest, while CN_R's program, and
    // thus its digest, changes from height 0 to 1.
    EXPECT_EQ(hashOne(upx, Algorithm::CN_UPX2, input, 0), hashOne(upx, Algorithm::CN_UPX2, input, 12345));
    const CnHashFn r = cnsoft::hashFn(Algorithm::CN_R, 1);
    EXPECT_NE(hashOne(r, Algorithm::CN_R, input, 0), hashOne(r, Algorithm::CN_R, input, 1));
}

TEST(CnScratchpad, ExplodeChainsTenPlainRoundsPerChunk)
{
    // Plain form: FIPS-197 rounds byte by byte with the cut AES-256 key schedule of state bytes 0..31.
    uint8_t state[200];
    for (int i = 0; i < 200; ++i) {
        state[i] = uint8_t(i * 29 + 7);
    }
    uint32_t rk[40];
    // The key is state bytes 0 to 31, and only 40 words, ten round keys, are expanded.
    cnaes::AESExpandKey256(state, rk);
    EXPECT_EQ(0, std::memcmp(rk, state, 32));  // k0 and k1 are the key halves
    uint8_t blocks[128];
    // Eight 16-byte blocks are taken from state bytes 64 to 191.
    std::memcpy(blocks, state + 64, 128);
    std::vector<uint8_t> expected;
    // Chunks chain: each starts from the previous chunk's output blocks, so by chunk 2 each block
    // has been through 30 rounds.
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int j = 0; j < 8; ++j) {
            for (int r = 0; r < 10; ++r) {
                uint8_t out[16];
                // Round r uses round-key words 4r to 4r + 3, read as 16 bytes.
                cnaes::plainAesRound(blocks + 16 * j, reinterpret_cast<const uint8_t *>(rk + 4 * r), out);
                std::memcpy(blocks + 16 * j, out, 16);
            }
        }
        expected.insert(expected.end(), blocks, blocks + 128);
    }
    std::vector<uint8_t> pad(cnParams(Algorithm::CN_UPX2).memory);
    cnsoft::explode(Algorithm::CN_UPX2, state, pad.data());
    // Only the first 384 bytes of the pad, three chunks of 128, are compared with the reference.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pad.begin()));
    if (cnaes::hasHardwareAes()) {
        std::vector<uint8_t> hw(pad.size());
        cnhw::explode(Algorithm::CN_UPX2, state, hw.data());
        // The hardware flavour must match the whole pad, not only the checked prefix.
        EXPECT_EQ(hw, pad);
    }
}
