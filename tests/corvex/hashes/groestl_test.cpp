/*
 * Checks the four Groestl digest sizes through the shared family helpers: spot values of the
 * lookup tables, published and frozen known answers, one Update against many split Updates,
 * CloseBits near the padding boundaries, and reuse of a context after Close. Each Family entry
 * bundles one size's Init, Update, Close and CloseBits with its digest length and block length,
 * and the helpers reach the hash only through that bundle. The 224 and 256 sizes share
 * GroestlSmallContext with 64-byte blocks, while 384 and 512 share GroestlBigContext with 128-byte
 * blocks.
 */
#include "corvex/hashes/groestl.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// Fields follow Family order: name, Init, Update, Close, CloseBits, digest bytes (28 = 224 / 8),
// then block bytes. The block length only sets how far checkBuffering and checkReuseAfterClose
// run.
const Family<GroestlSmallContext> kGroestl224{"Groestl-224", groestl224Init, groestl224Update, groestl224Close, groestl224CloseBits, 28, 64};
const Family<GroestlSmallContext> kGroestl256{"Groestl-256", groestl256Init, groestl256Update, groestl256Close, groestl256CloseBits, 32, 64};
// The large sizes use 128-byte blocks, so their buffering checks reach 3 * 128 + 2 = 386 bytes.
const Family<GroestlBigContext> kGroestl384{"Groestl-384", groestl384Init, groestl384Update, groestl384Close, groestl384CloseBits, 48, 128};
const Family<GroestlBigContext> kGroestl512{"Groestl-512", groestl512Init, groestl512Update, groestl512Close, groestl512CloseBits, 64, 128};

const std::string kExample = "Beispielklartext";

} // namespace

TEST(Groestl, Tables)
{
    // Spot-checks the first, last and a few middle entries of table 0 and the first entry of
    // tables 1 and 7. A badly generated table then fails here at a known index, not only as a
    // wrong digest.
    const auto& t = groestl::kTables.t;
    EXPECT_EQ(t[0][0x00], 0xc632f4a5f497a5c6ull);
    EXPECT_EQ(t[0][0x01], 0xf86f978497eb84f8ull);
    EXPECT_EQ(t[0][0x02], 0xee5eb099b0c799eeull);
    EXPECT_EQ(t[0][0xfe], 0x6d0c61d661dad66dull);
    EXPECT_EQ(t[0][0xff], 0x2c624e3a4e583a2cull);
    EXPECT_EQ(t[1][0x00], 0xc6c632f4a5f497a5ull);
    EXPECT_EQ(t[7][0x00], 0x32f4a5f497a5c6c6ull);
}

TEST(Groestl, PublishedDigests)
{
    // digestHex runs Init, one Update and Close. It also fails if Close writes into the eight
    // guard bytes past the digest length.
    EXPECT_EQ(digestHex(kGroestl224, ""), "f2e180fb5947be964cd584e22e496242c6a329c577fc4ce8c36d34c3");
    EXPECT_EQ(digestHex(kGroestl256, ""), "1a52d11d550039be16107f9c58db9ebcc417f16f736adb2502567119f0083467");
    EXPECT_EQ(digestHex(kGroestl384, ""),
              "ac353c1095ace21439251007862d6c62f829ddbe6de4f78e68d310a9205a736d8b11d99bffe448f57a1cfa2934f044a5");
    EXPECT_EQ(digestHex(kGroestl224, kExample), "305781f55f1e3e6e809b7a49c6fbfbf42770f7180796a4e491855cee");
    EXPECT_EQ(digestHex(kGroestl256, kExample), "f37fd08f5e21f77654aaf21361f0395ac65c925bd84f41ee017f81f8d6b85a54");
    EXPECT_EQ(digestHex(kGroestl384, kExample),
              "a81c3ed6bead57c0b06406fb427677178d300de0aa0432b663ab9ed35a0003053c8a6e18ced58ac30b58952ad1215142");
    EXPECT_EQ(digestHex(kGroestl512, kExample),
              "52e6af84d216a498e0067b298dcc348cd3960de65fa89d03c72114fa8bdc84743ff7e6d63e0323560d2d0a23b1387a104db1d56b570cf7ce46d01f82e597961f");
    EXPECT_EQ(digestHex(kGroestl512, "abc"),
              "70e1c68c60df3b655339d67dc291cc3f1dde4ef343f11b23fdd44957693815a75a8339c682fc28322513fd1f283c18e53cff2b264e06bf83a2f0ac8c1f6fbff6");
}

