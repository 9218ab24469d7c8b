/*
 * Checks the four JH sizes, which share JhContext and a 64-byte block, through the shared family
 * helpers. It covers published digests, initial values rebuilt by compressing a size-tagged state
 * with a zero block, a frozen JH-512 table, split updates against whole ones, and CloseBits
 * behaviour. Every hash runs through the Family bundle of Init, Update, Close and CloseBits, and
 * digestHex also fails if Close writes past the digest.
 */
#include "corvex/hashes/jh.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// All four sizes give 64 as the block length, so buffering checks reach 3 * 64 + 2 = 194 bytes.
// The digest lengths are 28, 32, 48 and 64 bytes.
const Family<JhContext> kJh224{"JH-224", jh224Init, jh224Update, jh224Close, jh224CloseBits, 28, 64};
const Family<JhContext> kJh256{"JH-256", jh256Init, jh256Update, jh256Close, jh256CloseBits, 32, 64};
const Family<JhContext> kJh384{"JH-384", jh384Init, jh384Update, jh384Close, jh384CloseBits, 48, 64};
const Family<JhContext> kJh512{"JH-512", jh512Init, jh512Update, jh512Close, jh512CloseBits, 64, 64};

const std::string kExample = "Beispielklartext";

} // namespace

TEST(Jh, PublishedDigests)
{
    EXPECT_EQ(digestHex(kJh224, ""), "2c99df889b019309051c60fecc2bd285a774940e43175b76b2626630");
    EXPECT_EQ(digestHex(kJh256, ""), "46e64619c18bb0a92a5e87185a47eef83ca747b8fcc8e1412921357e326df434");
    EXPECT_EQ(digestHex(kJh384, ""),
              "2fe5f71b1b3290d3c017fb3c1a4d02a5cbeb03a0476481e25082434a881994b0ff99e078d2c16b105ad069b569315328");
    EXPECT_EQ(digestHex(kJh512, ""),
              "90ecf2f76f9d2c8017d979ad5ab96b87d58fc8fc4b83060f3f900774faa2c8fabe69c5f4ff1ec2b61d6b316941cedee117fb04b1f4c5bc1b919ae841c50eec4f");
    // The two fox sentences differ only by a trailing period, so their two expectations tie one
    // appended byte to a different digest.
    EXPECT_EQ(digestHex(kJh256, "The quick brown fox jumps over the lazy dog"),
              "6a049fed5fc6874acfdc4a08b568a4f8cbac27de933496f031015b38961608a0");
    EXPECT_EQ(digestHex(kJh256, "The quick brown fox jumps over the lazy dog."),
              "d001ae2315421c5d3272bac4f4aa524bddd207530d5d26bbf51794f0da18fafc");
    EXPECT_EQ(digestHex(kJh224, kExample), "330b668a626183454d868e3886ec8cc810aaf29e5b77bdefbe2c14fc");
    EXPECT_EQ(digestHex(kJh256, kExample), "6f2c14b2c3c6bbf544a41128e1507d68c163483b0aad88fbae1756b60a891ac9");
    EXPECT_EQ(digestHex(kJh384, kExample),
              "58a4c4d45cfce896e6cc9f2e48b5ddb5a1f9ed3125c30d6e4f249ffe2c28768322540c4aca09e07070413372d66c4100");
    EXPECT_EQ(digestHex(kJh512, kExample),
              "81cfb1661fd100e3e17d7545210eeb50772e3663d558cdc8f8525f1eec44df8aaf95411d058b46aee00b6d4da631b32a5d2322dc3f074c4f8d5917189852e3fe");
    EXPECT_EQ(digestHex(kJh512, "abc"),
              "a05eab9c641cb901107d9880bcdf0eedb19b0073188896365921bd200225d9176cf136e7af90d67bdb05dfa3037e48b757d23a905b2270db67255b9eca982973");
}

