/*
 * Checks the four BLAKE widths against fixed digests and against the shared checks from
 * family_check. Each Family binds a context type to its Init, Update, Close and CloseBits
 * functions, along with the digest length in bytes and the block size: 64 bytes for the small
 * context and 128 for the big one. digestHex and the check helpers all take a Family. Published
 * vectors pin whole-message results. A frozen table of pattern messages pins lengths near the
 * block and padding limits. The last test reaches into the context to watch the 64-bit bit counter
 * directly.
 */
#include "corvex/hashes/blake.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// Digest lengths are the width in bits divided by 8, so 224 gives 28 and 384 gives 48. The 224 and
// 256 variants share BlakeSmallContext and a 64-byte block, while 384 and 512 share
// BlakeBigContext and a 128-byte block.
const Family<BlakeSmallContext> kBlake224{"BLAKE-224", blake224Init, blake224Update, blake224Close, blake224CloseBits, 28, 64};
const Family<BlakeSmallContext> kBlake256{"BLAKE-256", blake256Init, blake256Update, blake256Close, blake256CloseBits, 32, 64};
const Family<BlakeBigContext> kBlake384{"BLAKE-384", blake384Init, blake384Update, blake384Close, blake384CloseBits, 48, 128};
const Family<BlakeBigContext> kBlake512{"BLAKE-512", blake512Init, blake512Update, blake512Close, blake512CloseBits, 64, 128};

// A 16-byte message that every width hashes, so one input reaches both context types and all four
// bound function sets.
const std::string kExample = "Beispielklartext";
const std::string kFox = "The quick brown fox jumps over the lazy dog";
// This message is 112 bytes long. For BLAKE-512, 112 bytes plus the padding byte plus the 16-byte
// length field is 129, one more than the 128-byte block, so Close must compress a second block.
const std::string kS112 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

} // namespace

TEST(Blake, PublishedDigests)
{
    EXPECT_EQ(digestHex(kBlake224, kExample), "dd88259f3de960af717ab7101216161cc3b2da9a217e29aa7494545a");
    EXPECT_EQ(digestHex(kBlake256, kExample), "8878766927579cc78ebe1da1d5d66f0c06a5b2f244275e86c6b21a2f9a5a0221");
    EXPECT_EQ(digestHex(kBlake384, kExample),
              "984e8454a0fd2f29defbaead8b2799f0c627e466918d5b53de235724183bd598090bf608d4f51fb0a9019624476bd20e");
    EXPECT_EQ(digestHex(kBlake512, kExample),
              "2f3aa69c0f22629286e058ace0cda734c8bb287e2fff4dd7b506727f4df4bb4110cc2e0646f7bd9e7e14c25bc9f24dfa7d9fcbb0c2a3320eb8d48028a128f8b8");

    // Empty input still yields a full digest, because Close pads a block that holds no message
    // bytes.
    EXPECT_EQ(digestHex(kBlake256, ""), "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a");
    EXPECT_EQ(digestHex(kBlake256, "abc"), "1833a9fa7cf4086bd5fda73da32e5a1d75b4c3f89d5c436369f9d78bb2da5c28");
    // Compares one zero byte with 72 zero bytes. 72 is a 64-byte block plus 8, so Update
    // compresses one block and Close pads the 8-byte remainder into a final block that carries
    // both message bits and padding.
    EXPECT_EQ(toHex(digest(kBlake256, std::vector<uint8_t>(1, 0))),
              "0ce8d4ef4dd7cd8d62dfded9d4edb0a774ae6a41929a74da23109e8f11139c87");
    EXPECT_EQ(toHex(digest(kBlake256, std::vector<uint8_t>(72, 0))),
              "d419bad32d504fb7d44d460c42c5593fe544fa4c135dec31e21bd9abdcc22d41");

    EXPECT_EQ(digestHex(kBlake512, ""),
              "a8cfbbd73726062df0c6864dda65defe58ef0cc52a5625090fa17601e1eecd1b628e94f396ae402a00acc9eab77b4d4c2e852aaaa25a636d80af3fc7913ef5b8");
    EXPECT_EQ(digestHex(kBlake512, "abc"),
              "14266c7c704a3b58fb421ee69fd005fcc6eeff742136be67435df995b7c986e7cbde4dbde135e7689c354d2bc5b8d260536c554b4f84c118e61efc576fed7cd3");
    EXPECT_EQ(toHex(digest(kBlake512, std::vector<uint8_t>(1, 0))),
              "97961587f6d970faba6d2478045de6d1fabd09b61ae50932054d52bc29d31be4ff9102b9f69e2bbdb83be13d4b9c06091e5fa0b48bd081b634058be0ec49beb3");
    // 144 zero bytes is one 128-byte block plus 16 for the big context, the same shape as the
    // 72-byte case for the small one.
    EXPECT_EQ(toHex(digest(kBlake512, std::vector<uint8_t>(144, 0))),
              "313717d608e9cf758dcb1eb0f0c3cf9fc150b2d500fb33f51c52afc99d358a2f1374b8a38bba7974e7f6ef79cab16f22ce1e649d6e01ad9589c213045d545dde");
    // The fox message is 43 bytes and finishes in one block; kS112 below needs two, so both kinds
    // of finish are pinned for BLAKE-512.
    EXPECT_EQ(digestHex(kBlake512, kFox),
              "1f7e26f63b6ad25a0896fd978fd050a1766391d2fd0471a77afb975e5034b7ad2d9ccf8dfb47abbbe656e1b82fbc634ba42ce186e8dc5e1ce09a885d41f43451");
    EXPECT_EQ(digestHex(kBlake512, kS112),
              "01d505517d225e4e1975185ea4643c0777943f42bf2f049ce3b276c280bcc01cfc4fc490e85a177ff7ce2669ada37e143726d3e59a8ce8459f04051e33ca5f3a");
}

