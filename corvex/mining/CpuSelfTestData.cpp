#include "corvex/mining/CpuSelfTestData.h"

#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/HexCodec.h"

namespace corvex {
namespace selftest {

namespace {

const Answer kAnswers[] = {
    { Algorithm::CN_0, "1a3ffbee909b420d91f7be6e5fb56db71b3110d886011e877ee5786afd080100",
      "1b606a3f4a07d6489a1bcd07697bd16696b61c8ae982f61a90160f4e52828a7f" },
    { Algorithm::CN_1, "f22d3d6203d2a08b41d9027278d8bcc983acada9b68e52e3c689692a50e921d9",
      "c9fae8425d8688dc236bcdbc42fdb42d376c6ec190501aa84b04a4b4cf1ee122" },
    { Algorithm::CN_2, "97378282cf10e7ad033f7b8074c40e14d06e7f609dddda787680b58c05f43d21",
      "871fcd6823f6a879bb3f33951c8e8e891d4043880b02dfa1bb3be498b50e7578" },
    { Algorithm::CN_FAST, "3c7a61084c5eb865b498ab2f5a1ac52c49c177c2d0133442d65ed514335c82c5",
      "69df38511bb3eb7de76b088eb67eb71c5f3c81c9f7ceae28c0feebba0b40381d" },
    { Algorithm::CN_XAO, "9a29d0c4afdc639b6553b1c83735114c5d77162142975cb850c0a51f6407bd33",
      "f1c9984042de39d1ba2dadecfeead846561c329042631080d701e4e620b36045" },
    { Algorithm::CN_RTO, "82661e1c6e6436668406327a9bb11319a5561615dfec1c9ee3884a6c1ceb76a5",
      "b3fbf43f2b6a3a39a36e0833679031b93f27e47932616b5c8af8afc060fd83b7" },
    { Algorithm::CN_HALF, "5d4fbc356097ea6440b0888edeb635ddc84a0e397c868456895c3f29be7312a7",
      "02e61d2bbc84b6719671d50cac760e6bf1f05534152993042dedd233506ebe25" },
    { Algorithm::CN_RWZ, "5f56c6b0996ba23e0bba0729c99074855a10e3087fdbfe947533547376f075b8",
      "8b70439afcf5eb15bbf9ad9d2abd725249540b91ea617f987d3917b7d765ff75" },
    { Algorithm::CN_ZLS, "516e33c6e446abbccdad18c04cd9a25e64102853b20a42dfdeaa8b599ecf40e2",
      "0d625b4218e276add07490608dc4c78017b51b25313987d22d6a9d1c74f44322" },
    { Algorithm::CN_CCX, "b3a16786d2c985ecadc45f910527c7a196f0e1e97c8709381d7d419335f81672", nullptr },
    { Algorithm::CN_DOUBLE, "aefbb3f0cc88046d119f6c54b96d90c9e884ea3b5983a60d50a42d7d3ebe4821",
      "49ce8ef3bc8a36bf8637895509ba22f8eb3ae1dc91f7624b9f48e692bde45dc1" },
    { Algorithm::CN_LITE_0, "3695b4b53bb00358b0ad38dc160feb9e004eece09b83a72ef6ba9864d3510c88",
      "28a22bad3f93d1408fca472eb5ad1cbe75f21d053c8ce5b3af105a57713e21dd" },
    { Algorithm::CN_LITE_1, "6d8cdc444e9bbbfd68fc43fcd4855b228c8a1bd91d9d00285bec02b7ca2d6741",
      "87c4e570653eb4c2b42b7a0d546559452dfab573b82ec52f152b7ff98e79446f" },
    { Algorithm::CN_HEAVY_0, "9983f21bdf2010a8d707bb2f14d78664bbe1187f55014b39e5f3d69328e48fc2", nullptr },
    { Algorithm::CN_HEAVY_XHV, "5ac3f785c490c58550ec95d2726563577e7c1c212d0cde591273201e44fdd5b6", nullptr },
    { Algorithm::CN_HEAVY_TUBE, "fe53352076eae689fa3b4fda614634cfc312ee0c387df2b8b74da2a159741235", nullptr },
    { Algorithm::CN_PICO_0, "08f421d7833117300eda66e98f4a2569093df300500173944efc401e9a4a17af", nullptr },
    { Algorithm::CN_PICO_TLO, "9975f2c1b3b45434a49386213097f31bb4b9a6586a7e81f4429f6d5f65c38d1a", nullptr },
    { Algorithm::CN_UPX2, "aabbb8ed14a835fa22cfb1b5dea872b0a1d6cbd846f4391c0f01f3875e3a3761", nullptr },
    // Argon2id (the reference implementation) with input 0 as password and its first 16 bytes as salt.
    { Algorithm::AR2_CHUKWA, "c158a105ae75c7561cfd029083a47a87653d51f914128e21c1971d8b10c49034", nullptr },
    { Algorithm::AR2_CHUKWA_V2, "77cf6958b3536e1f9f0d1ea165f22811ca7bc487ea9f52030b5050c17fcdd8f5", nullptr },
    { Algorithm::AR2_WRKZ, "35e083d4b9c64c2a68820a431f61311998a8cd1864dba4077e25b7f121d54bd1", nullptr },
};

} // namespace


const uint8_t kInputs[2][kInputSize] = {
    { 0x03, 0x05, 0xa0, 0xdb, 0xd6, 0xbf, 0x05, 0xcf, 0x16, 0xe5, 0x03, 0xf3, 0xa6, 0x6f, 0x78, 0x00, 0x7c, 0xbf, 0x34,
      0x14, 0x43, 0x32, 0xec, 0xbf, 0xc2, 0x2e, 0xd9, 0x5c, 0x87, 0x00, 0x38, 0x3b, 0x30, 0x9a, 0xce, 0x19, 0x23, 0xa0,
      0x96, 0x4b, 0x00, 0x00, 0x00, 0x08, 0xba, 0x93, 0x9a, 0x62, 0x72, 0x4c, 0x0d, 0x75, 0x81, 0xfc, 0xe5, 0x76, 0x1e,
      0x9d, 0x8a, 0x0e, 0x6a, 0x1c, 0x3f, 0x92, 0x4f, 0xdd, 0x84, 0x93, 0xd1, 0x11, 0x56, 0x49, 0xc0, 0x5e, 0xb6, 0x01 },
    { 0x01, 0x00, 0xfb, 0x8e, 0x8a, 0xc8, 0x05, 0x89, 0x93, 0x23, 0x37, 0x1b, 0xb7, 0x90, 0xdb, 0x19, 0x21, 0x8a, 0xfd,
      0x8d, 0xb8, 0xe3, 0x75, 0x5d, 0x8b, 0x90, 0xf3, 0x9b, 0x3d, 0x55, 0x06, 0xa9, 0xab, 0xce, 0x4f, 0xa9, 0x12, 0x24,
      0x45, 0x00, 0x00, 0x00, 0x00, 0xee, 0x81, 0x46, 0xd4, 0x9f, 0xa9, 0x3e, 0xe7, 0x24, 0xde, 0xb5, 0x7d, 0x12, 0xcb,
      0xc6, 0xc6, 0xf3, 0xb9, 0x24, 0xd9, 0x46, 0x12, 0x7c, 0x7a, 0x97, 0x41, 0x8f, 0x93, 0x48, 0x82, 0x8f, 0x0f, 0x02 },
};


const CnRRecord kCnR[] = {
    { 1806260, "This is a test This is a test This is a test",
      "f759588ad57e758467295443a9bd71490abff8e9dad1b95b6bf2f5d0d78387bc" },
    { 1806261, "Lorem ipsum dolor sit amet, consectetur adipiscing",
      "5bb833deca2bdd7252a9ccd7b4ce0b6a4854515794b56c207262f7a5b9bdb566" },
};

const size_t kCnRCount = sizeof(kCnR) / sizeof(kCnR[0]);


const Answer *answer(uint32_t algorithm)
{
    for (const Answer &a : kAnswers) {
        if (a.algorithm == algorithm) {
            return &a;
        }
    }
    return nullptr;
}


void fromHex(const char *hex, uint8_t *out, size_t size)
{
    HexCodec::decode(out, size, hex, 2 * size);
}

} // namespace selftest
} // namespace corvex
