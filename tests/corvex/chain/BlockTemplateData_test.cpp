/*
 * Checks BlockTemplateData's reading of CryptoNote block template blobs. The cases cover where
 * each field sits in the plain layout, the transaction tree hash and miner branch when hashes are
 * requested, the hashing blob, and Wownero's signature layout chosen by coin and major version.
 * They also check that a second parse keeps nothing from the first, how the extra fields are
 * picked, and which blobs are refused. Each blob comes from TemplateBuilder, which lets a test
 * change one part; the hashes are fixed known answers.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoNoteFixtures.h"
#include "corvex/chain/BlockTemplateData.h"
#include "corvex/test_hex.h"
#include "corvex/runtime/Keccak.h"
#include "corvex/runtime/String.h"

using namespace corvex;

namespace {

using test::Bytes;
using test::append;
using test::varint;
using Builder = test::TemplateBuilder;


// Known answers from an independent build of the same templates (the
// recursive reference form of the tree hash over pre-standard Keccak-256).
const char *const kMinerTxHash = "2d2ac76076fab6fd072a0d87e91307446be10ec4df84841596c03673533ca385";

} // namespace


// Offsets traced through the hex: two version bytes and a 5-byte timestamp varint end at 7, and
// the 32-byte previous hash puts the nonce at 39. The miner transaction starts at 43, after the 4
// nonce bytes. Version, 4-byte unlock, count, 0xff, 4-byte height, count and the 6-byte amount end
// at 61. The type byte puts the key at 62; after 32 key bytes come the view tag at 94, the extra
// size at 95 and the extra at 96.
TEST(BlockTemplateDataTest, PlainLayoutOffsets)
{
    const Bytes blob = Builder().build();
    EXPECT_EQ(test::toHex(blob), "101080e2cfaa0611111111111111111111111111111111111111111111111111111111111111110000000002fc8db7"
                         "0101ffc08db7010180e0a596bb110333333333333333333333333333333333333333333333333333333333333333337a2b"
                         "014444444444444444444444444444444444444444444444444444444444444444020801020304050607080000");

    BlockTemplateData t;
    // The hex text goes through String, and MONERO selects the plain layout.
    ASSERT_TRUE(t.parse(String(test::toHex(blob).c_str()), Coin(Coin::MONERO)));
    EXPECT_EQ(t.majorVersion(), 16);
    EXPECT_EQ(t.timestamp(), 1700000000u);
    EXPECT_EQ(t.nonceOffset(), 39u);
    EXPECT_EQ(t.minerTxOffset(), 43u);
    EXPECT_TRUE(t.minerSignature().isEmpty());
    EXPECT_EQ(t.unlockTime(), 3000060u);
    EXPECT_EQ(t.height(), 3000000u);
    EXPECT_EQ(t.amount(), 600000000000u);
    EXPECT_EQ(t.outputType(), 3);
    EXPECT_EQ(t.outputKeyOffset(), 62u);
    EXPECT_EQ(t.viewTag(), 0x7a);
    // The extra is 43 bytes: tag 01 plus the key at 97 (ending at 129), then tag 02 at 129 and
    // length 8 at 130, so the nonce starts at 131. The prefix therefore ends at 96 + 43 = 139,
    // before the rct type byte.
    EXPECT_EQ(t.extraSize(), 43u);
    EXPECT_EQ(t.extraOffset(), 96u);
    EXPECT_EQ(t.txPublicKeyOffset(), 97u);
    EXPECT_EQ(t.extraNonceOffset(), 131u);
    EXPECT_EQ(test::toHex(t.at(t.extraNonce()), t.extraNonce().size), "0102030405060708");
    EXPECT_EQ(t.minerTxPrefixEnd(), 139u);
    EXPECT_EQ(t.txCount(), 0u);
    // The hashes are computed only when parse is given true as its third argument.
    EXPECT_TRUE(t.hashes().empty());   // not requested
}


// Each row has txCount + 1 leaves, the miner transaction counted. With one leaf the root is the
// miner transaction hash and the branch is empty; 2 or 3 leaves need one branch hash, and 5 or 7
// leaves need two.
TEST(BlockTemplateDataTest, TreeHashesAndHashingBlob)
{
    const struct
    {
        uint64_t txCount;
        const char *root;
        size_t branch;
    } cases[] = {
        { 0, kMinerTxHash, 0 },
        { 1, "726fdc29901a7a306c31c8e9c633434341407e4714dd340bef2209f9966c5ee3", 1 },
        { 2, "a73c9d8a6c72cdfb52eea76581a3b89c65cfc98252e43a03907449e51c9b063a", 1 },
        { 4, "6572fbb427105d92e118a144fdfd5d11c2331252b38859b673e4c5bb4737cbae", 2 },
        { 6, "97663c198093cee77de5e5e8656fdb7f10e9c68dc10f29bc185fc18edbf82148", 2 },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.txCount);
        Builder b;
        b.txCount = c.txCount;
        BlockTemplateData t;
        // The builder writes transaction hash i as 32 bytes of 0x50 + i, so leaf 1 is all 0x50.
        ASSERT_TRUE(t.parse(b.build(), Coin(), true));

        ASSERT_EQ(t.hashes().size(), c.txCount + 1);
        EXPECT_EQ(test::toHex(t.hashes()[0].data(), 32), kMinerTxHash);
        EXPECT_EQ(test::toHex(t.rootHash().data(), 32), c.root);
        EXPECT_EQ(t.minerTxBranch().size(), c.branch);

        uint8_t root[32];
        // The root rebuilt from the miner prefix bytes [minerTxOffset, minerTxPrefixEnd) and the
        // branch alone matches the parsed root. The other transaction hashes are not needed once
        // the branch is known.
        BlockTemplateData::rootHashFromBranch(t.blob().data() + t.minerTxOffset(), t.blob().data() + t.minerTxPrefixEnd(),
                                              t.minerTxBranch(), root);
        EXPECT_EQ(test::toHex(root, 32), c.root);

        std::vector<uint8_t> hashing;
        t.hashingBlob(hashing);
        // The hashing blob is the 43 header bytes up to and including the nonce, then the root,
        // then the leaf count as a varint. With no transactions that is 43 + 32 + 1 = 76 bytes.
        EXPECT_EQ(test::toHex(hashing),
                  test::toHex(Bytes(t.blob().begin(), t.blob().begin() + 43)) + c.root + test::toHex(varint(c.txCount + 1)));
    }

    // Two transactions: the branch is [H(leaf 1 || leaf 2)].
    Builder two;
    two.txCount = 2;
    BlockTemplateData t;
    ASSERT_TRUE(t.parse(two.build(), Coin(), true));
    Bytes leaves(32, 0x50);
    append(leaves, Bytes(32, 0x51));
    uint8_t expect[32];
    keccakHash(leaves.data(), 64, expect, 32);
    EXPECT_EQ(test::toHex(t.minerTxBranch()[0].data(), 32), test::toHex(expect, 32));
}


// Version 17 keeps the plain layout even for Wownero. From version 18 a 64-byte signature sits at
// 43, followed by a little-endian vote (34 12 reads as 0x1234), which moves the miner transaction
// to 43 + 64 + 2 = 109.
TEST(BlockTemplateDataTest, WowneroSignatureFromVersion18)
{
    Builder v17;
    v17.major   = 17;
    v17.wownero = false;
    BlockTemplateData t;
    ASSERT_TRUE(t.parse(v17.build(), Coin(Coin::WOWNERO)));
    EXPECT_EQ(t.minerTxOffset(), 43u);
    EXPECT_TRUE(t.minerSignature().isEmpty());

    Builder v18;
    v18.major   = 18;
    v18.wownero = true;
    ASSERT_TRUE(t.parse(v18.build(), Coin(Coin::WOWNERO)));
    EXPECT_EQ(t.minerSignature().offset, 43u);
    EXPECT_EQ(t.minerSignature().size, 64u);
    EXPECT_EQ(t.vote(), 0x1234);
    EXPECT_EQ(t.minerTxOffset(), 109u);

    // Any other coin reads the plain layout, where these bytes make no block.
    BlockTemplateData plain;
    // Read with the plain layout, the signature bytes land where the miner transaction should
    // begin, so parse fails and no signature is reported.
    EXPECT_FALSE(plain.parse(v18.build(), Coin(Coin::MONERO)));
    EXPECT_TRUE(plain.minerSignature().isEmpty());
}


// A record read again keeps nothing of the template before: a Wownero
// template without the signature field after one with it must not make a
// block with a signature written over its miner transaction.
TEST(BlockTemplateDataTest, ReadAgainKeepsNothingOfTheEarlierTemplate)
{
    // full has everything the second parse must clear: a signature and vote, a merge-mining tag
    // (03 01 ee) after the default extra, and three hashes. bare has version 17 and an extra
    // holding only a one-byte nonce, with no transaction key.
    Builder full;
    full.major   = 18;
    full.wownero = true;
    append(full.extra, { 0x03, 0x01, 0xee });
    full.txCount = 3;

    Builder bare;
    bare.major = 17;
    bare.extra = { 0x02, 0x01, 0x55 };

    // The same bare blob parsed into a new record serves as the baseline for the reused one.
    BlockTemplateData fresh;
    ASSERT_TRUE(fresh.parse(bare.build(), Coin(Coin::WOWNERO)));

    BlockTemplateData t;
    ASSERT_TRUE(t.parse(full.build(), Coin(Coin::WOWNERO), true));
    ASSERT_FALSE(t.minerSignature().isEmpty());
    ASSERT_FALSE(t.mergeMiningTag().isEmpty());
    ASSERT_EQ(t.hashes().size(), 4u);

    // The second parse asks for no hashes, so the hashes, branch and root from the first must all
    // be cleared. An offset of 0 stands for "no transaction key" and "no tag".
    ASSERT_TRUE(t.parse(bare.build(), Coin(Coin::WOWNERO)));
    EXPECT_TRUE(t.minerSignature().isEmpty());
    EXPECT_EQ(t.vote(), 0);
    EXPECT_EQ(t.txPublicKeyOffset(), 0u);
    EXPECT_TRUE(t.mergeMiningTag().isEmpty());
    EXPECT_EQ(t.mergeMiningTagOffset(), 0u);
    EXPECT_EQ(t.extraNonceOffset(), fresh.extraNonceOffset());
    EXPECT_EQ(t.extraNonce().size, 1u);
    EXPECT_TRUE(t.hashes().empty());
    EXPECT_TRUE(t.minerTxBranch().empty());
    EXPECT_EQ(t.rootHash(), BlockTemplateData::Hash{});
}


// The extra holds key 0xaa, nonce c1c2, key 0xbb, nonce d1d2d3 and tag ee. The first transaction
// key is kept, but the last nonce is the one reported.
TEST(BlockTemplateDataTest, ExtraFields)
{
    Builder b;
    b.extra = { 0x01 };
    append(b.extra, Bytes(32, 0xaa));
    append(b.extra, { 0x02, 0x02, 0xc1, 0xc2 });
    b.extra.push_back(0x01);
    append(b.extra, Bytes(32, 0xbb));
    append(b.extra, { 0x02, 0x03, 0xd1, 0xd2, 0xd3, 0x03, 0x01, 0xee });

    BlockTemplateData t;
    ASSERT_TRUE(t.parse(b.build(), Coin()));
    EXPECT_EQ(t.txPublicKeyOffset(), t.extraOffset() + 1);   // the first key
    EXPECT_EQ(test::toHex(t.at(t.extraNonce()), t.extraNonce().size), "d1d2d3");   // the second nonce
    EXPECT_EQ(test::toHex(t.at(t.mergeMiningTag()), t.mergeMiningTag().size), "ee");
}


TEST(BlockTemplateDataTest, Refusals)
{
    auto refused = [](const Builder &b, bool hashes = false) {
        BlockTemplateData t;
        return !t.parse(b.build(), Coin(), hashes);
    };

    Builder b;
    EXPECT_FALSE(refused(b));

    b = Builder();
    // Only one coinbase input of type 0xff, one output of type 3 and rct type 0 are accepted here;
    // each change below breaks one of these rules.
    b.inputs = 2;
    EXPECT_TRUE(refused(b));
    b = Builder();
    b.inputType = 0xfe;
    EXPECT_TRUE(refused(b));
    b = Builder();
    b.outputs = 2;
    EXPECT_TRUE(refused(b));
    b = Builder();
    b.outputType = 4;
    EXPECT_TRUE(refused(b));
    b = Builder();
    b.rctType = 1;
    EXPECT_TRUE(refused(b));

    // Padding byte 00 and unknown tag 04 are refused. So are a nonce claiming 5 bytes with 2 left
    // and a key tag with 1 byte where 32 are needed.
    for (const Bytes &extra : { Bytes{ 0x00 }, Bytes{ 0x04, 0x00 }, Bytes{ 0x02, 0x05, 1, 2 }, Bytes{ 0x01, 0x44 } }) {
        b       = Builder();
        b.extra = extra;   // padding, an unknown tag, and fields that run past the extra
        EXPECT_TRUE(refused(b)) << test::toHex(extra);
    }

    // Ends right after the count: fine without hashes, refused with them.
    b               = Builder();
    // The blob claims 3 transactions but writes no hashes. Without hashes only the count is read;
    // with hashes the missing 96 bytes make parse fail.
    b.txCount       = 3;
    b.hashesWritten = 0;
    EXPECT_FALSE(refused(b));
    EXPECT_TRUE(refused(b, true));

    // A count the blob cannot hold is refused before anything is sized by it.
    b = Builder();
    // The last byte is the one-byte count 0, replaced here with a varint of 2^63 - 1.
    Bytes blob = b.build();
    blob.pop_back();
    append(blob, varint(UINT64_MAX >> 1));
    BlockTemplateData t;
    EXPECT_FALSE(t.parse(blob, Coin(), true));

    // Too short, and hex that is short, odd or not hex.
    EXPECT_FALSE(t.parse(Bytes(75, 0), Coin()));
    const std::string text = test::toHex(Builder().build());
    // The good blob is 141 bytes, or 282 hex digits; 151 digits is both short and odd.
    EXPECT_FALSE(t.parse(text.substr(0, 151).c_str(), 151, Coin()));
    EXPECT_FALSE(t.parse((text + "0").c_str(), text.size() + 1, Coin()));
    EXPECT_FALSE(t.parse(("zz" + text.substr(2)).c_str(), text.size(), Coin()));
    // Only a JSON string is taken as hex; a number is refused.
    rapidjson::Value number(5);
    EXPECT_FALSE(t.parse(number, Coin()));

    // Every truncation of a good blob fails without reading past its end.
    const Bytes good = Builder().build();
    // Each length from 76 up to one byte short of the full blob is tried.
    for (size_t size = 76; size < good.size(); ++size) {
        EXPECT_FALSE(t.parse(Bytes(good.begin(), good.begin() + size), Coin())) << size;
    }
}
