/*
 * Checks the four BMW widths against published digests, against digests computed by a separate
 * implementation, and against the shared buffering and CloseBits checks. Each Family binds
 * BmwSmallContext or BmwBigContext to its Init, Update, Close and CloseBits functions, with the
 * digest length in bytes and a 64- or 128-byte block. The chosen lengths follow from BMW padding,
 * where a 0x80 byte and an 8-byte length field must fit after the pending bytes. So 55 and 119
 * bytes still finish in one block, while 56 and 120 need a second.
 */
#include "corvex/hashes/bmw.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// The 224/256 pair shares the small context and a 64-byte block, and the 384/512 pair shares the
// big context and a 128-byte block; digest lengths are bits divided by 8.
const Family<BmwSmallContext> kBmw224{"BMW-224", bmw224Init, bmw224Update, bmw224Close, bmw224CloseBits, 28, 64};
const Family<BmwSmallContext> kBmw256{"BMW-256", bmw256Init, bmw256Update, bmw256Close, bmw256CloseBits, 32, 64};
const Family<BmwBigContext> kBmw384{"BMW-384", bmw384Init, bmw384Update, bmw384Close, bmw384CloseBits, 48, 128};
const Family<BmwBigContext> kBmw512{"BMW-512", bmw512Init, bmw512Update, bmw512Close, bmw512CloseBits, 64, 128};

const std::string kExample = "Beispielklartext";
const std::string kFox = "The quick brown fox jumps over the lazy dog";
const std::string kS112 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

} // namespace

TEST(Bmw, PublishedDigests)
{
    // One 16-byte message goes through all four widths, so both context types and every bound Init
    // are pinned by the same input.
    EXPECT_EQ(digestHex(kBmw224, kExample), "0988f646315784f7343fc9ef2d7493af85e202965a307dae4429c7e4");
    EXPECT_EQ(digestHex(kBmw256, kExample), "87cb5f0c29869fcb063a1303f1cd27d941c2e4510f171512c502afc45e833aef");
    EXPECT_EQ(digestHex(kBmw384, kExample),
              "3eb121a6be96ae77269de265ecf4a5456e860e271b869637b3bdada8384b8058d23b2e550c1f17ce1e378b3b363a8576");
    EXPECT_EQ(digestHex(kBmw512, kExample),
              "ba3e5f3e816a200e532109e95139bbcad9f94139b3dd0c52fa0580a4cfd092110b00a997574cc89f77522ab32099d31376c8b66c27ac22c53487ac8c8e28e1fa");
    // Empty input leaves Close a block holding only the 0x80 byte and a zero length.
    EXPECT_EQ(digestHex(kBmw256, ""), "82cac4bf6f4c2b41fbcc0e0984e9d8b76d7662f8e1789cdfbd85682acc55577a");
    EXPECT_EQ(digestHex(kBmw512, ""),
              "6a725655c42bc8a2a20549dd5a233a6a2beb01616975851fd122504e604b46af7d96697d0b6333db1d1709d6df328d2a6c786551b0cce2255e8c7332b4819c0e");
    EXPECT_EQ(digestHex(kBmw512, "abc"),
              "8f37bef264289f61f3d713944d394a7ac1dd95d3fe5787b5d325a310bc9cd18783852bfee12fbdeaab3ad9a67f2b654e348714aed3acf7d7548e95591af68046");
    // The fox message is 43 bytes, well inside one 128-byte block.
    EXPECT_EQ(digestHex(kBmw512, kFox),
              "2998d4cb31323e1169b458ab03a54d0b68e411a3c7cc7612adbf05bf901b8197dfd852c1c0099c09717d2fad3537207e737c6159c31d377d1ab8f5ed1ceeea06");
}

