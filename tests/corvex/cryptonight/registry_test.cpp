// Hash registry lookups and the Argon2 entries, the latter against the reference Argon2 library.

#include <gtest/gtest.h>

#include <argon2.h>

#include <cstring>

#include "CnTestUtil.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnArgon2.h"
#include "corvex/cryptonight/CnHash.h"

using namespace corvex;

TEST(CnHashRegistry, Misses)
{
    for (CnHashKind kind = 0; kind <= 12; ++kind) {
        EXPECT_EQ(CnHashRegistry::find(0u, kind, 0), nullptr);
        EXPECT_EQ(CnHashRegistry::find(Algorithm(Algorithm::RX_0), kind, 0), nullptr);
        EXPECT_EQ(CnHashRegistry::find(Algorithm(Algorithm::KAWPOW_RVN), kind, 0), nullptr);
        EXPECT_EQ(CnHashRegistry::find(Algorithm(Algorithm::GHOSTRIDER_RTM), kind, 0), nullptr);
        EXPECT_EQ(CnHashRegistry::find(0x00150000u, kind, 0), nullptr);
        EXPECT_EQ(CnHashRegistry::find(0x63150001u, kind, 0), nullptr);
    }
    EXPECT_EQ(CnHashRegistry::find(Algorithm(Algorithm::CN_0), 0, 0), nullptr);
    EXPECT_EQ(CnHashRegistry::find(Algorithm(Algorithm::CN_0), 11, 0), nullptr);
}

TEST(CnHashRegistry, Entries)
{
    const Algorithm cn0(Algorithm::CN_0);
    // cnHashKind(1, true) is 1 and cnHashKind(2, false) is 4, so kind 1 is the one-lane
    // hardware-AES function and kind 4 the two-lane soft-AES one.
    EXPECT_EQ(CnHashRegistry::find(cn0, 1, 0), cnhw::hashFn(Algorithm::CN_0, 1));
    EXPECT_EQ(CnHashRegistry::find(cn0, 4, 0), cnsoft::hashFn(Algorithm::CN_0, 2));
    // The third argument of find makes no difference for this id and kind.
    EXPECT_EQ(CnHashRegistry::find(cn0, 1, 0), CnHashRegistry::find(cn0, 1, 1));

    const uint32_t grIds[] = {CN_GR_DARK, CN_GR_DARK_LITE, CN_GR_FAST, CN_GR_LITE, CN_GR_TURTLE, CN_GR_TURTLE_LITE};
    for (uint32_t id : grIds) {
        for (CnHashKind kind = 1; kind <= 10; ++kind) {
            // Each GhostRider CryptoNight id must have a function for every kind from 1 to 10.
            EXPECT_NE(CnHashRegistry::find(id, kind, 1), nullptr) << std::hex << id << " " << kind;
        }
    }

    const Algorithm chukwa(Algorithm::AR2_CHUKWA);
    EXPECT_NE(CnHashRegistry::find(chukwa, 1, 0), nullptr);
    // Kinds 1 and 3 are one lane with and without hardware AES, and they share one Argon2
    // function. The two-lane kinds 2 and 4 have none.
    EXPECT_EQ(CnHashRegistry::find(chukwa, 1, 0), CnHashRegistry::find(chukwa, 3, 0));
    EXPECT_EQ(CnHashRegistry::find(chukwa, 2, 0), nullptr);
    EXPECT_EQ(CnHashRegistry::find(chukwa, 4, 0), nullptr);

    // cn/r with three lanes is a valid function that leaves the output alone.
    const CnHashFn three = CnHashRegistry::find(Algorithm(Algorithm::CN_R), 5, 0);
    ASSERT_NE(three, nullptr);
    // The input holds three 76-byte blobs for kind 5, which is cnHashKind(3, true); the context is
    // null.
    uint8_t out[96];
    std::memset(out, 0x77, sizeof(out));
    const uint8_t input[3 * 76] = {};
    three(input, 76, out, nullptr, 0);
    for (uint8_t b : out) {
        ASSERT_EQ(b, 0x77);
    }

    // Every CryptoNight id has all ten kinds, every Argon2 id two.
    int count = 0;
    // 0x300 high ids times 65536 low values is about 50 million ids, each passed through cnParams.
    for (uint32_t id = 0x61000000; id < 0x64000000; id += 0x10000) {
        for (uint32_t low = 0; low < 0x10000; low += 1) {
            const uint32_t full = id | low;
            if (!cnParams(full).valid && Algorithm::family(full) != Algorithm::FAMILY_ARGON2) {
                continue;
            }
            for (CnHashKind kind = 0; kind < kCnHashKinds; ++kind) {
                count += CnHashRegistry::find(full, kind, 0) != nullptr;
            }
            // An Argon2 id is counted only at the first low value that reaches here; the break
            // then moves on to the next high id.
            if (Algorithm::family(full) == Algorithm::FAMILY_ARGON2) {
                break;
            }
        }
    }
    EXPECT_EQ(count, 266);
}

