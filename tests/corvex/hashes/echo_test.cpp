/*
 * Checks ECHO at four widths and the shared AES tables. EchoSmallContext serves 224/256 with a
 * 192-byte block, and EchoBigContext serves 384/512 with a 128-byte block. Each Family hands one
 * set of Init, Update, Close and CloseBits functions to digestHex and the shared checks. The final
 * block must hold a padding byte, a 2-byte digest size and a 16-byte bit counter, 18 bytes in all,
 * which is where the 173/174 and 109/110 limits come from. The last test places the 128-bit
 * counter where one Update must carry twice.
 */
#include "corvex/hashes/echo.h"
#include "corvex/hashes/aes_tables.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// A larger digest gets a smaller block here: 192 bytes for 224/256 against 128 for 384/512.
const Family<EchoSmallContext> kEcho224{"ECHO-224", echo224Init, echo224Update, echo224Close, echo224CloseBits, 28, 192};
const Family<EchoSmallContext> kEcho256{"ECHO-256", echo256Init, echo256Update, echo256Close, echo256CloseBits, 32, 192};
const Family<EchoBigContext> kEcho384{"ECHO-384", echo384Init, echo384Update, echo384Close, echo384CloseBits, 48, 128};
const Family<EchoBigContext> kEcho512{"ECHO-512", echo512Init, echo512Update, echo512Close, echo512CloseBits, 64, 128};

const std::string kExample = "Beispielklartext";

} // namespace

TEST(Echo, AesTables)
{
    const auto& t = aes::kTables;
    // Sixteen S-box entries from each end, compared at indexes 0 to 15 and 0xF0 to 0xFF.
    const uint8_t head[16] = {0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76};
    const uint8_t tail[16] = {0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(t.sbox[i], head[i]);
        EXPECT_EQ(t.sbox[0xF0 + i], tail[i]);
    }
    EXPECT_EQ(t.sbox[0x53], 0xed);
    // round[0] packs 2s, s, s and 3s low byte first, where s = sbox[i] and the arithmetic is in
    // GF(2^8). For i = 0, s = 0x63, 2s = 0xc6 and 3s = 0xc6 ^ 0x63 = 0xa5, which gives 0xa56363c6.
    EXPECT_EQ(t.round[0][0x00], 0xa56363c6u);
    // For i = 1, s = 0x7c, and 2s = 0xf8 needs no reduction because the top bit of s is clear.
    // Then 3s = 0xf8 ^ 0x7c = 0x84.
    EXPECT_EQ(t.round[0][0x01], 0x847c7cf8u);
    // For i = 0xff, s = 0x16, 2s = 0x2c and 3s = 0x2c ^ 0x16 = 0x3a, so the entry is 0x3a16162c.
    EXPECT_EQ(t.round[0][0xff], 0x3a16162cu);
    // round[1] is round[0] rotated left by 8 bits, so 0xa56363c6 becomes 0x6363c6a5.
    EXPECT_EQ(t.round[1][0x00], 0x6363c6a5u);
}

