#include "corvex/hashes/fugue.h"
#include "corvex/hashes/aes_tables.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// Fugue has no block; 8 bytes (two input words) sets how far the buffering checks run.
const Family<FugueContext> kFugue224{"Fugue-224", fugue224Init, fugue224Update, fugue224Close, fugue224CloseBits, 28, 8};
const Family<FugueContext> kFugue256{"Fugue-256", fugue256Init, fugue256Update, fugue256Close, fugue256CloseBits, 32, 8};
const Family<FugueContext> kFugue384{"Fugue-384", fugue384Init, fugue384Update, fugue384Close, fugue384CloseBits, 48, 8};
const Family<FugueContext> kFugue512{"Fugue-512", fugue512Init, fugue512Update, fugue512Close, fugue512CloseBits, 64, 8};

const std::string kExample = "Beispielklartext";

} // namespace

TEST(Fugue, SuperMixTables)
{
    const auto& t = aes::kTables.superMix;
    EXPECT_EQ(t[0][0x00], 0x63633297u);
    EXPECT_EQ(t[1][0x00], 0x97636332u);
    EXPECT_EQ(t[2][0x00], 0x32976363u);
    EXPECT_EQ(t[3][0x00], 0x63329763u);
    EXPECT_EQ(t[0][0x01], 0x7c7c6febu);
    EXPECT_EQ(t[1][0x01], 0xeb7c7c6fu);
    EXPECT_EQ(t[0][0xff], 0x16166258u);
    EXPECT_EQ(t[3][0xff], 0x16625816u);
}

TEST(Fugue, PublishedDigests)
{
    EXPECT_EQ(digestHex(kFugue224, kExample), "f48adbc427173ca06775b91e5e9db48d17d8f8ec782903c873754116");
    EXPECT_EQ(digestHex(kFugue256, kExample), "0d1761fe03fefab0ed168240d30a92483106a180f04eeea3d0c15b40b08af73b");
    EXPECT_EQ(digestHex(kFugue384, kExample),
              "2ca64e7e675936ff9c91b4d72aa9ef387f64331c09a7970bd07ca90d94a66b75bdad124f29210a59bdf484bb2005cc58");
    EXPECT_EQ(digestHex(kFugue512, kExample),
              "c78da27f235bc0afc35a9c00c323680e4f8dbfb84179e6ffdb1f11a9e384db9b3305e3130a22a7d894d90b2ddf0aa2b1b4a6a0695bc45900a6f5eed37482da84");
    EXPECT_EQ(digestHex(kFugue256, ""), "d6ec528980c130aad1d1acd28b9dd8dbdeae0d79eded1fca72c2af9f37c2246f");
    EXPECT_EQ(digestHex(kFugue512, ""),
              "3124f0cbb5a1c2fb3ce747ada63ed2ab3bcd74795cef2b0e805d5319fcc360b4617b6a7eb631d66f6d106ed0724b56fa8c1110f9b8df1c6898e7ca3c2dfccf79");
    // "abc" leaves a partial word for Close to complete with zero bytes; the fox sentence
    // (43 bytes) runs the absorbing code through every rotation phase.
    EXPECT_EQ(digestHex(kFugue512, "abc"),
              "6d3c8217e4ddcb6ad1e651ff24be6a50b177c11e0df51ddcf7e90787274927bf1d77bf870d74551c00818fd1d049f384f8c56a8c2c040de2febef2637dc4b20f");
    EXPECT_EQ(digestHex(kFugue512, "The quick brown fox jumps over the lazy dog"),
              "ee1e53e892bedd72d753bd4c9f704201708fb9b79177816051ebca1dc1af7ee928b8996df0862bbea24503be2781b1a036079a88627d4d248f2d0ec77b579b7f");
}

// Every length up to 26 bytes, byte by byte and in two pieces: the held-back word, the
// held complete word absorbed by a later (possibly empty) Update, and every rotation phase.
TEST(Fugue, BufferingOfInputWords)
{
    checkBuffering(kFugue224);
    checkBuffering(kFugue256);
    checkBuffering(kFugue384);
    checkBuffering(kFugue512);
}

TEST(Fugue, HeldCompleteWordIsAbsorbedByAnEmptyUpdate)
{
    const std::vector<uint8_t> msg = pattern(8);
    FugueContext ctx;
    fugue512Init(&ctx);
    fugue512Update(&ctx, msg.data(), 8);
    EXPECT_EQ(ctx.pendingBytes, 4u);
    fugue512Update(&ctx, msg.data(), 0);
    EXPECT_EQ(ctx.pendingBytes, 0u);
    std::vector<uint8_t> out(64);
    fugue512Close(&ctx, out.data());
    EXPECT_EQ(toHex(out), toHex(digest(kFugue512, msg)));
}

// Extra bits after a partial word, after a held complete word and on an empty message.
TEST(Fugue, CloseBits)
{
    for (size_t len : {0, 3, 4, 5, 8}) {
        checkCloseBits(kFugue256, len);
        checkCloseBits(kFugue384, len);
        checkCloseBits(kFugue512, len);
    }
}

// The bits begin a new word after a held complete word: with n extra bits of value zero
// the word absorbed is the same as an appended zero byte, only the length differs.
TEST(Fugue, ExtraBitsFollowAHeldWordInANewWord)
{
    const std::vector<uint8_t> msg = pattern(4);
    FugueContext a;
    fugue512Init(&a);
    fugue512Update(&a, msg.data(), msg.size());
    std::vector<uint8_t> bits(64);
    fugue512CloseBits(&a, 0x00, 1, bits.data());

    std::vector<uint8_t> withZero = msg;
    withZero.push_back(0);
    FugueContext b;
    fugue512Init(&b);
    fugue512Update(&b, withZero.data(), withZero.size());
    b.bitCount -= 7;  // the same absorbed words, counted as 33 bits
    std::vector<uint8_t> expected(64);
    fugue512Close(&b, expected.data());
    EXPECT_EQ(toHex(bits), toHex(expected));
}