// Not published: digests from a separate from-scratch BMW-512 implementation that reproduces
// every published digest above. One block with the padding byte at 112, padding block plus
// length block, and a full block compressed during Update.
TEST(Bmw, ComputedBoundaryDigests)
{
    // 112 bytes: the 0x80 byte lands at offset 112 and the length at offsets 120 to 127, so
    // everything fits in exactly one 128-byte block.
    EXPECT_EQ(digestHex(kBmw512, kS112),
              "d38a69ca47456e1b9691ef46ee37d013ec5bc59ded5f95ab534c940e55e62565e08409c14516fabd8edb0454e52b24b6e31c7425a7bff9471d7e280e2f3a42e6");
    // 120 bytes: 0x80 goes at offset 120, leaving 7 bytes, one too few for the 8-byte length.
    // Close therefore compresses a padding block and then a block holding the length.
    EXPECT_EQ(digestHex(kBmw512, std::string(120, 'a')),
              "e2b375c395c34fe9dcd2adfc81e91dadd5ac9220bbfd1c332c152e5c9879c4f50b6c6be1ea1ce6a45a1d15cb2ef7522c53799051917b6f1a87df2d17240977a6");
    // 200 bytes: one 128-byte block is compressed during Update, and Close pads the remaining 72.
    EXPECT_EQ(digestHex(kBmw512, std::string(200, 'a')),
              "bb1fc83e8db13bba40cd15fd8ba81bdf0ac88608c4613ff63274c5971e14993060ac5043a97f351ab514a89b4b6ead94ca469d7d30b8eee35f46232554147f33");
}