TEST(CnHashKind, FromLanesAndAes)
{
    // The row is the AES flag and the column the lane count; for example cnHashKind(3, false) is 8
    // and cnHashKind(3, true) is 5. Column 0 is never read, since lanes starts at 1.
    const CnHashKind expected[2][6] = {{0, 3, 4, 8, 9, 10}, {0, 1, 2, 5, 6, 7}};
    for (uint32_t lanes = 1; lanes <= 5; ++lanes) {
        EXPECT_EQ(cnHashKind(lanes, false), expected[0][lanes]);
        EXPECT_EQ(cnHashKind(lanes, true), expected[1][lanes]);
    }
}

namespace {
struct Argon2Case
{
    uint32_t id;
    uint32_t timeCost;
    uint32_t memoryCost;
};
} // namespace

TEST(CnArgon2, MatchesReferenceLibrary)
{
    const Argon2Case cases[] = {
        {Algorithm::AR2_CHUKWA, 3, 512}, {Algorithm::AR2_CHUKWA_V2, 4, 1024}, {Algorithm::AR2_WRKZ, 4, 256}};
    std::vector<uint8_t> input = cntest::fromHex(cntest::kI0);
    for (const auto &c : cases) {
        const CnHashFn fn = CnHashRegistry::find(Algorithm(Algorithm::Id(c.id)), 1, 0);
        ASSERT_NE(fn, nullptr);
        // The lane memory is 1 shifted left by bits 16 to 23 of the id.
        cntest::Lanes lanes(size_t(1) << ((c.id >> 16) & 0xff), 1);
        uint8_t out[32], again[32], reference[32];
        fn(input.data(), input.size(), out, lanes.ctx(), 0);
        // The reference is argon2id with parallelism 1 and a 32-byte output. The whole input is
        // the password and its first 16 bytes the salt.
        ASSERT_EQ(argon2id_hash_raw(c.timeCost, c.memoryCost, 1, input.data(), input.size(), input.data(), 16,
                                    reference, 32),
                  ARGON2_OK);
        EXPECT_EQ(cntest::toHex(out, 32), cntest::toHex(reference, 32)) << std::hex << c.id;
        // The height plays no part; kind 3 is the same function.
        CnHashRegistry::find(Algorithm(Algorithm::Id(c.id)), 3, 0)(input.data(), input.size(), again, lanes.ctx(), 99);
        EXPECT_EQ(0, std::memcmp(out, again, 32));
    }

    // A change after byte 16 reaches the password only, a change before it the salt as well.
    cntest::Lanes lanes(512 * 1024, 1);
    const CnHashFn fn = argon2::single_hash<Algorithm::AR2_CHUKWA>;
    uint8_t base[32], late[32], early[32];
    fn(input.data(), input.size(), base, lanes.ctx(), 0);
    std::vector<uint8_t> changed = input;
    // Byte 40 lies past the 16-byte salt; byte 3 lies inside it.
    changed[40] ^= 1;
    fn(changed.data(), changed.size(), late, lanes.ctx(), 0);
    changed = input;
    changed[3] ^= 1;
    fn(changed.data(), changed.size(), early, lanes.ctx(), 0);
    EXPECT_NE(0, std::memcmp(base, late, 32));
    EXPECT_NE(0, std::memcmp(base, early, 32));
}
