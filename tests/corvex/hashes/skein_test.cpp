/*
 * Tests Skein at four output sizes through function tables that all drive SkeinBigContext.
 * Skein-512-512 is checked against published and independently computed digests. Every size is
 * checked for piece-by-piece feeding against one-shot hashing, and for closing with a partial
 * final byte. ours feeds a message through one size's table, whole or in the pieces of a cut list,
 * and returns the digest as hex.
 */
#include <gtest/gtest.h>

#include "corvex/hashes/skein.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// Function table for one output size; bytes is the digest length, from 28 for the 224-bit size up
// to 64.
struct Size
{
    size_t bytes;
    void (*init)(SkeinBigContext *);
    void (*update)(SkeinBigContext *, const void *, size_t);
    void (*close)(SkeinBigContext *, void *);
    void (*closeBits)(SkeinBigContext *, unsigned, unsigned, void *);
};

const Size kSizes[] = {
    {28, skein224Init, skein224Update, skein224Close, skein224CloseBits},
    {32, skein256Init, skein256Update, skein256Close, skein256CloseBits},
    {48, skein384Init, skein384Update, skein384Close, skein384CloseBits},
    {64, skein512Init, skein512Update, skein512Close, skein512CloseBits},
};
// Alias for the tests that use only the 512-bit size.
const Size &k512 = kSizes[3];

// An empty cut list means the whole message in one update. out is 64 bytes, the largest digest,
// and only s.bytes of it become hex.
std::string ours(const Size &s, const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts = {})
{
    SkeinBigContext ctx;
    s.init(&ctx);
    hashcheck::feed(msg, cuts.empty() ? std::vector<size_t>{msg.size()} : cuts,
                    [&](const uint8_t *p, size_t n) { s.update(&ctx, p, n); });
    uint8_t out[64];
    s.close(&ctx, out);
    return toHex(out, s.bytes);
}

// Byte i is 0xff - i, giving 0xff, 0xfe, 0xfd and so on. Past 256 bytes the uint8_t cast wraps the
// value, so byte 256 is 0xff again.
std::vector<uint8_t> descending(size_t len)
{
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) {
        v[i] = uint8_t(0xff - i);
    }
    return v;
}

} // namespace

TEST(Skein, PublishedAnswers)
{
    // size picks the output length, so one table mixes the 512-bit cases with the 224- and 256-bit
    // ones at its end.
    struct Case { const Size *size; std::vector<uint8_t> msg; const char *digest; };
    const Case cases[] = {
        {&k512, descending(1), "71b7bce6fe6452227b9ced6014249e5bf9a9754c3ad618ccc4e0aae16b316cc8ca698d864307ed3e80b6ef1570812ac5272dc409b5a012df2a579102f340617a"},
        {&k512, descending(64), "45863ba3be0c4dfc27e75d358496f4ac9a736a505d9313b42b2f5eada79fc17f63861e947afb1d056aa199575ad3f8c9a3cc1780b5e5fa4cae050e989876625b"},
        {&k512, descending(128), "91cca510c263c4ddd010530a33073309628631f308747e1bcbaa90e451cab92e5188087af4188773a332303e6667a7a210856f742139000071f48e8ba2a5adb7"},
        {&k512, {}, "bc5b4c50925519c290cc634277ae3d6257212395cba733bbad37a4af0fa06af41fca7903d06564fea7a2d3730dbdb80c1f85562dfcc070334ea4d1d9e72cba7a"},
        {&k512, hashcheck::bytes("abc"), "8f5dd9ec798152668e35129496b029a960c9a9b88662f7f9482f110b31f9f93893ecfb25c009baad9e46737197d5630379816a886aa05526d3a70df272d96e75"},
        {&k512, hashcheck::bytes("The great experiment continues."), "88a9dd727bb9b7cbd59612edbcd6b321427f473acc5673d7dffb16071dc71821d0cc1b94dccf7e5f71a0a94019a7e764d3315c3f4a40f73aee4ad98c75bcc2f7"},
        {&k512, hashcheck::bytes("Beispielklartext"), "80995c76e42be58f6c441312fcbcf704b914e069199d40215662e2251c21c4e2cc818a9410cf7765d535cf2738c4f988c715c4c2bef52049a54d41a52ee75f14"},
        {&k512, hashcheck::counting(64), "78cfdbdb2bd125f49d26146e208ebc7ceae57619bd68a2e4e9cdb1db198c995e3795fadbccaabb000463525eee2e1e7f6e8309c765a61e19fccdb18f5284c070"},
        {&kSizes[0], hashcheck::bytes("Beispielklartext"), "792986a781ae4a7619bc29cf0e9ae43d7f38d69997ac4fc2843584fb"},
        {&kSizes[1], hashcheck::bytes("Beispielklartext"), "b4c9bb4bf11e244cc42bba5e13d41e6262e53e584dc8490dbd0a25c763ab9271"},
    };
    for (const auto &c : cases) {
        // On a mismatch the message length and the digest size in bytes are printed.
        EXPECT_EQ(c.digest, ours(*c.size, c.msg)) << c.msg.size() << " bytes, " << c.size->bytes;
    }
}