// Digests of pattern messages from an independent implementation of BMW-512, frozen here.
TEST(Bmw, Bmw512AgainstIndependentImplementation)
{
    // Entry 0 matches the published empty-string BMW-512 digest above. The lengths 112, 119, 120
    // and 127 straddle the point where the length field stops fitting, and 128/129 straddle the
    // block edge.
    checkPatternTable(kBmw512, {
        {0, "6a725655c42bc8a2a20549dd5a233a6a2beb01616975851fd122504e604b46af7d96697d0b6333db1d1709d6df328d2a6c786551b0cce2255e8c7332b4819c0e"},
        {1, "73b0c172bb013254c3cd99ea1b49e0d4c0cec547b34623d1c5659383c78ea560543a95d01e10740c7cb23fba9f31f2d891acf5b21a6ffe465f6a9fd72ea54d61"},
        {3, "a6516b2a835f0604973874ec5b253801a560c8d2d8ba8046b3910df8c0af37f429d949d0bdff3dd9d6c1c31a31d3ebca0a4c689b83e2cef8c9a06a3f4e4ad077"},
        {31, "3a8e05c03b6790812f97f847aca498b885f9e7c88f978c549e8305d9763d52e34b4a2c587dc57d5b691cad1f50a0d770cf6c270164b7cd06b1f6cfbf2c7d0ed5"},
        {32, "5ab5b31041e8e4a4906699585025b64c86fe494642e2ba9ad2e10276d7d7f96897199a192bd99db0feda5e995d02932c16eb74d4e12cd535de7855dc86e7f9cb"},
        {33, "5515dd038e85410fcbcc173049cb369a8e1a58faae1ab2df27c054fe081b64efabdefa309d8206c51d5017ac698d3572ec32490e6617d30b5364ab58b9bfdd25"},
        {55, "6d62df2ea091b06ec4f7086b1da76ab87d999541d6e1d07a5176e57261a71a0e034e2c253ca78245c56c0769f1838043dda1ed28ea5bc3c06cb5e1594443f020"},
        {56, "b3e4e3c4ad9a3284d1a311a1d76d5575bc849c8afe60d9666bbcf7ab5c462a5c8903b3536950638845775a0d5ae2ac646d56c87aaa15fda01df23de7b6c77fc3"},
        {63, "4a3131760cf236da3f9b0f8d5bb80ce97ef852df8f6c5c0f4af86a74dc0250ce8c70b23622e0edc8ff7dbcbc6c2bebaf250d0143d75bdc16e324b327eff03b02"},
        {64, "c3d15b5d387acf59881dddf953599200a5c147fc9e74eb9804a152c290fe956ae35f0c75a51db4e3b8f8ca8cd2c4e648d52ed01b90036d5b1abdae04936f6ca1"},
        {65, "de89275df4b43a6ebd76a3a049ef4f3291d7c19ea5d34b241a70f43110965d2d53b3ce4d8a0986fb683b95119e8c63c495e07895202b0cd7fb408fe3fa3f4609"},
        {80, "34f5958ffb3112c95607cd71d09336235aa0d2ea007cc318dee80200cf962850dcfb91b6acb98586338fdbd280fc9224d6f9e6d2c2768fc4b69fbc6fbe1c7095"},
        {109, "c5a53a176b05a8817ddc27550b81ed8cb3ddb5d8034a988c6c57c7f4c57836fa9faabd98593704e0435f3f91d1cb535f77172d00a18d884a9d27637a214feafb"},
        {110, "c076027b8e33a3312ab6d0881fe4765467b3b443af35a4bf3fc418a2547101028d5418affe772a4e56d31dfc7a76e313426bec12dd959b618ff9adcc7678d647"},
        {111, "f029855b350a6c548641df540fca16aaebcde009bbc5bbf74a77c079c2606a9af3e9850c57683d7e45c42ea0d16720c9a5845b0edb9f48624406251158da0cd6"},
        {112, "a1af7786f8981e96ab05f1f203cd91ab91c30aa7b9c1ef07b40024d08bb8046c5abe71a4056d6507da996dd97dc1aeb335e5aac79c992d5f5121519d7c873303"},
        {119, "76b1a1a0d9a69f7dabf94fa850402a9bbd465cd620837b7aa4391471c2ad8f4512019f0675ef37d10ea42755f412eb9c76db84bffe02630fb0ef6078e3f5065d"},
        {120, "3bd9eba3df3d4c133ed72d27e5fbce8e31168a262455fa0cdbe2c817dad040d1a8e4710b252315ac3b08d7c93ca04bf35fec1548fe6a0276da79373e803247d4"},
        {127, "393c17c84f51ec2823fff39f31e3c7f2fcf5c5cc08d501a9877413faeef4c728277bec27c3af72c3e6970807b0990384202d36e0b7a9ea35b3059fec3a9c551f"},
        {128, "198aa604bfb8d35f923c14b55b3a822221308fa41649142cd5f5da790e95aa6d912a3c5a36d03a82b6c67c39acb007795ce5acf5425e0ebfa7b796e1f6d3a784"},
        {129, "284abeb778f3fb5efda08155e57ccf0960f210e7911e9cbf17a362cfceb17b69087434825ccbfd83b4960d8f73b066df18bf6fae1e50d70df417921b1d22a2dc"},
        {191, "7a442b713529f85083ddf7a00ff86c545bfc778b2b6c0b71b4bc050e8f8037149f0989922ad0a8ba602a9bd95da549e85daad8f86cd623b1c8ab108e216624ca"},
        {192, "c7229931d5c3fa607a422791f8fe78c3f3e4a8997f700ea30530b7e1ae62bcd48b54f8272c13d66dee1f18f1b3951a2ceb17308a7a052a527ea7d2ea833e5299"},
        {200, "664a379dc4d75ede9ecb0cc784d7daab44f656578ec5cda3f4d703e1dc7836807a8a16e5d385c3a081c461fa7877f496a21676855bc744349f1f1f04707488d4"},
        {256, "4c8c2f6cb5bff3739ce7a3804bffacabfae5f8813218ba45c3a77c564c19de193feb9e1e54ca02df597fc29bb345c25c7b66c58729c500600bf7e5c0a9a33f24"},
        {300, "25bc8ebdc7e4db48f02dd7b5167b360afa601e8c007c7ebe208b083c26761a3e1e585b92f0a8c09f46a971a10818d7b6e0a0e54754d9a8305e6a6060fba9ce46"},
    });
}

TEST(Bmw, BufferingAcrossBlocks)
{
    // BMW-224 and BMW-384 share the context types of 256 and 512, so each context is buffered
    // under two widths.
    checkBuffering(kBmw224);
    checkBuffering(kBmw256);
    checkBuffering(kBmw384);
    checkBuffering(kBmw512);
}

TEST(Bmw, CloseBits)
{
    // 55 bytes leave 9 of the 64: one byte for extra bits plus the padding bit, and 8 for the
    // length. 56 leaves only 8, so any padding forces a second block, and 64 fills the block with
    // nothing pending.
    for (size_t len : {0, 55, 56, 64}) {
        checkCloseBits(kBmw224, len);
        checkCloseBits(kBmw256, len);
    }
    // The big context repeats the pattern in a 128-byte block: 119 + 1 + 8 = 128 fits, 120 does
    // not, and 128 is a full block.
    for (size_t len : {0, 119, 120, 128}) {
        checkCloseBits(kBmw384, len);
        checkCloseBits(kBmw512, len);
    }
}
