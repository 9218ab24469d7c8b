/*
 * Decodes two published addresses, a public one and a subaddress, and checks each decoded field,
 * the network, and the coin that the prefix table gives for the tag. It then checks that decoding
 * refuses single-character changes and malformed text, and that it sets or keeps the record's tag
 * in a set way on each kind of failure. It also checks the prefix table's mapping from tag to
 * coin, network, address type and ports. JSON output is compared as compact text produced by the
 * local json helper. A refused input always shows as decode returning false.
 */
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/chain/WalletAddressInfo.h"
#include "corvex/chain/WalletPrefixTable.h"
#include "corvex/test_hex.h"

using namespace corvex;

namespace {

// Two real mainnet addresses (a public address and a subaddress) as published in public
// documents; their checksums verify, so they are known answers from outside this code.
const std::string kPublic =
    "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";
const std::string kSubaddress =
    "888tNkZrPN6JsEgekjMnABU4TBzc2Dt29EPAvkRxbANsAnjyPbb3iQ1YBRk1UXcdRsiKc9dhwMVgN5S9cQUiyoogDavup3H";

// These are the 58 characters of the base58 alphabet, so every replacement character tried is one
// the decoder accepts as a character. sizeof counts the terminating NUL, which is why the loop
// below stops at sizeof - 1.
const char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";


// Serializes with a plain rapidjson Writer, which emits no whitespace, so expected strings must be
// written without spaces between keys and values.
std::string json(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

} // namespace


TEST(WalletAddressTest, PublishedAddressesDecode)
{
    const struct
    {
        // A reference bound to the namespace-scope strings, so each case names the constant
        // without copying it.
        const std::string &text;
        uint64_t tag;
        const char *spend;
        const char *view;
        const char *type;
    } cases[] = {
        { kPublic, 18, "42f18fc61586554095b0799b5c4b6f00cdeb26a93b20540d366932c6001617b7",
          "5db35109fbba7d5f275fef4b9c49e0cc1c84b219ec6ff652fda54f89f7f63c88", "public" },
        { kSubaddress, 42, "95f965b0c4ff276ad08d06ab69a8c8a1c73a7e7ab89b7e5001df3733cd1c383a",
          "85be1dfe95652aba69625405fe5d6af70a77439402765b1a81b8dc7447c07b6f", "subaddress" },
    };

    for (const auto &c : cases) {
        WalletAddressInfo info;
        ASSERT_TRUE(info.decode(c.text.data(), c.text.size())) << c.text;
        EXPECT_TRUE(info.isValid());
        EXPECT_EQ(info.tag(), c.tag);
        EXPECT_EQ(test::toHex(info.publicSpendKey(), 32), c.spend);
        EXPECT_EQ(test::toHex(info.publicViewKey(), 32), c.view);
        EXPECT_STREQ(info.typeName(), c.type);
        EXPECT_STREQ(info.netName(), "mainnet");
        // The tag alone selects the table entry, so this ties the decoded address to its coin
        // without looking at the rest of the text.
        EXPECT_EQ(WalletPrefixTable::lookup(info.tag()).coin, Coin::MONERO);
    }

    WalletAddressInfo info;
    ASSERT_TRUE(info.decode(kPublic.data(), kPublic.size()));
    rapidjson::Document doc;
    // The object form has a fixed key order: coin, address, type, net, both ports, tag, view key,
    // spend key, checksum. The checksum is read back from the record, so the expected text does
    // not hard-code it.
    EXPECT_EQ(json(info.toJSONObject(doc)),
              "{\"coin\":\"XMR\",\"address\":\"" + kPublic + "\",\"type\":\"public\",\"net\":\"mainnet\",\"rpc_port\":18081,"
              "\"zmq_port\":18082,\"tag\":18,\"view_key\":\"5db35109fbba7d5f275fef4b9c49e0cc1c84b219ec6ff652fda54f89f7f63c88\","
              "\"spend_key\":\"42f18fc61586554095b0799b5c4b6f00cdeb26a93b20540d366932c6001617b7\",\"checksum\":\"" +
                  test::toHex(info.checksum(), 4) + "\"}");
    // The plain form is just the address text as a JSON string.
    EXPECT_EQ(json(info.toJSON(doc)), "\"" + kPublic + "\"");

    // A record that never decoded yields null from both JSON forms, not an empty object or string.
    WalletAddressInfo never;
    EXPECT_EQ(json(never.toJSONObject(doc)), "null");
    EXPECT_EQ(json(never.toJSON(doc)), "null");
}


TEST(WalletAddressTest, EverySingleCharacterChangeIsRefused)
{
    for (size_t i = 0; i < kPublic.size(); ++i) {
        // Stepping k by 7 tries indexes 0, 7, …, 56, which is nine characters per position. Over
        // the 95 positions this is at most 855 decodes, fewer where a candidate equals the
        // original.
        for (size_t k = 0; k < sizeof(kAlphabet) - 1; k += 7) {
            const char c = kAlphabet[k];
            // Putting back the same character would give the unchanged, valid address, which must
            // not be counted as a change.
            if (c == kPublic[i]) {
                continue;
            }
            std::string changed = kPublic;
            changed[i]          = c;

            WalletAddressInfo info;
            EXPECT_FALSE(info.decode(changed.data(), changed.size())) << i << " " << c;
            EXPECT_FALSE(info.isValid());
        }
    }

    // After a checksum failure the tag is 0; after an early failure the record keeps its address.
    WalletAddressInfo info;
    ASSERT_TRUE(info.decode(kPublic.data(), kPublic.size()));
    std::string badSum = kPublic;
    // Only the last character changes, and it is swapped between A and B so it always differs. The
    // length stays 95, so the text passes the shape checks and fails later, where the tag is
    // reset.
    badSum[94]         = badSum[94] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(info.decode(badSum.data(), badSum.size()));
    EXPECT_EQ(info.tag(), 0u);

    ASSERT_TRUE(info.decode(kPublic.data(), kPublic.size()));
    // At 94 characters the text is refused before decoding. The tag of 18 left by the successful
    // decode above therefore survives.
    const std::string tooShort = kPublic.substr(0, 94);
    EXPECT_FALSE(info.decode(tooShort.data(), tooShort.size()));
    EXPECT_EQ(info.tag(), 18u);
}


TEST(WalletAddressTest, TextShapesRefusedBeforeDecoding)
{
    const std::string cases[] = {
        kPublic.substr(0, 94),                // too short
        kPublic + std::string(162, '1'),      // 257 characters
        kPublic + "11111",                    // 100 characters: a last block of 1
        kPublic + "11111111",                 // 103: a last block of 4
        "0" + kPublic.substr(1),              // not in the alphabet
        "O" + kPublic.substr(1),
        "I" + kPublic.substr(1),
        "l" + kPublic.substr(1),
        "\xc3" + kPublic.substr(1),
        "zzzzzzzzzzz" + kPublic.substr(11),   // a block beyond 64 bits
    };

    for (const auto &text : cases) {
        WalletAddressInfo info;
        // The size is streamed on failure because it tells most of these cases apart.
        EXPECT_FALSE(info.decode(text.data(), text.size())) << text.size();
    }

    // The JSON overload refuses a number; it decodes only from text.
    rapidjson::Value number(18);
    WalletAddressInfo info;
    EXPECT_FALSE(info.decode(number));
}


TEST(WalletAddressTest, PrefixTable)
{
    const struct
    {
        uint64_t tag;
        Coin::Id coin;
        int net;
        int type;
        uint16_t rpc;
        uint16_t zmq;
    } cases[] = {
        { 18, Coin::MONERO, 0, 0, 18081, 18082 },   { 63, Coin::MONERO, 1, 2, 28081, 28082 },
        { 25, Coin::MONERO, 2, 1, 38081, 38082 },   { 2700186, Coin::SUMO, 0, 1, 19734, 19735 },
        { 1914138, Coin::SUMO, 1, 2, 29734, 29735 }, { 1141703, Coin::ARQMA, 0, 1, 19994, 19995 },
        { 21450, Coin::ARQMA, 1, 0, 29994, 29995 }, { 1934538, Coin::ARQMA, 2, 2, 39994, 39995 },
        { 4146, Coin::WOWNERO, 0, 0, 34568, 34569 }, { 102, Coin::GRAFT, 0, 2, 18981, 18982 },
        { 85, Coin::GRAFT, 1, 1, 28881, 28882 },    { 17, Coin::INVALID, 0, 0, 0, 0 },
    };

    // Tag 17 has no real entry, but lookup still returns a reference to an entry, with coin
    // INVALID and both ports 0, so callers test the coin rather than a null result.
    for (const auto &c : cases) {
        const WalletPrefixEntry &e = WalletPrefixTable::lookup(c.tag);
        EXPECT_EQ(e.coin, c.coin) << c.tag;
        EXPECT_EQ(e.net, c.net) << c.tag;
        EXPECT_EQ(e.type, c.type) << c.tag;
        EXPECT_EQ(e.rpcPort, c.rpc) << c.tag;
        EXPECT_EQ(e.zmqPort, c.zmq) << c.tag;
    }
}