// Digests of pattern messages from an independent implementation of BLAKE-512,
// frozen here; the lengths sit around the 128-byte block and the length field.
TEST(Blake, Blake512AgainstIndependentImplementation)
{
    // Entry 0 repeats the empty-string BLAKE-512 digest from PublishedDigests, which ties the
    // frozen table to the published vectors.
    checkPatternTable(kBlake512, {
        {0, "a8cfbbd73726062df0c6864dda65defe58ef0cc52a5625090fa17601e1eecd1b628e94f396ae402a00acc9eab77b4d4c2e852aaaa25a636d80af3fc7913ef5b8"},
        {1, "8c3b44f12a307995bd612f89414740863afce3091275e4b9a6d8c07c8914f1d9115aabf9e435d2ced8799d547b6ed11ae79cbea197e8817d280594d46fd52e0e"},
        {3, "bd4db5a97fcfb63f6a40568db097fb01bddafb5dc8dda8e24be189ae96937e358789eaf3e77682abe8505ff4e62feaa89d8d75608a374b26e2aa384cb87d401e"},
        {31, "0c9c3acc8380ed65d258e565780e1d0d2cf017111837260099784b04138e7af2ec1427e4e38f85ffbe76928095465af4e1c088e1be5bc193b20b4288756cec4d"},
        {32, "7ba4943898e13b4394d30e6db0c4736a875598702c0d8376a886bc6d90432187aa051633cbff4f07e1d1e49d6e4b97fe182f9f0f7a7e1eaf632dc81befe295f7"},
        {33, "36f03126633e3a4cec1532380bbdeb8912fd113ccdf0f54972a34721fed3478bab1d33da6c1e70fc35cfb9fbca2545517e14b4335604fa4ad8688fdb488fe1ef"},
        {55, "7820a7e1d49e17dc728456f84b9f03ad826f80e1b73b08c1ab3f407c7a1e26553efbd3bfd86d6947180dd65ad77daa225e7b16391ccd188037ffd0f8ad5629a6"},
        {56, "b4d2d57f1db0920e11e7659c371791f0085881d113d304567bec637a8339bfca1d3941ddda05f2a985e181824c701b62b8da533e9027e1bfae30b17bec14f131"},
        {63, "eb3722845459db05eba0da4af655c929561ee2aab284a5f9def95ea1c606cd17ff695d57144d8e5d5a61c45d799df4b40afa0d87b032d1a0d33b9e420f6703c8"},
        {64, "71288fe1f376fbc914b36853909fd8b813f7bb1455d437fc21355f8d8def7235295b34cd8993e431db17cff8f2b64526df7ad4b0e10c2727581cc26314377cd1"},
        {65, "3117fff350fc1f8dc3215aa751b9bdd3645e0da5446bc930520506fcf5712469ca3e64bb4dce6d9b094ab7b797bd1a29245c6a440d1ddbbf311a27752cfc56bd"},
        {80, "8572037996038034d6ce6f3d9d6c23c97fc854301c54f2fdee307f8e5f30f88bc53dce61e8523eef45549a8c38ad614af99a05b3fd56b106bf40945134915d01"},
        {109, "73e6b0d6f18125be3fdb3144c2135fc4c483265f823cebe03097bfa04b5e957280f5246375bc01a85cab5a034277aad2cc586aec3046820750f0a8e06ef7748a"},
        {110, "e83a88f021ca41ef583de1658ca024313b23562a47ce4da16d6cebc9e42a5f35054b536d2d234ff96f1a1f5bd1a12415dd55837fb0fb07441fd49ff2ccb94511"},
        {111, "40399c0dee6f8aea62de05b23901b8d0575d34a794ad5c0dfff1db0b4af157e89ff5660934cece6c3ba8b13251dd741306c9dd31b865695476d3a269fc676589"},
        {128, "69e049fc23d554525e550edab959a0a8787212f2fc32887613c463b4808d55f14b856c7648290d4b4cb0ed64245ff227f3dddeede01f5b06580ab78fa0de0718"},
        {129, "a0ebe4422530df2fbece1aab78b7c72f5cd07270b867b640d88b59549e7776354124b973be9de04507465034849275290b005de603b6f61cf313d5f36f2ec2fd"},
        {191, "7f165363890ab5b79029f23d903640715b8f9874cce85f5205dc73dc7cbea82a0888329a9a0f0e1e287964fac02227cf2b04a4b0894591c6784a22985add8b57"},
        {192, "179c6fe9293c79051a99a667a647689b234ded57fab206e323f296851c3db6cfaf7fd5de399c5a5610ae5fb0e6538d5620caf9ac33c0f0c244ed69be064334af"},
        {200, "c5f840ba2749cd165ad7520b98ddec0d6b631c788262e78fa564ab8fd932cd275c6c1957ed1e627c8fd150d6fff17e87c4e6f185acea0900fbf0e98f2e2a0149"},
        {256, "153aa77970d86f60b2ac46fa696e1f6a1c3d4cd72b8f508871723fe5d165fa4d059e01f61aa0116360258b91fd439151fe285cc593e3a27e4246371a957bcb6c"},
        {300, "5a66d92a0a945869bec4a713777ef3f1e47906ac1fef29aea18a29aa21c5db343ac6ed269e27a03a7a91c76a31c3431aface4edc2908e8a85dc246f9b13ecdef"},
    });
}

