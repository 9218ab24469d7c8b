/*
 * Checks the four Hamsi sizes two ways: through the streaming Init/Update/Close path via the
 * shared family helpers, and against plainDigest. plainDigest builds the padding, the length
 * blocks and the output selection by hand around the plain block functions. Known answers are
 * compared whole, in uneven pieces and on the plain path; random chaining values compare the fast
 * block functions with the plain ones; CloseBits is compared with the hand-built padding for every
 * bit count. The 224 and 256 sizes use HamsiSmallContext with 4-byte blocks, and 384 and 512 use
 * HamsiBigContext with 8-byte blocks.
 */
#include "corvex/hashes/hamsi.h"

#include <cstring>
#include <random>

#include "family_check.h"

using namespace hashes;
using namespace familycheck;

namespace {

const Family<HamsiSmallContext> kHamsi224{"Hamsi-224", hamsi224Init, hamsi224Update, hamsi224Close, hamsi224CloseBits, 28, 4};
const Family<HamsiSmallContext> kHamsi256{"Hamsi-256", hamsi256Init, hamsi256Update, hamsi256Close, hamsi256CloseBits, 32, 4};
const Family<HamsiBigContext> kHamsi384{"Hamsi-384", hamsi384Init, hamsi384Update, hamsi384Close, hamsi384CloseBits, 48, 8};
const Family<HamsiBigContext> kHamsi512{"Hamsi-512", hamsi512Init, hamsi512Update, hamsi512Close, hamsi512CloseBits, 64, 8};

// The digest assembled from the plain block function alone: message blocks, the padded last block,
// the 64-bit bit length as blocks of its own (its last block with P_f), the selected chaining words.
std::string plainDigest(unsigned bits, const std::vector<uint8_t>& msg, unsigned ub = 0, unsigned n = 0)
{
    // The block size b matches the blockLen of the Family entries: 4 for the small sizes and 8 for
    // the big ones.
    const bool small = bits <= 256;
    const size_t b = small ? 4 : 8;
    // Sixteen words hold either chain. The starting chain is copied from a freshly initialised
    // context, so the plain path starts from the same Init as the streaming path.
    uint32_t chain[16];
    if (small) {
        HamsiSmallContext ctx;
        (bits == 224 ? hamsi224Init : hamsi256Init)(&ctx);
        memcpy(chain, ctx.chain, sizeof(ctx.chain));
    } else {
        HamsiBigContext ctx;
        (bits == 384 ? hamsi384Init : hamsi512Init)(&ctx);
        memcpy(chain, ctx.chain, sizeof(ctx.chain));
    }
    // Picks the plain block function for the size and passes final through to mark the last block.
    auto compress = [&](const uint8_t* block, bool final) {
        small ? hamsi::compressSmallPlain(chain, block, final) : hamsi::compressBigPlain(chain, block, final);
    };

    std::vector<uint8_t> padded = msg;
    // The pad byte keeps the top n bits of ub, sets the bit just below them and clears the rest.
    // With n = 3 and ub = 0xA5 it is 0xA0 | 0x10 = 0xB0; with n = 0 it is 0x80 whatever ub holds.
    padded.push_back(uint8_t((ub & ~(0xFFu >> n)) | (0x80u >> n)));
    while (padded.size() % b != 0) {
        padded.push_back(0);
    }
    // The eight length bytes are a multiple of both block sizes, so padded stays block-aligned.
    // For "abc" on a small size, 3 bytes plus the pad byte make 4, then eight bytes encoding 24
    // follow, giving three 4-byte blocks.
    const uint64_t bitLength = 8 * uint64_t(msg.size()) + n;
    for (int i = 7; i >= 0; --i) {
        padded.push_back(uint8_t(bitLength >> (8 * i)));
    }
    for (size_t at = 0; at < padded.size(); at += b) {
        // Only the block that ends the buffer is compressed with final set.
        compress(padded.data() + at, at + b == padded.size());
    }

    std::vector<unsigned> words;
    // Size 384 outputs twelve words picked from the 16-word chain. Every other size outputs the
    // first bits / 32 words (7 for 224, 8 for 256, 16 for 512), each with its most significant
    // byte first.
    if (bits == 384) {
        words = {0, 1, 3, 4, 5, 6, 8, 9, 10, 12, 13, 15};
    } else {
        for (unsigned i = 0; i < bits / 32; ++i) {
            words.push_back(i);
        }
    }
    std::vector<uint8_t> out;
    for (unsigned w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(uint8_t(chain[w] >> shift));
        }
    }
    return toHex(out);
}

// Byte i is i mod 256, a message shape alongside pattern().
std::vector<uint8_t> counting(size_t len)
{
    std::vector<uint8_t> m(len);
    for (size_t i = 0; i < len; ++i) {
        m[i] = uint8_t(i);
    }
    return m;
}

