/*
 * Checks the four CubeHash widths, which all share CubehashContext and a 32-byte block and differ
 * in their bound functions and digest length. Published digests pin whole-message results, and a
 * frozen pattern table pins CubeHash-512 across many lengths. The shared helpers then check
 * buffering, CloseBits and the reuse of a context after Close. No length field appears in the
 * padding, so the lengths of interest sit just below, at and just above multiples of 32 bytes.
 */
#include "corvex/hashes/cubehash.h"

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

// Every width uses the same context type and the same 32-byte block; only the bound functions and
// the output size, 28 to 64 bytes, change.
const Family<CubehashContext> kCube224{"CubeHash-224", cubehash224Init, cubehash224Update, cubehash224Close, cubehash224CloseBits, 28, 32};
const Family<CubehashContext> kCube256{"CubeHash-256", cubehash256Init, cubehash256Update, cubehash256Close, cubehash256CloseBits, 32, 32};
const Family<CubehashContext> kCube384{"CubeHash-384", cubehash384Init, cubehash384Update, cubehash384Close, cubehash384CloseBits, 48, 32};
const Family<CubehashContext> kCube512{"CubeHash-512", cubehash512Init, cubehash512Update, cubehash512Close, cubehash512CloseBits, 64, 32};

const std::string kExample = "Beispielklartext";

} // namespace

TEST(CubeHash, PublishedDigests)
{
    // The 16-byte example fits inside one 32-byte block, so every width here finishes from a
    // partly filled block.
    EXPECT_EQ(digestHex(kCube224, kExample), "f0f4f76c9d273d3a1e000c50df6b90b07726334375e0b0b89fc32f73");
    EXPECT_EQ(digestHex(kCube256, kExample), "07b5c87b255313b001100460793b17d231e0333e9503fc00bfbe50c04d390a99");
    EXPECT_EQ(digestHex(kCube384, kExample),
              "0f5c5b9e863d14e88fb78695cbcd9a4f7e2fb2b9a7fe68d5a221d49a0f39d4b30e4c1b07708d418a47d4b0c616602ff1");
    EXPECT_EQ(digestHex(kCube512, kExample),
              "d1099925503effac0372d590721f333c79739bec29efbb080dad1eef97c31983f0cc4d2a02684b64286cc1c8162d50adab1531eeefb787c759d6e9a39fc3e89e");
    // Empty input leaves Close nothing to pad but the padding itself.
    EXPECT_EQ(digestHex(kCube256, ""), "44c6de3ac6c73c391bf0906cb7482600ec06b216c7c54a2a8688a6a42676577d");
    EXPECT_EQ(digestHex(kCube512, ""),
              "4a1d00bbcfcb5a9562fb981e7f7db3350fe2658639d948b9d57452c22328bb32f468b072208450bad5ee178271408be0b16e5633ac8a1e3cf9864cfbfc8e043a");
    EXPECT_EQ(digestHex(kCube512, "abc"),
              "f63d6fa89ca9fe7ab2e171be52cf193f0c8ac9f62bad297032c1e7571046791a7e8964e5c8d91880d6f9c2a54176b05198901047438e05ac4ef38d45c0282673");
    // 43 bytes are one full 32-byte block plus 11 pending bytes.
    EXPECT_EQ(digestHex(kCube512, "The quick brown fox jumps over the lazy dog"),
              "bdba44a28cd16b774bdf3c9511def1a2baf39d4ef98b92c27cf5e37beb8990b7cdb6575dae1a548330780810618b8a5c351c1368904db7ebdf8857d596083a86");
}