TEST(Echo, PublishedDigests)
{
    // The 16-byte example through all four widths covers both context types and both block sizes
    // with one input.
    EXPECT_EQ(digestHex(kEcho224, kExample), "4795d82f420b4789e76b68b1de01b04cd917fcccf15d255052667fe6");
    EXPECT_EQ(digestHex(kEcho256, kExample), "9c9fc0c416709734c4896ba5175dd32fe001487a7a7dc918c2715213402ab01f");
    EXPECT_EQ(digestHex(kEcho384, kExample),
              "a62b582cef383480c9416bb2a68d58eb8f6e9df6be5b4f556743b5ff953bd42b6a7f0b1b793072845f6ab77cb1ea16b5");
    EXPECT_EQ(digestHex(kEcho512, kExample),
              "28a7e59440171b48bac158ea1b07e8d532850f11c8a82fa23c55b8712043a87e32f4c74152be896d92f753e89cd89e7f4a4bddf72873b72281a9e242c9bc9d7f");
    // Empty input leaves a final block with no message bytes, only the padding, the digest size
    // and a zero counter.
    EXPECT_EQ(digestHex(kEcho256, ""), "4496cd09d425999aefa75189ee7fd3c97362aa9e4ca898328002d20a4b519788");
    EXPECT_EQ(digestHex(kEcho512, ""),
              "158f58cc79d300a9aa292515049275d051a28ab931726d0ec44bdd9faef4a702c36db9e7922fff077402236465833c5cc76af4efc352b4b44c7fa15aa0ef234e");
    EXPECT_EQ(digestHex(kEcho512, "abc"),
              "3bf04ec89d67e0dafd1b8ab26b176abaead6b3cdc706ff7198c3c6045e77d4eaf64cd90af9c5a7674919b90ff8c9b4a7554d6cfeffb334406ec233fb0b0dd6bc");
    EXPECT_EQ(digestHex(kEcho512, "The quick brown fox jumps over the lazy dog"),
              "fe61eba97bdfcaa027ded44a5f883fcb900b97449596d7b4a7187c76e71ad750e6117b529bd69992bec015bef862d16d62c384b600cb300d486e565f94202abf");
    // Not published: the digest of a separate from-scratch ECHO-512 implementation that
    // reproduces every published digest above. 112 bytes need two final blocks.
    EXPECT_EQ(digestHex(kEcho512, "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "3ea0c87d36b0d26323c1d442e519dfc5d2a2968a8b4ae2da87ac619731eb0b9cda2b7e1ee9be7b993010fce7b615dbd633dc4431eb1170442a3fd270a998c0ab");
}

// Digests of pattern messages from an independent implementation of ECHO-512, frozen here;
// 109/110 and 127/128 bytes sit on both sides of the length-field and block limits.
TEST(Echo, Echo512AgainstIndependentImplementation)
{
    // Entry 0 matches the published empty-string ECHO-512 digest above. 191/192, 256 and 300
    // extend the table to one and a half, two and more than two blocks.
    checkPatternTable(kEcho512, {
        {0, "158f58cc79d300a9aa292515049275d051a28ab931726d0ec44bdd9faef4a702c36db9e7922fff077402236465833c5cc76af4efc352b4b44c7fa15aa0ef234e"},
        {1, "a2cd356a086edd071961ebb55ddf12e929b1bde003cbe0803bd16c17b720af6e907364ad49417612edcb163f413fb9218773e4d0ef495ae9c865f61aae9ad72a"},
        {3, "a45eb7e51e60cdb63838cf6e0b5cf901bbd6b7f669f88b5634894f90776046dbdb19b19674ff6ecaa3d6c9c63a1883f8d2ac4818866ec25b8543042030138336"},
        {31, "0adba9e5951d866396aeff96dd540661e1e77056e88cb240a7793ff92cb5b7d3e1bd3fdf09dfdc5ce8eaf8426b01b85719ac751136987fb26bdf92116805769c"},
        {32, "7366841ddbd3b21b3f63b6458c7cf710a463934959f7e98bacd4376699a45b849302cb2bb5c4b9a7a39b3db1f6302a588a61a626281c8e4f617d3694155aeb91"},
        {33, "72bb105223bca9cf95c9444dedd365104bf45ac53e81cb88f6e8c862c4ab4ae686b5b5243d0275a392f80c2735c7bdea655cae2d572aab0d9babc9341fb1408e"},
        {55, "85322b0a40429a003dd0e0bcb609e3800628e4351acaed9f715cfec4a66242188915920e4bb3b5bf0c6c96ec83cc323704075a18a1a2774c47cd4f6de0d54f3b"},
        {56, "1c0d97a938a010971c865ef4df827790c5f4110a23a4a7369712b888b7e0a171723fda83dfdbff2bddae5f1e9121f47a424a0fa904049be72fe2230360f65b4c"},
        {63, "369939a80f8741794483915cb5b21cc9622f95e85db624eb86d4b6f96d2e4303b51fd86316de45ae5e0e99d2ea0c0fd7ed5bca7fc033e48f6c1a0622852ab6fe"},
        {64, "a7dc0edae6be3a3e45d2deceb8df8002439112ed0bde2e2f3ee7fa458fa2d32c3ac57e681185633391667d1d22219c155abcb7dd5a7e8d8ccb0d76ca5de8b1d2"},
        {65, "4b8851f6a064f2df6e63da26eb3a07c2814c7a60abc3af9a3e03c1fd2955dd9a74ec2f742106c1f59109500c6d2b869cfbd42c4be8f8765c20d95195bf34090d"},
        {80, "5257ef86a2e88ada3fe2477d864b0a360e4e30b1ca4b2d750fffe84e7c2f3bb234f7a341a2a526c1a2483f5a3541f9fb3b98c9e07ca0c2ff1ac49309c592b592"},
        {109, "f332cff72af2ca24c13c50d526495052cd0899234f1843f78a9cb771b6cb10c4cfd3f5c4303faacce89028ee725a2303ca3e24c30dce591f10ce0224ba34c89b"},
        {110, "f4454bc4a31ee5d83d45a7fd476e409fdcd7a3458480921bf3325ee80330be564c67d378f1f5aed3c9e5086993777adbd7ac07b7533d08c601316c07203bfac3"},
        {111, "3b51755d7f335488af5c90245589c0c91e073790fd061e18447094d1b242a3f3e9c6fa7837ce01b2e2045a0cdfdce84232a7dbc4af4daed89f8ef075ddadf338"},
        {112, "809713beeadde623ebc1c53ff6bf03fdb04b46a59226200b6ee6a9542dcfa62385ccba1e808072f0f55216c59d8c6fd11cc892d248ca45d2222848fad1314a2f"},
        {119, "c4eb16ddc9af38103a7924c3a24b5e95962f553e2f2ae3092aa78e8fa1370f2e6f4705c0fa94a7d52e1172ebe5169eb7b32afc04e69d5684830f4b4703e3edb4"},
        {120, "8225707cda5828204957a1fe04e89e35888d7d8d843397dd502fb5be9a8fbd6f0af39279145733adf424ecd62c57c11abdca792477fd366de81744e90c48acf5"},
        {127, "38248865a07ac8f93a09bac6640dca04779657fb27d00d882ff83b82c26d536758e40658f04df3843e2768b4e4e6a293b3faa4e5904b32c1656b75f939c48d90"},
        {128, "a46674b19def4d123f22cfda881850404d621bf01ae0aa81f05376c313fcd055e1dd1b930623298de3b106b9fe0e5abc9f7cd281f3877f3aeb5cede0c97dff8f"},
        {129, "1725b3175cdb515fb771db646ba93365cc4df965d83a2e4405cf5d52eba9f69151db5ea2f9539c4ea264bc6ee2c19aab68efce3cb640a4a13f8a0bdcd2bf979a"},
        {191, "e13aab895171fc18d070aad7f6be35b44b73afd160dd5cc99fb9979bacc4d26cce3702ff35bc6db90d04e41a12c4bdb280f0014103c7a84db627a692e8193c5d"},
        {192, "af65988d2f9989f011d083cf1c0dc242e5267d7e4ce103d91e7848c0e3b877809294c4b61f6504ae9405dda2657167e71051d83f1095e6025fbde2a746fd8620"},
        {200, "3c5fd51a6d676f0363eee7c442ab48e0bb78707628706403f1840acf6b8586b24fb19af686b296f7c0f25c098da36ca8a81b63ff4e63cd2be308c7509ccae35c"},
        {256, "b5b6a496af40099252bd576185f4b858a08fce8a0b08b0b3c847982ddb3d137510e34012a82211eafd28c596dc7db4a05557b53a2b90001f54c449e63d455337"},
        {300, "19d48216a67db656cf0ae0dc1575c716da9911349d6575f79358cf8ff5403f6387516d4b7beb5e064a80de41b876d67e58608b5d006b600920cf5c75dea4fff6"},
    });
}

TEST(Echo, BufferingAcrossBlocks)
{
    // Only 256 and 512 go through buffering here, one per context type.
    checkBuffering(kEcho256);
    checkBuffering(kEcho512);
}

// 173/109 pending bytes still leave room for the length fields, 174/110 do not; with
// n > 0 and an empty final block the block carries message bits.
TEST(Echo, CloseBits)
{
    // Lengths 0 and 192 leave nothing pending in the small block, so any extra bits from CloseBits
    // open a block of their own.
    for (size_t len : {0, 173, 174, 192}) {
        checkCloseBits(kEcho224, len);
    }
    // The big context repeats the same four cases with its 128-byte block.
    for (size_t len : {0, 109, 110, 128}) {
        checkCloseBits(kEcho512, len);
    }
}

TEST(Echo, CloseLeavesContextReadyForTheNextMessage)
{
    // Every ECHO width gets the reuse check, which runs each context type twice.
    checkReuseAfterClose(kEcho224);
    checkReuseAfterClose(kEcho256);
    checkReuseAfterClose(kEcho384);
    checkReuseAfterClose(kEcho512);
}

// The 128-bit bit counter carries through all four words.
TEST(Echo, CounterCarriesThroughAllWords)
{
    EchoBigContext ctx;
    echo512Init(&ctx);
    // Word 0 is 0x65 bits short of wrapping and word 1 is all ones, so a single block's worth of
    // bits has to carry through two words.
    ctx.bitCount[0] = 0xFFFFFF9Bu;
    ctx.bitCount[1] = 0xFFFFFFFFu;
    const std::vector<uint8_t> block = pattern(128);
    // 128 bytes is 1024 = 0x400 bits, and 0xFFFFFF9B + 0x400 = 0x10000039B. Word 0 keeps 0x39B and
    // carries, word 1 wraps from all ones to 0 and carries again, word 2 becomes 1 and word 3 is
    // untouched. Because the counter moves at all, the full block must be compressed inside
    // Update.
    echo512Update(&ctx, block.data(), block.size());
    EXPECT_EQ(ctx.bitCount[0], 0x39Bu);
    EXPECT_EQ(ctx.bitCount[1], 0u);
    EXPECT_EQ(ctx.bitCount[2], 1u);
    EXPECT_EQ(ctx.bitCount[3], 0u);
}