// Digests of pattern messages from an independent implementation of Groestl-512, frozen
// here; 119/120 bytes are the last that fit one padding block and the first that need two.
TEST(Groestl, Groestl512AgainstIndependentImplementation)
{
    // Each row hashes pattern(len), where byte i is (131 i + 7) mod 256; for len 3 the message is
    // 07 8a 0d. The lengths sit on and around multiples of 32, 64 and 128, so padding starts at
    // many offsets within a block.
    checkPatternTable(kGroestl512, {
        {0, "6d3ad29d279110eef3adbd66de2a0345a77baede1557f5d099fce0c03d6dc2ba8e6d4a6633dfbd66053c20faa87d1a11f39a7fbe4a6c2f009801370308fc4ad8"},
        {1, "eed7fd6fa71bff94876ac8c77a96a8082502c539af3213f6443313ad1990a87202fb4edecf92f53349b4e03dde3f942b268511444fe0a280b93f56c71f866cbd"},
        {3, "4d0dabd3d54bd66e214d37dae1aa211efb89337321b1fa911ec1b0aff64c6acbdab36b9263aad923c7ddff38b7e4cec0bfeb6c563152bc2fe434ef363660bd8c"},
        {31, "41dfb8e5ce7838ab906782c7d529d9141e872b1fba1eb452d5947b26d60de8275613a28b6e77b4a6e5cb1058719a223649e23c283d0879e2a64af45c19cf4593"},
        {32, "2970cb156b1f013be190a2bf775a462fe40f0d01bd52c554c7005ca08558dca2e80e419d411545f7bab57ab18100fb829e794b9b293f4eedd9d02b9cc72551b0"},
        {33, "58f8d69629f44e30544bdab7a61b33d373a4b93f5b9d62cd38c2ec7032b294ced2973636fba1c42bb1162ff4ec6b80956e5d96834a6bd91550c32af16a962b6e"},
        {55, "1b0c1cce4f9379dfbda28ca1d9a5d0875612e69fe9ba189a2d87cdb7ba9bc3e020d7e2299585f862f26da8be430707be209e70426740ab3da97fb53dba6f6d06"},
        {56, "b22c5f415972a60c0e85e818c893ad78fe62f161b4a7c7f70ebcc78acc8b58a1ca34da59ef46077bfbe0715a62443206e1e970420a00a0b49d40be720aa4945a"},
        {63, "1fb49f11a55aa4e4f934c9be3f81be1da39cdcd5c5d48329afb09911aa6184cbd6d7a8511e61a7f7bc1ae46ab723ded5aa8f197b7e244ba631fc48c2ae424511"},
        {64, "9a4e482250881e3e4e600a921fa0582e212986d07e2fa015bb38880dc9f8448a01284ad50d5eb2ddb03bf51c10782a1aaeb3034227ab4f1c3e9cf3dee7833677"},
        {65, "58633841ae9e6d114ecb45055d5260a9810d47ec7e7eb8b6403a4df32f17324a067cb1af99c60772354cf518301ac6efd1f54e39b2bb636f69d469c3bc4f97f0"},
        {80, "8d58f262ecb1a76bc7fa87bf8b8ded5f332d3182cbf39c794dc729bfbbf293903b4d0a4e10639af155801f4476f1387925bed7a293d7574d10a4386577982c2e"},
        {109, "0c83ad1162a5346c7b94cd9c9412100c8da41d358e38c171b63eb275c8e95dd9807a236aa396a53f4cdbdcf02c7011eba1e5ac842c13c279e2ff4960f36e20a5"},
        {110, "12e1c08e5b5c61cc8d6d670ac2c215513aa610c4b2029c3de78a6e9ed7ac4485f05c14c2a85ab029df98c4e2edcc43f7f384cd1371e585e951d3a6f301165da5"},
        {111, "78f5dc5648e646e27a6a60798419006767229e8e2fa6649c1f98524dac08212bc8401b69980086470b08edf2bfebb53cb8dff72ad739f68d93dfa9a2d86cb36a"},
        {112, "eca9af1279485cea656812b01f828ed74fa52fe8837f0e959e097aa4658ca9cabc47a3c263a0a20e577fe79eb9502d50902801aad7b831f9b9435257df9cf59c"},
        {119, "e55b3f486e5753eea45d032dfca89049c292e2c973ec0b682bcf2ff94a0619e3c570ca622bce10ef450b957261edcd7203fcf5d9fdb6ad7bc8350402e429116c"},
        {120, "ff618aa8ecf4bc72eab9d74516ba4e9940587ae832f00623ea2d6f471e7dcefc99bc5222a104977f1c32bf68d59121b1e2163030feac4a835f8d9402f93b0826"},
        {127, "b4a2a5c5bc4d304362f040907d235d10f4b7dddf870b60c5ad6fbf378d5e4f82bc29873856004a3f19bc9c1e909bfa27dff7e43cfb8259425f7b80bed0cfa8a7"},
        {128, "3ffd2b279b74d3f78893c468d45dfb382925b0d77b9ddb8a8e6d6f465d61b020e7b7e0ceb8145969e3b05ac15b03813ebb17c9b546eb058cee0ac9083a84e85f"},
        {129, "5fa29a753d39347ea26cfc730dd9b86145fae4c9bdd7d35afca47a960319027ea431667a03e4cfd81165b3d0aba591833788c40954e55f461de7456b30d88c51"},
        {191, "b586becd182d07495cad2c6cbfa7fc88e922ad487b8a0676f3fa9a437e832a41078d25bf39b56599fdb9827a921c8f7bc65cfe75fd0abc693221f11cfcbb0c85"},
        {192, "af19481e334b70ad9f22a18b31e223f7380173b74b151596768eb2a693d77fac409bff3d2dceaf64e53c7732d25587890c424a5d0ba0d5f2e3332f2157e990f8"},
        {200, "3a8c4754a35964b72576d5b8951ab0298c1709be6c288ed7edde9bb9f23076bcdce1582f88e8ac9f11a0a0e4b580f7c6e9084332fed8ebdb0eea55218229090b"},
        {256, "0b5143bb8f4f9c5f56d00d86aad1916bb38e9fd2ae6c634ece9fbca0f021bbc154ed2a1dc00c85b52d2cfaad11b6136236a24d4acac3b97dbe21b6c2e88c3e43"},
        {300, "4f7362621ee6f8688cf4c1e9b11cc4894b5bf786bcbcb0de57aff1944e2ab285b182ac827338b2df088e85d5f3b85a282c501f3186ef13215ddf489b2489a938"},
    });
}

