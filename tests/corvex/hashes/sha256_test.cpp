/*
 * Tests SHA-224 and SHA-256 from the hashes library against published vectors and OpenSSL. It also
 * covers the bit-level close, the double hash sha256d, and the block compression with and without
 * the processor's SHA instructions. ours() selects the size only at init and close: both sizes
 * share ShaSmallContext and sha256Update. hashcheck::feed hands the message to Update in the
 * pieces given by a cut list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <openssl/evp.h>

#include "corvex/hashes/sha256.h"
#include "corvex/hashes/sha256_block.h"
#include "hash_check.h"

using namespace hashes;
using hashcheck::toHex;

namespace {

// EXPECT_EQ records a failed EVP_Digest without stopping. len then holds the digest length, 32 for
// SHA-256 or 28 for SHA-224, and sets how much is hex-encoded.
std::string openssl(const EVP_MD *md, const std::vector<uint8_t> &msg)
{
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EXPECT_EQ(1, EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr));
    return toHex(out, len);
}

// is224 switches only init and close, and only 28 of the 32 output bytes are returned for SHA-224.
std::string ours(bool is224, const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts)
{
    ShaSmallContext ctx;
    is224 ? sha224Init(&ctx) : sha256Init(&ctx);
    hashcheck::feed(msg, cuts, [&](const uint8_t *p, size_t n) { sha256Update(&ctx, p, n); });
    uint8_t out[32];
    is224 ? sha224Close(&ctx, out) : sha256Close(&ctx, out);
    return toHex(out, is224 ? 28 : 32);
}

} // namespace

TEST(Sha256, PublishedAnswers)
{
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case { bool is224; std::string msg; const char *digest; };
    // 55, 56 and 64 bytes hit the padding edges. 55 + 1 padding byte + 8 length bytes fills
    // exactly one 64-byte block, 56 forces a second block, and 64 is a full block followed by a
    // padding-only one.
    const Case cases[] = {
        {false, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {false, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {false, two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {false, std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {false, std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {false, std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {true, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {true, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {true, two, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.digest, ours(c.is224, hashcheck::bytes(c.msg), {c.msg.size()})) << c.msg;
    }
}

// Every length across two blocks, whole and cut at every point, against the system library.
TEST(Sha256, MatchesOpenSslWholeAndInPieces)
{
    // Lengths 0 to 200 run past three 64-byte blocks, and every cut list is tried for each length.
    for (size_t len = 0; len <= 200; ++len) {
        const auto msg = hashcheck::pattern(len);
        const std::string want256 = openssl(EVP_sha256(), msg);
        const std::string want224 = openssl(EVP_sha224(), msg);
        for (const auto &cuts : hashcheck::splits(len)) {
            ASSERT_EQ(want256, ours(false, msg, cuts)) << len;
            ASSERT_EQ(want224, ours(true, msg, cuts)) << len;
        }
    }
}

// No oracle hashes bit strings: check that only the n top bits of ub count,
// that n = 0 is plain close and that the bit count enters the digest.
TEST(Sha256, CloseBitsAppendsTopBitsOfTheExtraByte)
{
    ShaSmallContext ctx;
    uint8_t out[32];
    sha256Init(&ctx);
    // 0x68 is 01101000 and 0x6f is 01101111. With n = 5 only the shared top bits 01101 count, so
    // both digests must agree.
    sha256CloseBits(&ctx, 0x68, 5, out);
    uint8_t again[32];
    sha256Init(&ctx);
    sha256CloseBits(&ctx, 0x6f, 5, again);
    EXPECT_EQ(toHex(out, 32), toHex(again, 32));
    // n = 0 ignores ub altogether.
    sha256Init(&ctx);
    sha256CloseBits(&ctx, 0xff, 0, out);
    // The expected value is the empty-message SHA-256 from the published cases.
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", toHex(out, 32));
    // Different bit counts give different digests, and 7 bits differ from the byte.
    uint8_t seven[32], eight[32];
    sha256Init(&ctx);
    sha256CloseBits(&ctx, 0xaa, 7, seven);
    const uint8_t byte = 0xaa;
    // sha256 takes the output first, then the data and its length.
    sha256(eight, &byte, 1);
    EXPECT_NE(toHex(seven, 32), toHex(eight, 32));
    // out still holds the empty-message digest, so 7 bits must also differ from no bits at all.
    EXPECT_NE(toHex(seven, 32), toHex(out, 32));
}

TEST(Sha256, DoubleHash)
{
    struct Case { std::string msg; const char *digest; };
    const Case cases[] = {
        {"hello", "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"},
        {"", "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
        {"abc", "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
    };
    for (const auto &c : cases) {
        uint8_t out[32];
        // sha256d takes an int32_t length, hence the cast.
        sha256d(out, c.msg.data(), int32_t(c.msg.size()));
        EXPECT_EQ(c.digest, toHex(out, 32)) << c.msg;
    }
}

// The merkle step hashes 64 bytes into the first 32 bytes of the same buffer.
TEST(Sha256, DoubleHashInPlace)
{
    auto buf = hashcheck::pattern(64);
    uint8_t separate[32];
    sha256d(separate, buf.data(), 64);
    // This call writes its digest over the start of its own input; it must still equal the result
    // written to a separate buffer.
    sha256d(buf.data(), buf.data(), 64);
    EXPECT_EQ(toHex(separate, 32), toHex(buf.data(), 32));
    // Checks that sha256d is SHA-256 applied twice: this library's single hash of the data,
    // rehashed by OpenSSL, must equal it.
    uint8_t inner[32];
    sha256(inner, hashcheck::pattern(64).data(), 64);
    EXPECT_EQ(openssl(EVP_sha256(), std::vector<uint8_t>(inner, inner + 32)), toHex(separate, 32));
}

TEST(Sha256, DoubleHashNegativeLengthReadsNothing)
{
    uint8_t out[32];
    const uint8_t data[1] = {0};
    // A length of -1 must act like an empty message: the expected value equals the empty-string
    // sha256d case above.
    sha256d(out, data, -1);
    EXPECT_EQ("5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456", toHex(out, 32));
}

// The SHA-instruction form against the plain one, on runs of one to five blocks.
TEST(Sha256, ShaInstructionFormMatchesThePlainForm)
{
    // Without SHA instructions compressSha cannot run, so the test is skipped rather than failed.
    if (!sha256_detail::hasShaInstructions()) {
        GTEST_SKIP() << "no SHA instructions on this processor";
    }
    const auto data = hashcheck::pattern(5 * 64);
    for (size_t count = 1; count <= 5; ++count) {
        // Offset 0 starts the run at the buffer start, and 64 * (5 - count) ends it at the buffer
        // end. For example, count 2 starts at byte 192 of 320.
        for (size_t offset : {size_t(0), size_t(64 * 5 - 64 * count)}) {
            // The standard SHA-256 initial state. Both forms start from the same eight words and
            // are compared word for word after compressing count blocks.
            uint32_t plain[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
            uint32_t fast[8];
            memcpy(fast, plain, sizeof(fast));
            sha256_detail::compressPlain(plain, data.data() + offset, count);
            sha256_detail::compressSha(fast, data.data() + offset, count);
            EXPECT_EQ(0, memcmp(plain, fast, sizeof(plain))) << count << " blocks at " << offset;
        }
    }
}