struct Answer {
    std::vector<uint8_t> msg;
    const char* d224;
    const char* d256;
    const char* d384;
    const char* d512;
};

// Published for "Beispielklartext"; the rest cross-checked between two implementations. 1000 bytes
// need two length bytes; 64 bytes of ff select every expansion row at once.
const std::vector<Answer>& answers()
{
    // The static table is built on the first call and kept afterwards, so every caller reads the
    // same rows.
    static const std::vector<Answer> table = {
        {bytesOf("Beispielklartext"),
         "6e07f71a2f42ad7f3286b7b9e40a1b217ee4d20eb5c9c881cf93b94c",
         "7e7f8f2da3ea23e85d297ebfd033386330dfab22f5b93dc1cf2f9a5713989a97",
         "5d8fb581a674f57f0f460795b8f005e0d49a882cf472894d030feba50cf2714790098fcdfec96e763a9e2ed281910449",
         "9f5dec38ada43139fc35e8721148da06ec0ec1008e8f6c4d154cdeaf3c8d1dd9488c7e92cba422eb12caaf13320a575062146b2b54963471beccfaa66886e851"},
        {{},
         "b9f6eb1a9b990373f9d2cb125584333c69a3d41ae291845f05da221f",
         "750e9ec469f4db626bee7e0c10ddaa1bd01fe194b94efbabebd24764dc2b13e9",
         "3943cd34e3b96b197a8bf4bac7aa982d18530dd12f41136b26d7e88759255f21153f4a4bd02e523612b8427f9dd96c8d",
         "5cd7436a91e27fc809d7015c3407540633dab391127113ce6ba360f0c1e35f404510834a551610d6e871e75651ea381a8ba628af1dcf2b2be13af2eb6247290f"},
        {bytesOf("abc"),
         "d8ddce06651055a10f1a936e1d1b478bdc094d841cae9a8594f21d1f",
         "6b017b90971fdb646700dea0e50e7ac1f6a75a849b2809a55eedcde4c65daf1f",
         "9b190fae7e60ca27a2c3beeb5aad8d2f87b9450280ab547cc5748661bb86a71646dd0c3120bbc12a93b8caaccfa58884",
         "3d8314afb2f974d1d7f594282326b481bf0378ac85f7f1fbc85c1b30e5a21e7543b79a55abcac09adcc63f5d870b884cd8c66d45507b0af5e9bda033784e8b7d"},
        {counting(64),
         "b27b8f1c84e676cfcf07a773faec559ce1101624aa6d2c464f3015dc",
         "fa5f22e56ebbbf2ca4777a43020095f2df6d3f3b1dd95ea6b847f914966607e7",
         "1dbf0147833489f8ace060e43617baec5203048e1d7ddd2c70d0f76bb75a90232e304c278c84209cfc6c58e48b9e888d",
         "f8c6d6ab542ce32043e06a04a37ee4116652adc877b360dc1232e3f095b2949560536b795b189b393b3c4459dec7cfb0eab0030d6190770de849381232e816b4"},
        {std::vector<uint8_t>(1000, 0x61),
         "3925d23f392038f64086b6a0d2a00102ae122737c4d4050927e892ac",
         "71087cd240cd8e955c2255adbbb4e0d3257b8df9bf35d727ae2d3c327e333e06",
         "f799662913f90970b6ac2d7e7388205be52a0554e0e3722e75ff285eb7997507f1288318561b22f2b56ed59d6c1870fe",
         "600d08fec865192d0753544224891b521a6b10b621d59f915509a8b3b9fc400fde96e6d89478bc1209db9e342bece7934faeddd116c001c62d2f32b4a774ece3"},
        {std::vector<uint8_t>(64, 0xff),
         "fc108e19b2f24af99bbd5188d1b81ab196cd9f32a96eb448470da8a2",
         "74761f13c4ed1797f8810ed62b8265fd820dd0819b5aa26ca030723e4333968f",
         "f9d9d0854e4d5e38cc8ed61dc62019a2c0e2f0aee35478cee90d432b5ae89a394dec149705d0cd9d1d35bd7c1eeb77bc",
         "300197f12dbb44b100a9492efa0d2e2cc239211fc28c69507c9fe681e96dcc467474fefd33879825f93acbdf3ce7160a6fec7daf0281fb2af3c0c7d1d741cbab"},
    };
    return table;
}