// Skein-512-512 of pattern(len) from an independent implementation, frozen;
// the lengths straddle one and two blocks.
TEST(Skein, IndependentImplementationAnswers)
{
    struct Case { size_t len; const char *digest; };
    const Case cases[] = {
        {1, "fb22dc57c4137d4ab10802bff23474b7286b4e163234e82e18bd8cbf2bc8c82c88969ce30ee01eb3764cb799faf9a076619f0cfecd66074687be157d1fa316cc"},
        {63, "a6efffe11f42cf20ad0d7498a052315a2e84d13728a62aa0f37d432c9b69393a24ea975b173957dd1f924700b60f3ee262c5fd389d1447b081b8773ec88c456b"},
        {64, "c8d53349079c873b07da068fcc6a93881faad94055e4fc9869eaedfe76acdaa7ac034677ac50e13c7dd639dfaab5cd5b2a10c653d718918cec877232c301662f"},
        {65, "778fe8d5f7f64cb8247d0914ea7cd831afae633e04c40bdc53199a9d31bc5d6fb676bc9e4d77a3955dc53e91c3e9bbb4bc977474ee6d1abafe4a734b890509d3"},
        {127, "ea6e91cc5c3c546d58e5dd0e5adf524b806e2ff850ab4c92f80c4e316018081e79d07a7da6716794b36ff7a8ed8222d5828fa9a1dcc3e6b77e0d89d4969cf639"},
        {128, "cf739c19a5c987fca47ea3e5b67e1e8ec00b7e3154ca7fe2618a888ec9e169583f5b9349ab690c7f43fc8c79a1c90e747f4402d864e19e13084e2e468832e622"},
        {129, "f01706b13553d9e68729190b6bb54aabb349ab572af25a9cfd459c4cb58767e6a773773f4de25239fb33de60b7e35e8241161f97532b1c3513449f7a9f97b216"},
        {200, "48f07ac6a6117328137025d66c2ea0520192ab797256960bc9bd824e783b7360ceb23e1ce7fa29175b5c93604729bffef8dd0bfb126e6c3684b5f4eacc8a372c"},
        {300, "2fd73be9f3e21acc90e2e92fdc67c25b39171579c0e56bda4e48b95523012d7f810020cddc783ed09910de0011468d8a79bc6f8399824c7b6a641a2296d85033"},
    };
    for (const auto &c : cases) {
        const auto msg = hashcheck::pattern(c.len);
        EXPECT_EQ(c.digest, ours(k512, msg)) << c.len;
        // Each cut list from splits must give the frozen whole-message digest.
        for (const auto &cuts : hashcheck::splits(c.len)) {
            ASSERT_EQ(c.digest, ours(k512, msg, cuts)) << c.len;
        }
    }
}

TEST(Skein, OtherSizesSplitLikeTheWholeMessage)
{
    // Lengths 0, 63, 64, 65 and 130 cover the empty message and both sides of the 64-byte
    // boundary.
    for (size_t len : {0, 63, 64, 65, 130}) {
        const auto msg = hashcheck::pattern(len);
        for (const auto &s : kSizes) {
            // Here the size's own one-shot digest is the reference the pieces must match.
            const std::string whole = ours(s, msg);
            for (const auto &cuts : hashcheck::splits(len)) {
                ASSERT_EQ(whole, ours(s, msg, cuts)) << len << " " << s.bytes;
            }
        }
    }
}

// No oracle hashes bit strings: only the n top bits of ub count, n = 0 is a
// plain close, and a partial byte differs from the whole byte it sits in.
TEST(Skein, CloseBits)
{
    for (const auto &s : kSizes) {
        SkeinBigContext ctx;
        uint8_t a[64], b[64];
        s.init(&ctx);
        // ub = 0xff with n = 0 must equal the empty-message digest, so ub is ignored.
        s.closeBits(&ctx, 0xff, 0, a);
        EXPECT_EQ(ours(s, {}), toHex(a, s.bytes));

        // Each of the two messages starts from init.
        s.init(&ctx);
        s.update(&ctx, "abc", 3);
        // 0xa0 and 0xbf share their top three bits, 101, and differ in all five bits below them.
        s.closeBits(&ctx, 0xa0, 3, a);
        s.init(&ctx);
        s.update(&ctx, "abc", 3);
        s.closeBits(&ctx, 0xbf, 3, b);
        EXPECT_EQ(toHex(a, s.bytes), toHex(b, s.bytes));
        // Three bits of 0xa0 must not hash like the whole byte 0xa0 appended to "abc".
        EXPECT_NE(toHex(a, s.bytes), ours(s, hashcheck::bytes("abc\xa0")));
        // Nor may they hash like "abc" with no extra bits.
        EXPECT_NE(toHex(a, s.bytes), ours(s, hashcheck::bytes("abc")));
    }
}