// Digests of pattern messages from an independent implementation of CubeHash-512, frozen here.
TEST(CubeHash, CubeHash512AgainstIndependentImplementation)
{
    // Entry 0 matches the published empty-string CubeHash-512 digest. The lengths cluster at
    // 31/32/33, 63/64/65, 127/128/129 and 191/192, which are the edges of 32-byte blocks.
    checkPatternTable(kCube512, {
        {0, "4a1d00bbcfcb5a9562fb981e7f7db3350fe2658639d948b9d57452c22328bb32f468b072208450bad5ee178271408be0b16e5633ac8a1e3cf9864cfbfc8e043a"},
        {1, "60a486342a35689ada92cbb276ea4bf3d778ec93081629eb61122a5e418f3ba87160104f78ef871d76a2fe6b0f692cd2c0af19434a7f644902a3d8fc9f49000f"},
        {3, "293bbd09fbd8b1707e37d9658205b7d56668e927909cd98eca1cebcc563048c831a9c720748387c21cc4859d789dbcacbcfe93e461389c878e8ae11e9ade767d"},
        {31, "2ea9e1398136c73519bfe791e9b2ada251be3c80ffdd02d1381665104250cd4524d851ac9f33056f0f50a5d3b80dd3c25938b99700c31184a492de515ccc7d2e"},
        {32, "2fd1341523de93a53746d5b34baa48ea5b0899573dd9826031120798567d217f8202f87d445223450f3e8e794c198fa7a7959e6530311882e52aec74b3195432"},
        {33, "d1265df97fc7da5979366cd13e15d6df8243b426b262ed87f3246b37160190abf17a366d4701819c2f87b8dd026a5811eff919e1dcd06d65012c9af0843020d6"},
        {55, "5693a701801a4d8251c81ba9944b9e4c25e130ef0f00c34ffcd347559627555e5dcc1445fac6f3654df04e7a8eaf5b86beabe5fccb84201ba784ce541f5954d6"},
        {56, "b5c5360f62cd9e786aa0e2aa6d7a780cdd1ab77c1ac83e80a00611257612e49d4753c33fef88c35920a7b71c74f725552ddfd5ea47fe314249094bfe1ba9731c"},
        {63, "00d218dc57656ca8dc814c8f8e43a55d693dc31f07ce5ed9aa91817ccfa164b5cde6252cc1c9ccbb5027d29a11ddeeae2310283a61004c46e369ad232df31377"},
        {64, "dd6c46c1b723a85c87367fbba4d37116738621ec2f02dd4233639ecd50ee52f18dc7c5675d21f6bb2476b6cea6a1cb1f285d412438cb5b0616b437c5ed980ef5"},
        {65, "fdadc7a0225598ea46a490d8bcfa4c347bbf3336725a0557268e61138ae761120d94dded924c23f6b07dd7cc79a17378bf352b363c0ae3abce88c97593234120"},
        {80, "c89875d57f989ecdde9deab6d240bab4d06e7086ea952040384c79f51ee58e670f8448e81e0af71aee5f8db143d441a0eaf42af54bb519a0294bf0e831b9769c"},
        {109, "ac6b8d912f218c9fdfa3492bb2e0a291b101e3b864748a573abb9957b37426a4651fe9f44d7778e98935db921875785eec37c937a5046d4868a2abc7c50706c6"},
        {110, "54f7e99537fec522fb260e05bf50000493a56301e683447ad0863156295296e69d5792a3f95757d0039e66ab16afde860e946147964edcff6aab78ad2deeb135"},
        {111, "bd9736e1cd078f99e4b623763ad8535d8f4c64ed3b9ba6e7e03b5a2ca794b78df247b1be6c9be9116fccae7a7bf624cdff2612515814379359da98b07dc2684b"},
        {112, "c8d36a53a5a9bfd4ca3d3b47000296a251c541fda38a4f6ab2bed4ddbc257f3558c294f4826c4f69a9ddd6ee9a1950472a659b8f78d434f814546e4476fd1e92"},
        {119, "4b25283fbb23c2f2600690ef9a73406eaa8471268772d4f274ba2691a7962d85829b2790e5b5173fe95d0fee89f04298943d510a1c750626ce8c08ecc312c465"},
        {120, "1feae2accd68bc7c2ea6e4382ed5172ad2f8155a51629806ee8f49af5ba5221c66463fced73343dabab3ba8d5bd6a4eeb80e586e91d8364f4b1749431402b264"},
        {127, "eb1a37d7cfcc0a2e5c28a43acea480388734bf465234374f35b48dc079230e1a31fd5377585baa8d68526d20f838a42e7acf30e578b317844bf71bb9aeca23ad"},
        {128, "771f60c82228dea7d8034f39c39f46063e2ed5fe54a6defc827e0edd74df8b0e4b70e71a5a6b1d3e6d651766892669cb0bf7c250b211980fc4c894c8b96269c7"},
        {129, "1ed06a991c05ed1b9abbd31253ffb6a796c3a96a3116b62519787eb55c3848d54a490126755d15b4241cf9b3982ffb2913ea31da7fac309b2da004955b2b1661"},
        {191, "0fed307c677c3c9dc32a8128f7011645ad7ef20758e46df7b45d999e85e1c6998028c0f92afc8eeef06cbb1b11164d01f5f75d14ed6c753d282d6ca0d3120241"},
        {192, "5eadfa090a1ead17764b8daee705a2ec94d214e7ebed41e44a2acc4c573171504bcf4d7e87adad1362cfaeb71fc3260e858d8683c55fc395bb69ba5aaf4157f7"},
        {200, "8f129e0efe57dc67ba481bad15443dc6367502630c971ff2905af32edb09efe4c9d37d0e6f597b99dd2d6d36e4acbda80eb51538667de2c52b4ca528a87f7dc7"},
        {256, "111779d04ffabfbb2068e4a5d2381a5c0f6c09384cdf7c1ee9fe1b2b5687ff948aa4e77cdb5e4f07ba7a8b498536962f2a936a98fd74de84e6c06743eb9825b1"},
        {300, "b5e53fd4830518337f1e23e5bd8692fed4cc58cdaa6f34817b859fbcda105861bae9240be1a4f8a8b2f720f255b6e3a3f7e292dfd111ce50b2e8433db85dacc5"},
    });
}

TEST(CubeHash, BufferingAcrossBlocks)
{
    // All four widths share one context type, so the same buffering path runs under four different
    // bindings.
    checkBuffering(kCube224);
    checkBuffering(kCube256);
    checkBuffering(kCube384);
    checkBuffering(kCube512);
}

TEST(CubeHash, CloseBits)
{
    // 31 bytes leave one byte of the block for the extra bits and the padding bit. 32 bytes fill
    // the block, so extra bits must start a new one. 0 has nothing pending at all.
    for (size_t len : {0, 31, 32}) {
        checkCloseBits(kCube256, len);
        checkCloseBits(kCube512, len);
    }
}

TEST(CubeHash, CloseLeavesContextReadyForTheNextMessage)
{
    // Because every width shares CubehashContext, these runs exercise the state Close leaves
    // behind under three different bindings.
    checkReuseAfterClose(kCube224);
    checkReuseAfterClose(kCube384);
    checkReuseAfterClose(kCube512);
}