// Cut points that split a message into pieces of 1, 2, 3, 5, 7 ... bytes, crossing every block edge.
std::vector<size_t> unevenCuts(size_t len)
{
    std::vector<size_t> cuts;
    size_t at = 0;
    // The step runs 1, 3, 5, 7, 9, then through step % 9 + 2 goes on 2, 4, 6, 8, 10, 3 and so on.
    // For 64 bytes the cuts are 1, 4, 9, 16, 25, 27, 31, 37, 45, 55, 58, 63. Cuts stay strictly
    // below len, so lengths 0 and 1 get none and are hashed in one piece.
    for (size_t step = 1; at + step < len; step = step % 9 + 2) {
        at += step;
        cuts.push_back(at);
    }
    return cuts;
}

} // namespace

TEST(Hamsi, KnownAnswersFastWholeAndInPiecesAndPlain)
{
    for (const Answer& a : answers()) {
        const std::vector<size_t> cuts = unevenCuts(a.msg.size());
        const std::pair<unsigned, const char*> sizes[] = {{224, a.d224}, {256, a.d256}, {384, a.d384}, {512, a.d512}};
        // Two branches are needed because the small and big sizes are Family entries of different
        // context types. Each size is checked whole, in the uneven pieces and through plainDigest.
        for (auto [bits, expected] : sizes) {
            std::string whole;
            std::string pieces;
            if (bits <= 256) {
                const auto& f = bits == 224 ? kHamsi224 : kHamsi256;
                whole = toHex(digest(f, a.msg));
                pieces = toHex(digest(f, a.msg, cuts));
            } else {
                const auto& f = bits == 384 ? kHamsi384 : kHamsi512;
                whole = toHex(digest(f, a.msg));
                pieces = toHex(digest(f, a.msg, cuts));
            }
            EXPECT_EQ(whole, expected) << bits << " length " << a.msg.size();
            EXPECT_EQ(pieces, expected) << bits << " length " << a.msg.size() << " in pieces";
            EXPECT_EQ(plainDigest(bits, a.msg), expected) << bits << " length " << a.msg.size() << " plain";
        }
    }
}

// Random chaining values and blocks through both block functions, ordinary and final.
TEST(Hamsi, FastBlockFunctionEqualsPlain)
{
    // The fixed seed keeps the 2000 cases the same on every run; odd cases use the final-block
    // variant.
    std::mt19937 rng(20);
    for (int i = 0; i < 2000; ++i) {
        const bool final = i % 2 == 1;
        uint32_t fast[16];
        uint32_t plain[16];
        uint8_t block[8];
        for (uint32_t& w : fast) {
            w = rng();
        }
        for (uint8_t& b : block) {
            b = uint8_t(rng());
        }
        memcpy(plain, fast, sizeof(fast));
        hamsi::compressSmall(fast, block, final);
        hamsi::compressSmallPlain(plain, block, final);
        // The small function is compared on the first eight words only. The big function then
        // continues from those same arrays and is compared on all sixteen.
        ASSERT_EQ(0, memcmp(fast, plain, 8 * sizeof(uint32_t))) << "small, case " << i;
        hamsi::compressBig(fast, block, final);
        hamsi::compressBigPlain(plain, block, final);
        ASSERT_EQ(0, memcmp(fast, plain, sizeof(fast))) << "big, case " << i;
    }
}

TEST(Hamsi, BufferingAcrossBlocks)
{
    checkBuffering(kHamsi224);
    checkBuffering(kHamsi256);
    checkBuffering(kHamsi384);
    checkBuffering(kHamsi512);
}

// Lengths around the block: the pad byte in every position, including the last one of a block.
TEST(Hamsi, CloseBitsAgainstPlain)
{
    // Lengths around the 4- and 8-byte blocks. checkCloseBits covers 256 and 512, while the loop
    // below compares 224 and 384 against plainDigest.
    for (size_t len : {0, 1, 3, 4, 7, 8, 9}) {
        checkCloseBits(kHamsi256, len);
        checkCloseBits(kHamsi512, len);
        const std::vector<uint8_t> msg = pattern(len);
        for (unsigned n = 0; n < 8; ++n) {
            // ub starts at 0x5A and grows by 37 for each n, so each n sees a different bit mix.
            // With n = 1, ub is 0x7F and the pad byte becomes 0x40.
            const unsigned ub = 0x5Au + 37 * n;
            uint8_t out[64];
            HamsiSmallContext small;
            hamsi224Init(&small);
            hamsi224Update(&small, msg.data(), msg.size());
            hamsi224CloseBits(&small, ub, n, out);
            // Only the first 28 of the 64 output bytes are compared, the 224-bit digest length.
            EXPECT_EQ(toHex(out, 28), plainDigest(224, msg, ub, n)) << len << " " << n;
            HamsiBigContext big;
            hamsi384Init(&big);
            hamsi384Update(&big, msg.data(), msg.size());
            hamsi384CloseBits(&big, ub, n, out);
            EXPECT_EQ(toHex(out, 48), plainDigest(384, msg, ub, n)) << len << " " << n;
        }
    }
}
