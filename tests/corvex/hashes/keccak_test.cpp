/*
 * Checks the four fixed-size Keccak digests against published values, frozen values from another
 * implementation, the runtime's own sponge code and, as a contrast, OpenSSL's SHA3-512. Every
 * check goes through ours(), which runs init, then update once per piece that hashcheck::feed cuts
 * from the message, then close, and hex-encodes the first bytes of a 64-byte output buffer. The
 * Size table pairs each digest length with its entry points, so a case picks a size by index: 0 is
 * 224 bits and 3 is 512 bits.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "corvex/hashes/keccak.h"
#include "corvex/runtime/Keccak.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// Binds one digest length to its init/update/close entry points so the tests can loop over sizes;
// bytes is how much of the close output is compared.
struct Size
{
    size_t bytes;
    void (*init)(KeccakContext *);
    void (*update)(KeccakContext *, const void *, size_t);
    void (*close)(KeccakContext *, void *);
};

const Size kSizes[] = {
    {28, keccak224Init, keccak224Update, keccak224Close},
    {32, keccak256Init, keccak256Update, keccak256Close},
    {48, keccak384Init, keccak384Update, keccak384Close},
    {64, keccak512Init, keccak512Update, keccak512Close},
};

std::string ours(const Size &s, const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts)
{
    KeccakContext ctx;
    s.init(&ctx);
    hashcheck::feed(msg, cuts, [&](const uint8_t *p, size_t n) { s.update(&ctx, p, n); });
    // 64 bytes fits the largest digest; toHex reads only s.bytes of it, so any bytes past the
    // digest are ignored.
    uint8_t out[64];
    s.close(&ctx, out);
    return toHex(out, s.bytes);
}

// Feeds the string as one piece: the cut list holds only its length.
std::string ours(const Size &s, const std::string &msg)
{
    return ours(s, hashcheck::bytes(msg), {msg.size()});
}

} // namespace

TEST(Keccak, PublishedAnswers)
{
    // size indexes kSizes, so 3 picks the 64-byte digest and 0 the 28-byte one.
    struct Case { size_t size; std::string msg; const char *digest; };
    const Case cases[] = {
        {3, "", "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e"},
        {3, "\xcc", "8630c13cbd066ea74bbe7fe468fec1dee10edc1254fb4c1b7c5fd69b646e44160b8ce01d05a0908ca790dfb080f4b513bc3b6225ece7a810371441a5ac666eb9"},
        {3, "abc", "18587dc2ea106b9a1563e32b3312421ca164c7f1f07bc922a9c83d77cea3a1e5d0c69910739025372dc14ac9642629379540c17e2a65b19d77aa511a9d00bb96"},
        {3, "Beispielklartext", "d6f4ee402e9ed9d966af8c90f0f14b2a5432558a4bb38a2c339f9c697df17490e9d3b42b478cc214e2a2c3d4ae432be1fb04d7dca7eadb253bebf8365fb5df2e"},
        {3, "The great experiment continues.", "4c7e9c893fcdc87a2fd604574a4a5b9a0b6864665ed19057dedf24858314690ba45d6bbcfb86cd7182d1677e2d30dad9716ee99eb8ea267c6638f47ef20e0226"},
        {0, "Beispielklartext", "c613865abaa6d9876b8a447f507c2f61c7acaea9627dc2fd41f453de"},
        {1, "Beispielklartext", "f21f7d08cbd008c4c7a742e17e92f9ff3df59bd278b6a57709aed9482df7bc6c"},
        {2, "Beispielklartext", "3040cee47fbf135801a22272859c9101866094b7ad27754d15698dc57f0cd465767c48dd210a60be312d51cf21cc907d"},
        {0, "", "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
        {1, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {2, "", "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, ours(kSizes[c.size], c.msg)) << c.msg << " " << kSizes[c.size].bytes;
    }
    // The same Keccak-512 check on 64 bytes from hashcheck::counting, fed in one piece.
    const auto counting = hashcheck::counting(64);
    EXPECT_EQ("59bff1edb37c403bea6387e283c5d4d8878246592807d22328fbc11ec1e029cdb6659300529849189ad647fde9ad4a8918202ba310b936ac6a1d477e4284ac4b",
              ours(kSizes[3], counting, {64}));
}

// Keccak-512 of pattern(len) from an independent implementation, frozen;
// 71, 72 and 73 bytes straddle the rate.
TEST(Keccak, IndependentImplementationAnswers)
{
    struct Case { size_t len; const char *digest; };
    const Case cases[] = {
        {1, "a9c0fb1e10525c6a40b522af19023bcd05fbe7113a53f1d9805078d2634bee867a176df094fd57bd201b49f281a02c4b6e9be5c93a098f759c7c494376842a3a"},
        {71, "86bf2e588d183d657794ba7f8e547aec6fe1562419a5471c918a87e06d7a35c41497cb0160b9cbb0e2879342fbffe2abe18b32e0b759966490df88782281e426"},
        {72, "a59ad357670bfb24240ff9fefa95aa3e899603e5532ecb10333cad3163851589d09924b688921fdc71f2f256badc48d8390a5862879a86743a4565d4436e76e1"},
        {73, "63ff77f31f596d9097b4dff4460fec6bef31935ae561a33d21fa1509839b4197f58658fd656fb17102c5281ae9770f4b6db8bcf5ae13dec85f608c0bc8320f00"},
        {200, "3063032bb25fc0367e5a36197b8be97c8fa2efabaf9292b66e40be06b66bd45bd178cc3a78f91e5a275222c55c59c648e011b15b82439193f01c94b361404ae2"},
        {300, "68682c4db45a40b42869d3849818ad9098a47204aba01aa48bd73f4cfa48bd22d8c1ec874b7ac5c62ac101c59b7150c84fcbb7b0e04d7e70c9403e15a2e297fd"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, ours(kSizes[3], hashcheck::pattern(c.len), {c.len})) << c.len;
    }
}

// All four rates, every length over two blocks of the widest, whole and cut
// at every point, against the runtime's separate sponge code.
TEST(Keccak, MatchesRuntimeSpongeWholeAndInPieces)
{
    // Keccak rates are 200 minus twice the digest bytes: 144, 136, 104 and 72. Lengths up to 300
    // therefore reach past two blocks of the 144-byte rate. Every cut list is tried only for
    // lengths under 160, which is just past one such block.
    for (size_t len = 0; len <= 300; ++len) {
        const auto msg = hashcheck::pattern(len);
        for (const auto &s : kSizes) {
            uint8_t want[64];
            // keccakHash takes int lengths; here they never exceed 300 for the message and 64 for
            // the digest.
            corvex::keccakHash(msg.data(), int(len), want, int(s.bytes));
            const std::string expected = toHex(want, s.bytes);
            ASSERT_EQ(expected, ours(s, msg, {len})) << len;
            if (len < 160) {
                for (const auto &cuts : hashcheck::splits(len)) {
                    ASSERT_EQ(expected, ours(s, msg, cuts)) << len << " " << s.bytes;
                }
            }
        }
    }
}

// The competition padding, not the SHA-3 one.
TEST(Keccak, DiffersFromSha3)
{
    uint8_t sha3[64];
    unsigned len = 0;
    const std::string msg = "Beispielklartext";
    // EVP_Digest returns 1 on success and stores the output length in len, which is not checked
    // further here.
    ASSERT_EQ(1, EVP_Digest(msg.data(), msg.size(), sha3, &len, EVP_sha3_512(), nullptr));
    // Pinning OpenSSL's SHA3-512 value shows that the comparison below is made against real SHA-3
    // output. Keccak-512 of the same text differs because original Keccak appends the pad byte
    // 0x01 where SHA-3 appends 0x06.
    EXPECT_EQ("19d667345796622978dc1d65ca79428d8ebd893e9f086d1ff94a86aea658d6dfb88438d6770e437ed7bbc60a97182fd89d3c4367299660136cd7167a11f66e1d", toHex(sha3, 64));
    EXPECT_NE(toHex(sha3, 64), ours(kSizes[3], msg));
}