TEST(Groestl, BufferingAcrossBlocks)
{
    // One size per context type. Lengths 0 to 194 run on the 64-byte block and 0 to 386 on the
    // 128-byte block. Each is hashed whole and byte by byte, and the longest is also tried at
    // every split.
    checkBuffering(kGroestl256);
    checkBuffering(kGroestl512);
}

TEST(Groestl, CloseBits)
{
    // 55 and 56 sit as far from the end of a 64-byte block as 119 and 120 do in a 128-byte one. 0
    // puts the extra bits in an empty message and 64 puts them right after a full block.
    for (size_t len : {0, 55, 56, 64}) {
        // For each length, n = 0 must equal Close whatever ub holds, the unused low bits of ub
        // must not matter, and the eight values of n must give eight different digests.
        checkCloseBits(kGroestl224, len);
    }
    for (size_t len : {0, 119, 120, 128}) {
        checkCloseBits(kGroestl512, len);
    }
}

TEST(Groestl, CloseLeavesContextReadyForTheNextMessage)
{
    // Hashes pattern(96), or pattern(192) for the big sizes, which is one and a half blocks. It
    // then hashes "abc" on the same context after Close and expects both results to match
    // fresh-context digests. Buffered bytes or a count left over by Close would change the second
    // digest.
    checkReuseAfterClose(kGroestl224);
    checkReuseAfterClose(kGroestl256);
    checkReuseAfterClose(kGroestl384);
    checkReuseAfterClose(kGroestl512);
}