// Each stored initial value is the compression of H(-1) (the size in bits in its first
// two bytes, big-endian) with an all-zero block.
TEST(Jh, InitialValuesFollowFromTheDigestSize)
{
    const Family<JhContext>* families[] = {&kJh224, &kJh256, &kJh384, &kJh512};
    for (const Family<JhContext>* f : families) {
        JhContext fresh;
        f->init(&fresh);

        // Copying the fresh context keeps every field other than state as Init left it; only the
        // 16 state words are rebuilt.
        JhContext derived = fresh;
        for (uint64_t& w : derived.state) {
            w = 0;
        }
        // The digest size in bits goes into the top 16 bits of word 0. For example 512 becomes
        // 0x0200 << 48 and 224 becomes 0x00E0 << 48.
        derived.state[0] = uint64_t(f->outLen * 8) << 48;
        const uint8_t zeros[64] = {};
        // This is exactly one 64-byte block of zeros. The comparison below holds only if this
        // Update compresses a full block at once instead of holding it back for Close.
        f->update(&derived, zeros, sizeof(zeros));
        // All 16 words must equal the stored initial value for that size.
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(derived.state[i], fresh.state[i]) << f->name << " word " << i;
        }
    }
}

// Digests of pattern messages from an independent implementation of JH-512, frozen here.
TEST(Jh, Jh512AgainstIndependentImplementation)
{
    // Rows hash pattern(len), where byte i is (131 i + 7) mod 256. The lengths lie on and around
    // multiples of 32 and 64, up to 300 bytes. Padding therefore starts at many offsets within a
    // 64-byte block and after up to four full blocks.
    checkPatternTable(kJh512, {
        {0, "90ecf2f76f9d2c8017d979ad5ab96b87d58fc8fc4b83060f3f900774faa2c8fabe69c5f4ff1ec2b61d6b316941cedee117fb04b1f4c5bc1b919ae841c50eec4f"},
        {1, "671db2f88fff01c16e898350dfd65deaeeeaa1959040d145bb1381a13aea025f2d3f3695eeed8630c70a129f07c3c55ac721e98c7862467a61a1a0bf88682a6a"},
        {3, "ff226e235b6df2aadb82e308bb38f3204dcf14a06ca5c4c742dc60c5dd9dc8f8b59f6a38f8985be7288c1ca4fffc5decc12bf44f294c3c5834e7750204a8ced0"},
        {31, "5b38597200eb5f31d4f1843d32d87c89e89e9db20f1aefbac73a02d5943394ca93e5abbffbac327db941d15102c821cc804f8e69e16139c67be309cd498cd34a"},
        {32, "d80612b234e48c4ff2f3614133905c37f98aec8de0b5f64e8158b6dceac7d86a74d55a1b92a49ef20538daf4203989f899dab23485801da7fc6d2f80cb9d80ef"},
        {33, "5ef526134b77a2ebf8c66febb537b75a44ae5759ccc95702f7aa2d3172377b5294a28b43fa02f2df70e3186609ab7a6d43559058c2ece005eefeb4c937ae44d0"},
        {55, "84d1091ff3d521a0cc8aa2eacc93cbe9683324eb71e8c6b5761c0ab6f297b60add7d7e874e54652c6ca9ab0ae5662263061e73ca7c3f0f5bcf30ea168f3b383c"},
        {56, "5ab65506f95f8f834e4f6712d52de03c1be143aaf68c4f149180e86cbd403b43e79ceeebc7235a4fca846ca11faad6beed36cabcbc10e1680542a364d4252108"},
        {63, "d77c9e6e950a24272c49b2b6da9f377cac5481e3eafaeea1aa2cdfe7635c368cd94de4f2a3d2c8a6cd0706ef0b59c51db115b6e365ada4b970465f5e0ccf23f5"},
        {64, "6dff87a1f53349ffca9645cbff83f4f9c262b7197695c22d652c9099368c5d739b186d9d741260bcb476ca7667149f9b37f242bfbdebc1152fd2da06d68c15a5"},
        {65, "77a9db022f1d6cd3db782f1120ae382fa9f93f639d7df6cd0c91a4fb1baf15e72ac706cd2ba38f9899798180736e4c0155ce4ba43f1f7cb95d7dbba3909274f2"},
        {80, "fc20392753d5b66f0e86405c1534678850ca60590c216375cfb564f4fd8f268d254f6172b0629aa8cf9fe02cd75c85315fa5620afa1ebb8bbd21500e1007efa4"},
        {109, "303e217a13713a2b3d229a7f1ed8b6c99f9f4bf037e3556b4e21a0679a470ff8d716a46673ea8332de04b2052d7c3f558066d4594b846e3608acfd10462be73d"},
        {110, "73ef7f0ecb032b1385343360cd11bafd35dae7fa112c41ebca293f906cbb04387bfbe0892ed0236477efca2a71c597dbd9cc086a1f4a519d24800e268d650072"},
        {111, "d660df3f460bcdd9a1195994d5e8fa31689109985b6d50c506e1a05b7b340cf7e513fe48814ab030e398740778371552884da7b2ffd279a36fccf6446d50dfb1"},
        {112, "b3b8ee038e5b0ab0864ade7ccff009448b05d060c5bd5cbc41ebd4d92009542a0436085da01728d98df914dd17affe0135d0ffe5d6c87b35dc48c24c94dbd8ae"},
        {119, "c5be42344b8a35eb5ae9c053df98255df84ff8cb55c0dbf972ec4e66dbe125db610f5287e4e974bf3b58d916f8a8640302698be58d0d312d1733b26aa521f25d"},
        {120, "89fbbc855a0b75691ed36913ad80cd1e627876def1dee816fd856c6d625c7ea7f33d2c499c1c54b3dba73e653b88032b188256abd98e5b81b801e6193ad478ba"},
        {127, "796e6cb7b4cce70a43e5043e8587ba1b25ecd0ff8205138bd536ab5982a9e299d852b76fbfed6f31127852532871711fcd0e513ef34464b41dacc42fe3ae5f6f"},
        {128, "2694fc75505c202de539dcfba0f240799b7891465e211860d54d365d6aaa16e8f844872d964591f574459c7eb5d9e5f90bc9b9b6d5b0514e9467431d393e7dd6"},
        {129, "97934b01fcb0356b1eac5489096de599122eb0633dcd955fcd75984bdbcae18068f8c233e580c94755e1b290cfa524ac507b4f5659602a5bfef55131133c3587"},
        {191, "1a3d0ea5d55a2ee9b8c0e910942d10e6453ec1d49fea0524eec3c4552a0e0adc16a9956ab4e9e03cd26f9c715f7238ae10c5d27f88dabd55e6cefd619a79ffc6"},
        {192, "491710c74287e83909f5e4fc2a4f09fc3d77409666b3ba8da8646ca26e06745bd357cbef44e2e47541692120c9cc62db652c2201b9edccb32fd63b856550afc2"},
        {200, "5c97a2c473270e35a9b60952bb21433466380d1f38fb85c1a4847687067246330cd1d80e529e2a08135c9e4947681f605a3c36354d988d66e6cbe877ea645932"},
        {256, "b5a9d9169112b4c29e3e839be76dd4ea44469a52e3b35d51643273433c6935ea095c62f63e64eadc1acfd4086a260628c19cab0f0949cce3839af5d6cd2d18e2"},
        {300, "05739f7d480c4a78e9d7a05a45bf473eb6e5702429eb84bc7b10d67d61a9ef8a52fb42f9770b74234a0550fc76be7c25c6793a28d93daa86e3c345362e93f45c"},
    });
}

TEST(Jh, BufferingAcrossBlocks)
{
    // 224 and 512 cover the smallest and largest digest on the shared context. Every length from 0
    // to 194 is hashed whole and byte by byte, and the 194-byte message is also tried at every
    // split.
    checkBuffering(kJh224);
    checkBuffering(kJh512);
}

TEST(Jh, CloseBits)
{
    // 0 is the empty message and 1 a single byte; 63 leaves one free byte in the block and 64
    // fills it. The extra bits thus land at both ends of a block.
    for (size_t len : {0, 1, 63, 64}) {
        checkCloseBits(kJh256, len);
        checkCloseBits(kJh512, len);
    }
}
