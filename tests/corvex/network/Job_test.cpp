/*
 * Checks Job, which holds one mining job: the blob, the target and difficulty kept in step, the
 * seed hash, the signing keys, and the rules that depend on the algorithm family. Each test builds
 * jobs through jobWith, or the default constructor, and checks one piece of parsing or comparison
 * against tabled cases, often including what is left unchanged when input is refused. The last
 * test installs a recording function through Job::setSignatureFunction and removes it afterwards,
 * because that function is global to Job.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "corvex/network/Job.h"
#include "corvex/test_hex.h"

using namespace corvex;

namespace {

// The cases below expect target = kMax64 / diff and diff = kMax64 / target, rounded down.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

std::string zeros(size_t bytes) { return std::string(bytes * 2, '0'); }

Job jobWith(Algorithm::Id algo) { return Job(false, Algorithm(algo), String("client")); }

} // namespace


TEST(Job, TargetAndDifficultyFromHex)
{
    struct Case { const char *hex; bool ok; uint64_t target; uint64_t diff; };
    // Only 8 or 16 hex digits are accepted. A zero target gives difficulty 0 rather than a
    // division by zero. For example, target 2^48 - 1 gives kMax64 / (2^48 - 1) = 65536 after
    // rounding down.
    const Case cases[] = {
        {"b88d0600", true, kMax64 / 10000, 10000},              // compact, widened through the difficulty
        {"ffffffffffff0000", true, 281474976710655ull, 65536},
        {"00000000", true, 0, 0},
        {"0000000000000000", true, 0, 0},
        {"ffffffff", true, kMax64, 1},                         // q = 1
        {"01000000", true, 0x100000001ull, 0xffffffffull},     // q = 2^32 - 1
        {"ffffff", false, 0, 0},                               // 6 digits
        {"ffffffffff", false, 0, 0},                           // 10 digits
        {"b88d060", false, 0, 0},                              // odd
        {"b88d06zz", false, 0, 0},
        {"", false, 0, 0},
        {nullptr, false, 0, 0},
    };

    for (const auto &c : cases) {
        Job job = jobWith(Algorithm::RX_0);
        // difficulty 7 is the known prior state. After a refused target, both target and
        // difficulty must still match it.
        job.setDiff(7);
        const uint64_t target = job.target();
        EXPECT_EQ(job.setTarget(c.hex), c.ok) << (c.hex ? c.hex : "null");
        EXPECT_EQ(job.target(), c.ok ? c.target : target) << (c.hex ? c.hex : "null");
        EXPECT_EQ(job.diff(), c.ok ? c.diff : 7u) << (c.hex ? c.hex : "null");
    }
}


TEST(Job, SetDiffKeepsTargetInStep)
{
    Job job;
    job.setDiff(10000);
    EXPECT_EQ(job.target(), kMax64 / 10000);
    // Difficulty 0 maps to target 0, and difficulty 1 maps to the largest target.
    job.setDiff(0);
    EXPECT_EQ(job.target(), 0u);
    job.setDiff(1);
    EXPECT_EQ(job.target(), kMax64);
}


TEST(Job, BlobLengthRulesPerFamily)
{
    struct Case { Algorithm::Id algo; size_t digits; bool ok; };
    // Lengths are in hex digits, and an odd count is refused. RX_0 takes 86 to 814 digits (43 to
    // 407 bytes), KawPow at least 80, and GhostRider at least 160. Argon2 and the invalid
    // algorithm refuse 84 digits, and the invalid algorithm accepts 86.
    const Case cases[] = {
        {Algorithm::RX_0, 814, true},
        {Algorithm::RX_0, 816, false},
        {Algorithm::RX_0, 815, false},
        {Algorithm::RX_0, 86, true},
        {Algorithm::RX_0, 84, false},
        {Algorithm::CN_R, 86, true},
        {Algorithm::AR2_CHUKWA, 84, false},
        {Algorithm::KAWPOW_RVN, 80, true},
        {Algorithm::KAWPOW_RVN, 78, false},
        {Algorithm::GHOSTRIDER_RTM, 160, true},
        {Algorithm::GHOSTRIDER_RTM, 158, false},
        {Algorithm::INVALID, 86, true},
        {Algorithm::INVALID, 84, false},
    };

    for (const auto &c : cases) {
        Job job = jobWith(c.algo);
        EXPECT_EQ(job.setBlob(std::string(c.digits, 'a').c_str()), c.ok) << c.algo << " " << c.digits;
        // A refused blob leaves a fresh job with size 0.
        EXPECT_EQ(job.size(), c.ok ? c.digits / 2 : 0u);
    }

    Job job = jobWith(Algorithm::RX_0);
    EXPECT_FALSE(job.setBlob(nullptr));
    ASSERT_TRUE(job.setBlob(std::string(86, '1').c_str()));
    std::string bad(86, '2');
    bad[80] = 'x';
    // One bad digit at position 80 refuses the whole blob, so the earlier 43 bytes of 0x11 stay in
    // place.
    EXPECT_FALSE(job.setBlob(bad.c_str()));
    EXPECT_EQ(job.size(), 43u);
    EXPECT_EQ(job.blob()[40], 0x11);   // a refused blob leaves the old one
}


TEST(Job, NonZeroNonceSwitchesNicehashOnNeverOff)
{
    struct Case { Algorithm::Id algo; size_t nonceOffset; size_t size; };
    // The nonce starts at 39 for RandomX, CryptoNight and Argon2, at 32 for KawPow, and at 76 for
    // GhostRider.
    const Case cases[] = {
        {Algorithm::RX_0, 39, 76},
        {Algorithm::CN_HEAVY_0, 39, 76},
        {Algorithm::AR2_CHUKWA, 39, 76},
        {Algorithm::KAWPOW_RVN, 32, 44},
        {Algorithm::GHOSTRIDER_RTM, 76, 84},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(Job::nonceOffset(Algorithm(c.algo)), c.nonceOffset);

        Job job = jobWith(c.algo);
        ASSERT_TRUE(job.setBlob(zeros(c.size).c_str()));
        EXPECT_FALSE(job.isNicehash());

        for (size_t i = 0; i < 4; ++i) {
            std::string hex = zeros(c.size);
            // Digit (offset + i) * 2 + 1 is the low half of nonce byte i, so each of the four
            // nonce bytes is tried alone as the only non-zero byte.
            hex[(c.nonceOffset + i) * 2 + 1] = '1';
            Job other = jobWith(c.algo);
            ASSERT_TRUE(other.setBlob(hex.c_str()));
            EXPECT_TRUE(other.isNicehash()) << c.algo << " byte " << i;
        }

        // A byte just outside the nonce does not count.
        std::string hex = zeros(c.size);
        hex[(c.nonceOffset + 4) * 2 + 1] = '1';
        ASSERT_TRUE(job.setBlob(hex.c_str()));
        EXPECT_FALSE(job.isNicehash());

        // A job built as nicehash stays nicehash even when its nonce is all zero.
        Job nicehash(true, Algorithm(c.algo), String("client"));
        ASSERT_TRUE(nicehash.setBlob(zeros(c.size).c_str()));
        EXPECT_TRUE(nicehash.isNicehash());
    }
}


TEST(Job, TransactionCount)
{
    struct Case { Algorithm::Id algo; size_t size; std::vector<std::pair<size_t, uint8_t>> bytes; uint32_t count; };
    // The count is read as a base-128 number with the high bit meaning "more", starting at byte 75
    // for RX_0 and CN. 0x81 0x01 gives 1 + 1 * 128 = 129. 0x81 at the last byte stops at the blob
    // end and gives 1. An 80-byte RX_0 blob, an RX_WOW blob whose count sits at byte 141, Argon2
    // and GhostRider give the values tabled.
    const std::vector<Case> cases = {
        {Algorithm::RX_0, 76, {{75, 0x05}}, 5},
        {Algorithm::RX_0, 76, {{75, 0x81}}, 1},              // blob end ends the number
        {Algorithm::RX_0, 77, {{75, 0x81}, {76, 0x01}}, 129},
        {Algorithm::RX_0, 79, {{75, 0x80}, {76, 0x80}, {77, 0x80}, {78, 0x01}}, 1u << 21},
        {Algorithm::RX_0, 80, {{75, 0x05}}, 0},               // too long after the offset
        {Algorithm::RX_0, 75, {}, 0},
        {Algorithm::CN_R, 76, {{75, 0x7f}}, 127},
        {Algorithm::CN_PICO_0, 78, {{75, 0x02}, {76, 0xff}}, 2},
        {Algorithm::RX_WOW, 76, {{75, 0x05}}, 0},
        {Algorithm::RX_WOW, 142, {{141, 0x09}}, 9},
        {Algorithm::AR2_CHUKWA, 76, {{75, 0x05}}, 0},
        {Algorithm::GHOSTRIDER_RTM, 80, {{75, 0x05}}, 0},
    };

    for (const auto &c : cases) {
        std::vector<uint8_t> blob(c.size);
        for (const auto &b : c.bytes) {
            blob[b.first] = b.second;
        }
        Job job = jobWith(c.algo);
        ASSERT_TRUE(job.setBlob(test::toHex(blob).c_str())) << c.size;
        EXPECT_EQ(job.transactionCount(), c.count) << c.algo << " size " << c.size;
    }
}


TEST(Job, SeedAndSignatureKeys)
{
    Job job = jobWith(Algorithm::RX_0);
    // A seed hash must be exactly 64 hex digits, which gives 32 bytes.
    EXPECT_TRUE(job.setSeedHash(std::string(64, 'a').c_str()));
    EXPECT_EQ(job.seed(), std::vector<uint8_t>(32, 0xaa));

    const std::string tooLong(66, 'a');
    const char *bad[] = {nullptr, "", "aa", tooLong.c_str()};
    for (const char *b : bad) {
        Job j = jobWith(Algorithm::RX_0);
        EXPECT_FALSE(j.setSeedHash(b));
        EXPECT_TRUE(j.seed().empty());
    }
    std::string badDigit(64, 'a');
    badDigit[10] = 'g';
    // A refused seed also clears the seed set before it.
    EXPECT_FALSE(job.setSeedHash(badDigit.c_str()));
    EXPECT_TRUE(job.seed().empty());

    // Only 128 valid hex digits set the keys. The first 64 digits give the public key and the last
    // 64 the secret key.
    job.setSigKey(std::string(126, '1').c_str());
    EXPECT_FALSE(job.hasMinerSignature());
    std::string badKey(128, '1');
    badKey[127] = 'z';
    job.setSigKey(badKey.c_str());
    EXPECT_FALSE(job.hasMinerSignature());
    job.setSigKey((std::string(64, '1') + std::string(64, '2')).c_str());
    EXPECT_TRUE(job.hasMinerSignature());
    EXPECT_EQ(job.ephPublicKey()[31], 0x11);
    EXPECT_EQ(job.ephSecretKey()[0], 0x22);
}


TEST(Job, EqualityIgnoresHeightAndSeed)
{
    Job a = jobWith(Algorithm::RX_0);
    ASSERT_TRUE(a.setBlob(zeros(76).c_str()));
    a.setId("7");
    a.setDiff(1000);

    // Height and seed are left out of isEqual. Difficulty and client id count, and isEqualBlob
    // ignores difficulty.
    Job b = a;
    b.setHeight(99);
    ASSERT_TRUE(b.setSeedHash(std::string(64, 'b').c_str()));
    EXPECT_TRUE(a.isEqual(b));

    Job c = a;
    c.setDiff(1001);
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_TRUE(a.isEqualBlob(c));

    Job d = a;
    d.setClientId("other");
    EXPECT_FALSE(a.isEqual(d));

    Job e = a;
    e.blob()[75] = 1;
    EXPECT_FALSE(a.isEqual(e));
    EXPECT_FALSE(a.isEqualBlob(e));

    Job f = a;
    // Bytes past size() are not compared, even when they differ.
    f.blob()[100] = 1;   // beyond size: not compared
    EXPECT_TRUE(a.isEqual(f));
}


TEST(Job, ValidityCopyAndMove)
{
    Job empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.algorithm().isValid());

    // A KawPow job needs a difficulty before it is valid.
    Job job = jobWith(Algorithm::KAWPOW_RVN);
    ASSERT_TRUE(job.setBlob(zeros(40).c_str()));
    EXPECT_FALSE(job.isValid());   // no difficulty yet
    job.setDiff(5);
    job.setHeight(7499);
    job.setId("job");
    job.setIndex(1);
    job.setBackend(2);
    ASSERT_TRUE(job.setSeedHash(std::string(64, 'c').c_str()));
    EXPECT_TRUE(job.isValid());

    Job copy = job;
    EXPECT_TRUE(copy.isEqual(job));
    EXPECT_EQ(copy.height(), 7499u);
    EXPECT_EQ(copy.index(), 1);
    EXPECT_EQ(copy.backend(), 2u);
    EXPECT_EQ(copy.seed(), job.seed());

    // The moved-from job is left empty: size 0, difficulty 0, and no valid algorithm.
    Job moved = std::move(job);
    EXPECT_TRUE(moved.isValid());
    EXPECT_TRUE(moved.isEqual(copy));
    EXPECT_EQ(moved.algorithm().id(), Algorithm::KAWPOW_RVN);
    EXPECT_FALSE(job.isValid());   // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(job.size(), 0u);
    EXPECT_EQ(job.diff(), 0u);
    EXPECT_FALSE(job.algorithm().isValid());

    Job wallet;
    // A job that has only a pool wallet counts as valid.
    wallet.setPoolWallet("wallet");
    EXPECT_TRUE(wallet.isValid());   // self-select job before its template
}


namespace {

// recordingSigner copies the hash and both keys it received here, so the test can check them after
// the call.
uint8_t signedHash[32];
uint8_t signedKeys[64];

void recordingSigner(const uint8_t *hash, const uint8_t *pub, const uint8_t *sec, uint8_t *signature)
{
    memcpy(signedHash, hash, 32);
    memcpy(signedKeys, pub, 32);
    memcpy(signedKeys + 32, sec, 32);
    memset(signature, 0x5a, 64);
}

} // namespace


TEST(Job, MinerSignatureHashesBlobWithZeroedSignatureField)
{
    // Keccak-256 (pre-standard padding) of bytes 0..119 with the 64-byte field
    // after the nonce zeroed, from an independent implementation.
    struct Case { Algorithm::Id algo; const char *hash; };
    const Case cases[] = {
        {Algorithm::RX_WOW, "b68c97b417c73594e8b36f75a60db1bab39477bc751173baef925fbfa459b9b0"},      // field 43..106
        {Algorithm::KAWPOW_RVN, "fa32c94a824df743f763296f1161fac03be9081ec68c559790f41ad7e2e56986"},  // field 40..103
    };

    // Set globally on Job, and reset to null at the end so later tests do not sign through this
    // recorder.
    Job::setSignatureFunction(recordingSigner);
    for (const auto &c : cases) {
        Job job = jobWith(c.algo);
        job.setSigKey((std::string(64, '1') + std::string(64, '2')).c_str());

        uint8_t blob[120];
        for (int i = 0; i < 120; ++i) {
            blob[i] = static_cast<uint8_t>(i);
        }

        // The output may be the blob's own signature field.
        uint8_t *field = blob + Job::nonceOffset(Algorithm(c.algo)) + (c.algo == Algorithm::KAWPOW_RVN ? 8 : 4);
        job.generateMinerSignature(blob, sizeof(blob), field);

        EXPECT_EQ(test::toHex(signedHash, 32), c.hash);
        EXPECT_EQ(signedKeys[0], 0x11);
        EXPECT_EQ(signedKeys[63], 0x22);
        EXPECT_EQ(field[0], 0x5a);
        EXPECT_EQ(field[63], 0x5a);
    }
    Job::setSignatureFunction(nullptr);
}
