/*
 * Tests the Keccak-f[1600] permutation and the hashes built on it. keccakF1600 and its portable
 * and AVX-512 forms are held against keccakF1600Plain for every round count. keccakHash takes an
 * output length and derives the sponge rate as 200 minus twice that length. sha3Begin, sha3Absorb
 * and sha3Finish hash incrementally through a Sha3Context, and sha3Digest does it in one call,
 * with a flag choosing Keccak padding (1) or SHA-3 padding (0). Expected results come from a fixed
 * table over message(length), from plainSponge, from OpenSSL's SHA-3 and, when present, from a
 * live Python run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "corvex/runtime/Keccak.h"
#include "corvex/test_hex.h"

using namespace corvex;
using test::toHex;

namespace {

// One row of known digests for message(length): Keccak-256/384/512 and SHA3-256/384/512, as
// lowercase hex.
struct Vector
{
    // Message length in bytes, passed to keccakHash as an int and to message().
    int length;
    const char *keccak256, *keccak384, *keccak512, *sha3_256, *sha3_384, *sha3_512;
};

// Generated with pycryptodome (Cryptodome.Hash.keccak and SHA3_*) over
// message(length); lengths straddle the 72-, 104-, 136- and 144-byte rates.
const Vector kVectors[] = {
    {0,
     "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470",
     "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff",
     "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e",
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
    {1,
     "ee2a4bc7db81da2b7164e56b3649b1e2a09c58c455b15dabddd9146c7582cebc",
     "0864d8b8997983dabd09f672ec3472f716d9c8878dc7cc4d5d99a8e2fdbd23d46ccd627463e54464f977639502a072a3",
     "f61cae2c07d708d668716e0dda9dc67ef9f12ae812e4e8addbd9c5d6cff42b6d0df25f33340fea3b9467550115dcd867aa344868bacc5da738a4f312ac182a3a",
     "5223f7670b3b9ba04f57d477478ae77a58190d89f21da0b0be774735e23f9c96",
     "63f5763974f03d59b3305ba886d80e8872d9695ca21d3ecb1612e50ed45c3ea4b69c2a2004f5b19d57e455f6d276e0f8",
     "340d7ff9f80cab5032d68e7437a7aad37695f663934c54922f7f09b22be42c32e17e6ab08abf273f9f23121120fa1660e262f8625c97419bacd73310392f8b3f"},
    {7,
     "ab4f63203ac88597be00983bae8b3b0259f37fc9e64ba07be1c1cb4551556556",
     "7d58b8db61b030709fa350f36784d5328e1621137386386e35cadca1b065ac8c9c0157241965f2f60a28f3dfa230b97b",
     "8343593d6a073a921a0c83ee635583895a23533c456d2f140488ff16a05e7bcc4b6793a461eed1e53814ad10e3a45d48b4d97cc13b5362f9aa1488b5a02f0f5f",
     "b03c9002dc86a8c00425297e202cf783879f7b5f990d63006d10f08250f26592",
     "3d5255faa402918ac94ac596806c99463f01229aa19f58287557047478eaa5933895523e97116774ef0c83a9f3de4251",
     "33d525b4b046faab59f28ebdc8182eff4f48089953a8b2ebe1c16c1e54fdf678d52d661136cd63dc3af6b8ee594f3f58b9ce20adad5233b2fff5dced8605a43d"},
    {8,
     "d5d193b36d781cf84ab8b6b2591d036e3b9276a6a0a2a499cc4baa271c7802bf",
     "abef504c38a5888cf9767e000ac16049959cc367835079b7401965e9ee97d1bb539c36358248a0bf1eaebafe295e0afe",
     "4cebdeab7efb23a4a0234a697ff55c714607e023579db9c3f3a3f2677eef813abac3d5813f00d2f9f52b8c5bcb46cf343283bb56d499d8716dbfbf1d749301ea",
     "557c3708b4181068f600aab82f12d20e3f5c9462569409f683cd31fe06bac59f",
     "1855aa5ac0055eefe91998c6f33bb16c181eeb3a442386af6225ac66be87c81a97947e75399f004cf576ad611ffa24ad",
     "6891679c317d59c6f8c25dc70b565aac39c3eec89dfc8c4d63da7537c3299cfe237f523714df6d31c5b8dbd09274675692be83b98a40b93d984bd13ba06a5da1"},
    {9,
     "614b25d66b59299668953682ad6768577440487e005183d8e5b932cb1fcda4a5",
     "d55d1d6180d99321e6a96475b9077a3cc201853a90c3fe34c2b89c214d55b1343b31a60c3b85a4b13e6dfca7373fa6a1",
     "b4beeac7d4c7071bff51f3b3db35a8f34bbe0f00a427959d9b622edc265c8a5471fb0590b740eb02d80bf8478257ead9b05daab5eb6a79c6a045e3ecc7edde7e",
     "0538c1c47140b508f7a1ce0b58f3b034d2479389ae1a53e8b5d41c37afe736e2",
     "6a565c733825bb997197f8c5532ca21fc47622f8e78cd7127772faa9fb6b76da8bb440f64fd5453618a6aa4e187e63d6",
     "b9a31bb4ed6b3c4369a6ca20f06de39db726ab99899a1042ab8b49dd7fad5a8e1cd010314ab10492cf40e1dd697f5995b482f73cb8f990a9c4ce80e70fe110a3"},
    {71,
     "9a90c1ebf7e120bda6f6b6c19bd63d71b5403b6196c27482d5c959d19916af29",
     "90d679a61f00c89f14c04aeda2f1629cb460eb09cb6bec0cf0896cf94384e7da51c543c392ee80ec5ff372fd319a5a0b",
     "7163e489f2bfe05ac5373b442078bb4911f2e6de54742273f49352ab1d5bb4faa3217aab99d5c51eabb273cf865986faba0628955cd96b834e24bfc17c761309",
     "5e707eff06894cf098d4f0d537aa58fd009c54f84722e7c5f8f92a932a6f8bb8",
     "658538f8b00f07f38c2b4882ad0a2928a2dad8f6c0f10f7b77830417a8bd811df10a304b18b9d0db0ecae841bae74529",
     "7ca3d938d5b4d27b1caddf5a49d47627caca7f6c7728c5754202fa3beec42c3e27e5a5a7c8c092aae75f3c37d0cdb22b8fddd385f42d12f6947824003ac0cb83"},
    {72,
     "c101bf5458d55da13cd7b16ad1a4dc87b3958a6ae7f545cbce470c6d1d77553f",
     "791ab1c40ecd296c8f78741219f76586b6ace7fedca59270c3ca82b13bd099fd0c39c6189e2c5c8e2b318736b7178207",
     "08e828711c24f014dfe96ad36f51ac60614170f393e181585604ce17575c8641ee0e1777eeeb0120163db6eb3709be367a3d16054d8af11c7a4ed604e47c075f",
     "6075a8f08616cfbcd1d7f78580d573f8e578db1ef15e85c8f0977bbf60afce5a",
     "f2f3fcefa6c32960bac0e74b3a38fb04a3951c7622898f49c4bfedc5e7f8f429de38973bbff771cd8c3b02d727614bef",
     "df1ea8c9667bded40b4b5ac54f69cc7bf43f793045a56b1f1ce5241119b528637f7750a98bd1ab99970f66ed993bc0576b719e2d26610c8f1b632e0093e9536c"},
    {73,
     "ea26692388c77f9349c54e4d6cc63976bd05f473f2a72edb4620140f5e0f4be1",
     "a85b1de9235b50acb85ee52378a58720e14e612d8790710a16a6bbd2e3c630602c0585d199437e982a7efc0731ef5867",
     "1be08a4111f7f230495df40c3407a41c746130530f284d40c6f6066b39ecf7638f0a32a54ac88c2ed06f0b4c4ec4b0d1d291f7bad357aeb0048370ca7ae64b18",
     "e5eb03f247e048046612991a4f561cbecf781ea0db720afd2834878a4ffecd7f",
     "d7f3a65a3e4dda8e8e3610f9aabd13c6431986ab9da4f64c3b508116a988562d285bad042670fc1e65dc75dc5179d633",
     "29f6bc12d243d03b8f774f0f61426cb7933b5ddab202319fcd81daa6d8c08480ca81eb260fa477b42aac07dfe85b4b58515030ec5927435f26471864ce635a49"},
    {103,
     "f83f6e0b90efe0aa69c10b4bd0cf1cdaf3fb8c2b7ed4729106fa28e80b51fd90",
     "d4356abe0f8106ac5c2ab84a20870cd4b69f8746e81615cb57a27856a6c647b7fee321c4fc70975d080a1fbe7f7498bf",
     "a437994e09b0857f0213bd0b1b923f8da671cf0117e35e9632126689c96b5b071ba9de974d0236aa869390d9fade475a068670720a47fbbb950056a7c66ac21f",
     "9cda3b60a1b6267106d3eee144f27a44f1e6c022223c50cbae49b6c49bc33544",
     "c957966beee377c4303d159335a21a31a0a8f22baddcd13bcce2399e4ed35899f31589e3c23e693ff8a94aa86654bf40",
     "72a92745b5be1d5b742592074e1a8aa98a6ef90286c3f8ca95ee223b9122b509a662bb9dbc53d6508245d84fcad515f4acd59a454a114743cff41e80115e102b"},
    {104,
     "ef500073f8638902f1ca61a5eed4f6f7b915e3f58bde10d7e349cd8adb593dc2",
     "5ccd160436c85c1c389831f4fe65aabf1b33c2ee31162a67d9402d61a3683adfd3d81e675fbe05f75e719cc0af0e339a",
     "b43ef97ead9dc30865e9b5c34e33af3ca5f7fe813e586676f2b47aa30dadd29bef06d90fef930a38dec79ac221b6d5f1f5df0487f0106bd7b99ebcac61e1f4fc",
     "d2e324625a9377502f23bd9b43464c9b70b87ea0227246819f517a788a05440c",
     "e09304251369072e067aef5977d8982ef1168bbd1b26c0ff1d18f7056e67031cc9538747773debe1ce13aea44fd9a1e0",
     "a29c12ea332fcec94477a9995121dc967dc0c3e4670fae8dc463187bc552e47524827118aec284dcbcc9d1229cffbe8a83cfc0c184eb1bee877de4567d7421c7"},
    {105,
     "55153bb2b3605eebc295f4dc3426189bb27ebf76715dc9893114de4d6b23b2d6",
     "761e1d7212e42e24a256b23874e917f7b6776199c1b9c33135d7af2af44cf068085924c030479def81328af85cfd4259",
     "768cb3ef9c82c9e3b9e5cef82e1b1bda792eee852dccdb788d9291c83d48a4c900496ba81060019195baeec9a0da56a59bbaaad7cc45cddf8c8c4c9dabb0d04c",
     "6f459756298f5c18f9210a4efc19836f1b81d2f50f0d14717eb525a671dbea5b",
     "f4f391edcc2c64910a2b3e4818164ed6936c444809a251b06a8b5dfdc713839a12840fa135e1e8bbffa4fa636538b359",
     "7591d0da337edab589f2411b9009eb99fb6849141c428f5d0edbc321a95766e1fca8f53be21365d8b5d41e672f39be9815837cf1953550a96fd1f5ec098e842b"},
    {135,
     "177d7a0621ad962b4b2566f780a3fd53c60ba8dd5191af15928a21110a58551e",
     "afe770aa9f85e7e86c7eb68826fb82f204199b24ce56bba02eb824eafddaeb5dd6a1ef3b6d2414eeb057f996ce6a6a3f",
     "581ab73824cc2bd8b3b50c7b887f1ff178acce1a1776919f6f57654b06c1e510f850bf17bd0b45d535d1b77fe93bbb34f052229a99a6db50b003c82d4e896529",
     "bdc755cae86f329a1d266ef115046bc6d7ba1a5ed5c2cf0f0e1fd5828b2346cd",
     "164c8c4364ee599ef11c3bf802144df49163c769d16415590988eb002c637488f33f4795326e3cbe381b281c01854eb5",
     "768f038bbac5560e6d41ffd8251041ec1775fd810d991383519888c88373ff134af13ca24c6542078e59cce12de76c8572192796816948c14e57f526ca75b677"},
    {136,
     "f32872a69dc02e38925627f91d4148d250a8566a159fecd9a609ef99d32505bc",
     "04b2863627d63835c8af3a9ec86cedcfcbbe050d21f208d5d97df71e7e93b05cd497e9b4674324e8325a2aaf2f93623d",
     "cdd708035881d6b51233050aa45f25b69773d6a289a14f6aafcc90cdc3ff013ba3b7076b74f25d42d9bb28ee0ce0d15fffdf2cd3d6cfae6840072db99e81553a",
     "f2c64612923dca6e03bfc83134e18c3af83e9e71f1fa28c4638780f418d57f44",
     "d625b0cc473fdae76abba92b41f80efe83f83db39667a915b6e50f16bcb73c95fc38372f974c962249c78c6fd08f681d",
     "83e70bfe433ed6724870b75726e387c9a8b1ddfc09efb8a394639d4a1cda5b289ea9d0f1c36d6211c1f2efe84f79d8c399a22f6a87d4f38c15fe473298f4af97"},
    {137,
     "ac49349b2ea643629900a9b4dc527f96ab9cca35422e8c669aea1b0f03c1c32e",
     "242f8e34ee2153b27a9b6fb1f794ccc504fd4c791d28542f7ea3b60f28a87555da689ed25d3ac423d5053eb88664d6d0",
     "8bc3ef99eca069e7e9d7d0db2dd74ced0ad14b7caf1bbe267248cd0ca3f40a73d556b164c01a0b998f0c580e7dbe331006b8e0b982234701d4556ba68f3bd261",
     "b9ff77742a40375c98daa756997e312c3294822b3c98b0e2663a1ee8b6d80dfc",
     "6df7aab7174a59fcca3d30cf4527017cfd6741ee148e71bffa40ad578342656563e796c1df6457b07cf13fb01fdfa2ff",
     "9b3615d05e000169f7307e3cf734b9d885b5cc1261832605bb71d3ba6d567a4bf0d9f7d4fb971df1c7b6b27a0d4d9ced8408abf4c4981427bd8f08fd3521ffa2"},
    {143,
     "409e31e7073610b5ecd71ebd51d168e452146ffc00f35af93d376cdaec3d3655",
     "04be0d144ef5395a0d34c4019b16f41ba36daeee348328211d1e7a45f427809d97d2f8129f761febb4b22610774125c6",
     "f966d15064a8e76877bfd792460a0900a4a7a24069c19d75810708da6a4d2319a5e5c718405f8977a0f0cfd913ed20024e454aad10740879a6dd1c08a75481a9",
     "acd4004a6155d8769b4d6bd58c61984b2ab4281fc2c9e1883491d80d870c8be8",
     "4a7fd769dcfb6a556591ecc4b3fb1d8d6c9698173afc684b4fc75b9711674a9a318f651466bb8bfb54b9ae586f371d5b",
     "db5c5eeebcdb4a332ca71ff170ca4f783eadc62522616c96da7a8896b9e0b3d1fef4c994620d214fe0dbd57cc1eaf63d500399d357ba26586b3bbf2eac723eeb"},
    {144,
     "9a38e6a638b9d3f3ce75fe87672393db41099fc3d90eb7bb198dee8dbc0b4221",
     "ba635a61e1bca13516b73ffb3e4d03610e889b6ba5295d7d3b9186c330b810fa15b00d4534fddaf3d8e38b6f82e31efa",
     "0ce38289edfb2a90da670faab6799e961a83ff7789354361dba9c91f49999d31e8a7a1235af4596be5d844fca2ea37a580f31e3866827e6c61eb509f5e0dd005",
     "0c19af6a090789db82467f27f5efa8fdc9e421d6182dca4b38b63c5cf8979e7e",
     "ba0c40a18251502f93d51a79935c715c2e61cd5f183887d225a5a1ebd2b68a5b99643d648ae596194dbce5c9fe69bf19",
     "58b7f8d6e97f2f64704ed78ceb6d35dac4bebb11d2047e192c31539185078bc7f1f044ef92acb74016fd9204a07473e20fdeaf28a509145be9e5d91096e4b354"},
    {145,
     "5821f0ae91947a443253d86430f02a4ab1dfbb78ed6530945fabeecdfcc9699c",
     "af9906cad24f463dc1b4ffa62bdb41fe8576b8e74e6af7e1f4a7e62e8ba6b8ac13dbd8f8e1355952c195c990bd509291",
     "c909fe98fccf3e95b4807c08f422c2e79b3082ecd400c7fda9603e1734198190ab1489a33f5f47c2a18911329c020d6a6db7a0b5290b9a5eab0ae71141cd3a85",
     "e06483b8a0b665fcdd934d76f5d6b528984ab395220dbc0920d2102ae4327c2e",
     "22e299609a46d3e2513288439bc45bf2825343b7aacc523e2ddab7e6d6845944e89beaa0993811cfa8f4d47000caa807",
     "65c64483164cd4af87e19e8447bb0531884836ec7582851dbccb2fdec2e0a8a4ee141faefc1dd531ba2fb3b44c8819fa790456b646ffb92129b40110ca7d3be4"},
    {200,
     "0a50a25405100a732994f089bc48f538947de77a1277291712a8786759bbbaec",
     "28c87030b8295dff023fe3f2dca91caf6e54cfcb1d0239ff5122f94b3c328301049374cc68f55da0057b7e2ccd2506bb",
     "2486f4ba8977e3737d357e63bd09248843de7d948f31f8bb6583823523f65250825f8a5edc93f147ab724a86b390f79650aa88bcc684c92ceb9a36e9f3e22f85",
     "019a0902920f0b374ad0c83944e1fd232c2560f09b9d573bf7747222b8d811a1",
     "b3ae822c791e27b3d375a60e95b64e5417103f69e06a6a1543868b4ce6fc2c3c91170d70704b351b825d2948514d69cd",
     "63400b5c4ea268311852f309404d0a5fcb689f2b20b67eb63e4eef9788c187456fa0686b826cd7ed809fe292e897650b9f5c26b4e9dc244bd6da3e3b577c33e4"},
    {271,
     "3e749bfb4a51d0535b6a4fc5fc336ae147cb4ee7bc29e92a6d43fb126acddc6a",
     "ebdc88085e52a914078432e3d05f1fd4717646f3d0b46100e9142c6e8a71521b04583521d90b45c9848bfa4148eecde8",
     "57db1102aace61bd6411505feb8f5be2b91b3013a299a809a5a71837efc4a9663e9c3360fc38f4f3a2b88e29aef9502de2796c0e5f527acc542e6479e050214e",
     "e2cc662288efed05eed5ffd9211b38bac4d5203091ee93abe1c05cebd023a9ad",
     "4d4c318d5e13bf5c7e38cebc98fdc889a9982e09a918f19f0ef86125a173dff5aee60b32ceca17e7e43c8266ee61de15",
     "e060bb5ecfc2f5fa48dfc13099936211a690306626aea25171ae35a015b731107bc904dfd3947bb5a631f6303d5ce5a6d8cdd1674081d60e04b9c08deac65186"},
    {272,
     "c53a29a887aabd78c8ad394b796f48cb181a62a94368428e9abf75e0f29e8f48",
     "462f123357ca3a4c0a41d9fbc473c95ef1aa5069dd06324876104a24f4d47f3f05c3ca3570bb1ba360133f1bfca7ae8b",
     "be178146176216520a71222bf52c04c56359ed2add1c854a04d1fbfcaf83d81aa057ec33f1eadc955884eca1f87289f36ad7c8fefb82f9cd19c8c2be4789e38d",
     "b448f0b0d711837a118ac7c5183c4413a56ae4ec74289d5be32f918af5e62c3b",
     "8456cc1b23d8abc59c392e1e64f8b1adf0ffadb1a8c48fb3cc54e16eca8a6851d049f94e99adab1c5f56b7ecdd56491c",
     "00f5bb3aeeb26d0da460c2773d228dbbdd863a82e8cfe1b5483fcab7bb1eb53b3249d594171a78284aa7488a376d1dcff5dbfcb076c5db70eb7abf5f3bdd717e"},
    {273,
     "a1b126f110aaa4dfd078b0470917607e2c3ab222b9fc9321d3cc06a4bd8a9044",
     "239f0d0acd033851ea6bc980f571f01333712acc4fd9d9446c8d5ab8d3b7652a630faddcb0a2b762e4c3a5e7b9f27c34",
     "c8be37f4791f5def2ce941e076d16ebcc024b45e6ff2e343db4cc151a5e94885bd9f82bb95f7056319137f8b903e2e8158c104bb39887976b1a164e7f489a4ba",
     "071e1c6cf1a48f8b2b5f05abb108e0b7fc0d280146e9c03d7aec9d88d8bca95a",
     "9abb895a156f9f47a06210503721272f509ea9e5f427a948abc1bc757a7febba49c1e2d30c3b8c9d9434392cb03cdf96",
     "3f1620a633d9b3736556498b20729e259d8c986e3be102fc6d2f45b46a2f67647eaf68761a59d44a0123cc0a887959f5e1772c2d04c9910aff92ce34e36e1c77"},
    {1000,
     "715e32812f43e2bd7ee57abbdd71de13ad189f40c581505cbe90deda52631c69",
     "65b49b9c026ec9367f640ee6e394c158f02d74b90c871a86d491dedbc2cb612a00a541877a96d36354d52656c3e6fbbd",
     "ffda2d6ef31263953158f1cc638839da3b87157d44ddc136fa6108aa6dfb9a486e882c0dfa377d2d648658295e095f672246ce321af7dbde832033c1b4428a1e",
     "1f19041e8a66f1d749359a829c16367fd45629eaff0f5568f9566df5bcbd1f3b",
     "d61e024937b451a5f044405c05df584437938e3da62b4e7931e0eeb6956dc84e310670dac0a230e5aebd44daddd22294",
     "e70a50172a6f9cc2e68385b002ee99dd37b33cd1e3b312c81add553a3dbd70861f4e4c1f52d277197859e48c962f80503a916b40daf73cc7e84c2e3d53f4ecfc"},
};

// Deterministic input: byte i is the low eight bits of i * 131 + 7, e.g. 7, 138, 13 for i = 0, 1,
// 2, so the same message can be rebuilt for every row.
std::vector<uint8_t> message(size_t n)
{
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; ++i) {
        m[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return m;
}

// Flag 1 selects the Keccak columns of the table and flag 0 the SHA-3 ones. The 64-byte buffer
// fits the largest digest, and only bits / 8 bytes are turned into hex.
std::string digest(unsigned bits, unsigned flag, const std::vector<uint8_t> &m)
{
    uint8_t out[64];
    EXPECT_EQ(sha3Digest(bits, flag, m.data(), m.size(), out, sizeof(out)), 0);
    return toHex(out, bits / 8);
}

// Sponge over the step-by-step permutation, to hold keccakHash against.
void plainSponge(const uint8_t *in, size_t len, size_t rate, uint8_t state[200])
{
    // Twenty-five 64-bit lanes, all zero before the first block.
    uint64_t st[25] = {};
    std::vector<uint8_t> padded(in, in + len);
    // Padding appends 0x01, then zeros up to a multiple of the rate, and sets the top bit of the
    // last byte. When len + 1 is already a multiple, e.g. 135 bytes at rate 136, the single pad
    // byte becomes 0x81.
    padded.push_back(0x01);
    while (padded.size() % rate) {
        padded.push_back(0);
    }
    padded.back() |= 0x80;
    for (size_t off = 0; off < padded.size(); off += rate) {
        for (size_t i = 0; i < rate; ++i) {
            // Byte i goes into lane i / 8 at bit 8 * (i % 8), so lanes are read little-endian, and
            // a rate such as 134 fills its last lane only partly.
            st[i / 8] ^= static_cast<uint64_t>(padded[off + i]) << (8 * (i % 8));
        }
        // Only absorbing is done: the result is the state after the last block with no further
        // squeeze, which keccakHash is held to even for outputs longer than the rate.
        keccakF1600Plain(st, 24);
    }
    // Copies the 25 lanes out as the host stores them, 200 bytes in all.
    memcpy(state, st, 200);
}

} // namespace

// First and last lanes of Keccak-f[1600] applied once to the all-zero state.
TEST(Keccak, PermutationOfZeroState)
{
    uint64_t fast[25] = {};
    uint64_t plain[25] = {};
    // Both forms start from the zero state; two lanes are compared with fixed constants and the
    // whole state with the plain form.
    keccakF1600(fast, 24);
    keccakF1600Plain(plain, 24);
    EXPECT_EQ(fast[0], 0xF1258F7940E1DDE7ULL);
    EXPECT_EQ(fast[24], 0xEAF1FF7B5CECA249ULL);
    EXPECT_EQ(memcmp(fast, plain, sizeof(fast)), 0);
}

TEST(Keccak, FastPermutationMatchesPlainForEveryRoundCount)
{
    // Fixed seed, so each round count gets the same random state on every run.
    std::mt19937_64 rng(1);
    for (int rounds = 0; rounds <= 24; ++rounds) {
        uint64_t a[25], b[25], c[25];
        for (int i = 0; i < 25; ++i) {
            a[i] = b[i] = c[i] = rng();
        }
        keccakF1600(a, rounds);
        keccakF1600Plain(b, rounds);
        // The fast and portable forms must both agree with the plain form for every count from 0
        // to 24.
        keccakF1600Portable(c, rounds);
        EXPECT_EQ(memcmp(a, b, sizeof(a)), 0) << rounds;
        EXPECT_EQ(memcmp(c, b, sizeof(c)), 0) << rounds;
        if (keccakHasAvx512()) {
            // c takes the fast result and a the plain one, which are equal if the checks above
            // passed, so the AVX-512 and plain forms start from one state without drawing new
            // numbers.
            for (int i = 0; i < 25; ++i) {
                c[i] = a[i];
                a[i] = b[i];
            }
            keccakF1600Avx512(c, rounds);
            keccakF1600Plain(a, rounds);
            EXPECT_EQ(memcmp(c, a, sizeof(c)), 0) << "AVX-512, " << rounds;
        }
    }
}

TEST(Keccak, KnownAnswers)
{
    // Every row is checked through keccakHash for 32 and 64 bytes, and through sha3Digest for all
    // six digests.
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.length);
        const auto m = message(v.length);

        uint8_t out32[32];
        // Output length 32 gives rate 200 - 64 = 136, the Keccak-256 sponge; length 64 gives rate
        // 72, Keccak-512.
        keccakHash(m.data(), v.length, out32, 32);
        EXPECT_EQ(toHex(out32, 32), v.keccak256);
        uint8_t out64[64];
        keccakHash(m.data(), v.length, out64, 64);
        EXPECT_EQ(toHex(out64, 64), v.keccak512);

        EXPECT_EQ(digest(256, 1, m), v.keccak256);
        EXPECT_EQ(digest(384, 1, m), v.keccak384);
        EXPECT_EQ(digest(512, 1, m), v.keccak512);
        EXPECT_EQ(digest(256, 0, m), v.sha3_256);
        EXPECT_EQ(digest(384, 0, m), v.sha3_384);
        EXPECT_EQ(digest(512, 0, m), v.sha3_512);
    }
}

// Output length 200 is the whole state of the rate-136 sponge; its first 32
// bytes are Keccak-256.
TEST(Keccak, WholeStateOutput)
{
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.length);
        const auto m = message(v.length);
        uint8_t state[200];
        uint8_t expected[200];
        // Output length 200 is taken as rate 136, not 200 - 2 * 200, and returns the whole state,
        // as compared with plainSponge below.
        keccakHash(m.data(), v.length, state, 200);
        plainSponge(m.data(), m.size(), 136, expected);
        EXPECT_EQ(toHex(state, 200), toHex(expected, 200));
        EXPECT_EQ(toHex(state, 32), v.keccak256);
    }
}

TEST(Keccak, OddRatesMatchPlainSponge)
{
    // 200 - 2 * 33 = 134: a rate that is not a whole number of lanes.
    const auto m = message(300);
    // The rates are 160, 144, 134, 104 and 2. At 99 bytes the output is far longer than the rate
    // and still equals the first bytes of the absorbed state.
    for (int outLen : {20, 28, 33, 48, 99}) {
        uint8_t out[99];
        uint8_t expected[200];
        keccakHash(m.data(), 300, out, outLen);
        plainSponge(m.data(), m.size(), static_cast<size_t>(200 - 2 * outLen), expected);
        EXPECT_EQ(toHex(out, outLen), toHex(expected, outLen)) << outLen;
    }
}

TEST(Keccak, RejectedLengthsWriteNothing)
{
    const auto m = message(10);
    // Each listed length is rejected: 0 and -1 are not positive, 100 would give rate 0, 150 a
    // negative rate, and 201 exceeds the state. The first byte keeping its fill shows nothing was
    // written.
    for (int outLen : {0, -1, 100, 150, 201}) {
        uint8_t out[256];
        memset(out, 0xAB, sizeof(out));
        keccakHash(m.data(), 10, out, outLen);
        EXPECT_EQ(out[0], 0xAB) << outLen;
    }
    uint8_t out[32];
    memset(out, 0xAB, sizeof(out));
    // A negative message length is rejected the same way.
    keccakHash(m.data(), -5, out, 32);
    EXPECT_EQ(out[0], 0xAB);

    uint8_t big[64];
    memset(big, 0xCD, sizeof(big));
    // 224 bits and flag 2 are both refused with 1, and the output buffer keeps its fill.
    EXPECT_EQ(sha3Digest(224, 0, m.data(), m.size(), big, sizeof(big)), 1);
    EXPECT_EQ(sha3Digest(256, 2, m.data(), m.size(), big, sizeof(big)), 1);
    EXPECT_EQ(big[0], 0xCD);

    Sha3Context ctx;
    // Filling the context with 0x5A shows which fields a call writes.
    memset(&ctx, 0x5A, sizeof(ctx));
    EXPECT_EQ(sha3Begin(&ctx, 224), 1);
    // A refused size leaves capacityWords as it was.
    EXPECT_EQ(ctx.capacityWords, 0x5A5A5A5Au);
    EXPECT_EQ(sha3Begin(&ctx, 384), 0);
    // capacityWords is twice the digest size counted in 64-bit words: 2 * 384 / 64 = 12.
    EXPECT_EQ(ctx.capacityWords, 12u);
    EXPECT_EQ(sha3UseKeccakPadding(&ctx, 1), 1);
    // The Keccak padding choice is kept in the top bit of capacityWords: 0x80000000 | 12 gives
    // 0x8000000C.
    EXPECT_EQ(ctx.capacityWords, 0x8000000Cu);
}

TEST(Keccak, ShortOutputCopiesOnlyWhatFits)
{
    const auto m = message(5);
    uint8_t out[16];
    memset(out, 0xEE, sizeof(out));
    // A 10-byte output buffer gets only the first 10 digest bytes; the byte after it keeps its
    // fill, and the call still returns 0.
    EXPECT_EQ(sha3Digest(256, 1, m.data(), m.size(), out, 10), 0);
    uint8_t full[32];
    keccakHash(m.data(), 5, full, 32);
    EXPECT_EQ(memcmp(out, full, 10), 0);
    EXPECT_EQ(out[10], 0xEE);
}

// Feeding a message in pieces of any size gives the one-shot digest.
TEST(Keccak, IncrementalAbsorbInPieces)
{
    const auto m = message(1000);
    // Sizes around one 8-byte lane and the 136-byte rate, so pieces end inside a lane, on a lane
    // edge, and on either side of a block edge.
    const std::vector<size_t> pieces = {1, 7, 8, 9, 13, 135, 136, 137};
    for (unsigned bits : {256u, 384u, 512u}) {
        for (int flag : {0, 1}) {
            const std::string whole = digest(bits, static_cast<unsigned>(flag), m);
            for (size_t piece : pieces) {
                Sha3Context ctx;
                ASSERT_EQ(sha3Begin(&ctx, bits), 0);
                // The flag is set after sha3Begin, matching the flag the one-shot digest was
                // computed with.
                sha3UseKeccakPadding(&ctx, flag);
                for (size_t off = 0; off < m.size(); off += piece) {
                    sha3Absorb(&ctx, m.data() + off, std::min(piece, m.size() - off));
                }
                // A zero-length absorb with a null pointer must leave the state as it was.
                sha3Absorb(&ctx, nullptr, 0);
                // sha3Finish returns the digest bytes, of which bits / 8 are compared with the
                // one-shot result.
                EXPECT_EQ(toHex(sha3Finish(&ctx), bits / 8), whole) << bits << "/" << flag << "/" << piece;
            }
            // Mixed piece sizes, so partial lanes meet whole lanes.
            Sha3Context ctx;
            sha3Begin(&ctx, bits);
            sha3UseKeccakPadding(&ctx, flag);
            size_t off = 0;
            for (size_t i = 0; off < m.size(); ++i) {
                // (i * 37) % 19 + 1 gives sizes 1, 19, 18, 17 and so on between 1 and 19, cut to
                // what is left of the message.
                const size_t n = std::min<size_t>((i * 37) % 19 + 1, m.size() - off);
                sha3Absorb(&ctx, m.data() + off, n);
                off += n;
            }
            EXPECT_EQ(toHex(sha3Finish(&ctx), bits / 8), whole);
        }
    }
    Sha3Context a, b, c;
    // The size-specific begin functions set the same capacityWords as sha3Begin with that size: 8,
    // 12 and 16.
    sha3Begin256(&a);
    sha3Begin384(&b);
    sha3Begin512(&c);
    EXPECT_EQ(a.capacityWords, 8u);
    EXPECT_EQ(b.capacityWords, 12u);
    EXPECT_EQ(c.capacityWords, 16u);
}

TEST(Keccak, Sha3MatchesOpenSsl)
{
    std::mt19937 rng(3);
    // Lengths around the 136-byte rate of SHA3-256, plus longer inputs that span many blocks.
    for (size_t len : {0, 1, 135, 136, 137, 1000, 4096}) {
        std::vector<uint8_t> m(len);
        for (auto &b : m) {
            b = static_cast<uint8_t>(rng());
        }
        const EVP_MD *mds[] = {EVP_sha3_256(), EVP_sha3_384(), EVP_sha3_512()};
        const unsigned bits[] = {256, 384, 512};
        for (int i = 0; i < 3; ++i) {
            uint8_t expected[64];
            unsigned n = 0;
            // EVP_Digest returns 1 on success and sets n to the digest length in bytes.
            ASSERT_EQ(EVP_Digest(m.data(), m.size(), expected, &n, mds[i], nullptr), 1);
            EXPECT_EQ(digest(bits[i], 0, m), toHex(expected, n)) << len << "/" << bits[i];
        }
    }
}

// One live cross-check against pycryptodome on a random message; skipped
// when the interpreter or the module is missing.
TEST(Keccak, LiveCrossCheckWithPycryptodome)
{
    // Random input, so each run checks a new message; the hex input is printed on failure so the
    // case can be rebuilt.
    std::random_device rd;
    std::vector<uint8_t> m(777);
    for (auto &b : m) {
        b = static_cast<uint8_t>(rd());
    }
    const std::string input = toHex(m.data(), m.size());
    // The message goes in as hex on the command line; stderr is discarded, so a missing module
    // shows only as no output and a nonzero exit status.
    const std::string cmd = "/usr/bin/python3 -c \"from Cryptodome.Hash import keccak; print(keccak.new(digest_bits=256, "
                            "data=bytes.fromhex('" + input + "')).hexdigest())\" 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // 128 bytes hold the 64 hex digits, the newline and the terminator.
    char line[128] = {};
    const bool got = fgets(line, sizeof(line), p) != nullptr;
    const int status = pclose(p);
    // No line, or a failing exit status, skips the test instead of failing it.
    if (!got || status != 0) {
        GTEST_SKIP() << "python3 with Cryptodome not available";
    }
    uint8_t out[32];
    keccakHash(m.data(), static_cast<int>(m.size()), out, 32);
    // print ends its output with a newline, which fgets keeps, so one is appended before
    // comparing.
    EXPECT_EQ(toHex(out, 32) + "\n", std::string(line)) << input;
}