TEST(Blake, BufferingAcrossBlocks)
{
    // BLAKE-224 and BLAKE-384 reuse the context types of 256 and 512, so each context is buffered
    // under two different widths.
    checkBuffering(kBlake224);
    checkBuffering(kBlake256);
    checkBuffering(kBlake384);
    checkBuffering(kBlake512);
}

// Lengths where the padding 1 bit and the length field share the block or need a
// second one: 55/111 bytes fit with up to 6 extra bits, 7 extra bits force two blocks.
TEST(Blake, CloseBits)
{
    // Lengths 0 and 64 leave nothing pending. 55 bytes leave 9 bytes of the block, enough for a
    // padding byte and the 8-byte length. 56 bytes leave 8, so whole-byte padding already spills
    // into a second block.
    for (size_t len : {0, 1, 55, 56, 63, 64}) {
        checkCloseBits(kBlake224, len);
        checkCloseBits(kBlake256, len);
    }
    // The big context mirrors this with a 16-byte length field in a 128-byte block. 111 + 1 + 16 =
    // 128 still fits, 112 does not, and 127/128 bracket the full block.
    for (size_t len : {0, 111, 112, 127, 128}) {
        checkCloseBits(kBlake384, len);
        checkCloseBits(kBlake512, len);
    }
}

// The 64-bit (small) bit counter carries into its high word, and Close's counter
// adjustment borrows from it so that the last compression counts the message bits.
TEST(Blake, CounterCarriesIntoHighWord)
{
    BlakeSmallContext ctx;
    blake256Init(&ctx);
    ctx.t0 = 0xFFFFFE00u;  // as if 2^32 - 512 message bits were compressed already
    const std::vector<uint8_t> msg = pattern(74);
    // 64 bytes is 512 bits, and 0xFFFFFE00 + 0x200 = 2^32. So t0 wraps to 0 and the carry sets t1
    // to 1. Because the counter changes here, the full block must be compressed inside Update
    // rather than held back.
    blake256Update(&ctx, msg.data(), 64);
    EXPECT_EQ(ctx.t0, 0u);
    EXPECT_EQ(ctx.t1, 1u);
    // These 10 bytes stay buffered and become the partial last block that Close pads.
    blake256Update(&ctx, msg.data() + 64, 10);
    uint8_t out[32];
    blake256Close(&ctx, out);
    // t0 = 80 is the 10 bytes times 8 bits, and t1 is back at 1. The total of 2^32 + 80 bits
    // equals 2^32 - 512 + 512 + 80, so any borrow taken from t1 during Close has been returned.
    EXPECT_EQ(ctx.t0, 80u);
    EXPECT_EQ(ctx.t1, 1u);
}
