/*
 * Checks the coin table through the Coin value type: each known id's algorithm, code, name,
 * target, units and coloured tag; case-insensitive parsing by code or name; and building a coin
 * from a JSON value. A default-constructed coin, or one with an id outside the table, reports
 * invalid and returns null or zero from every accessor.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "corvex/runtime/Coin.h"

using corvex::Algorithm;
using corvex::Coin;

TEST(Coin, TableRows)
{
    // One row per coin. A target and units of zero are the expected values for KEVA and RAVEN, not
    // missing data.
    struct Row { Coin::Id id; Algorithm::Id algo; const char *code, *name; uint64_t target, units; const char *word; };
    const Row rows[] = {
        {Coin::MONERO,  Algorithm::RX_0,       "XMR",  "Monero",    120, 1000000000000ULL, " monero  "},
        {Coin::SUMO,    Algorithm::CN_R,       "SUMO", "Sumokoin",  240, 1000000000ULL,    " sumo    "},
        {Coin::ARQMA,   Algorithm::RX_ARQMA,   "ARQ",  "ArQmA",     120, 1000000000ULL,    " arqma   "},
        {Coin::GRAFT,   Algorithm::RX_GRAFT,   "GRFT", "Graft",     120, 10000000000ULL,   " graft   "},
        {Coin::KEVA,    Algorithm::RX_KEVA,    "KVA",  "Kevacoin",  0,   0,                " keva    "},
        {Coin::RAVEN,   Algorithm::KAWPOW_RVN, "RVN",  "Ravencoin", 0,   0,                " raven   "},
        {Coin::WOWNERO, Algorithm::RX_WOW,     "WOW",  "Wownero",   300, 100000000000ULL,  " wownero "},
        {Coin::ZEPHYR,  Algorithm::RX_0,       "ZEPH", "Zephyr",    120, 1000000000000ULL, " zephyr  "},
    };
    for (const auto &r : rows) {
        const Coin c(r.id);
        SCOPED_TRACE(r.code);
        EXPECT_TRUE(c.isValid());
        EXPECT_EQ(c.algorithm(), r.algo);
        EXPECT_STREQ(c.code(), r.code);
        EXPECT_STREQ(c.name(), r.name);
        EXPECT_EQ(c.target(), r.target);
        EXPECT_EQ(c.units(), r.units);
        // The tag must contain the padded word wrapped in escape sequences; the full MONERO tag is
        // checked exactly after the loop.
        EXPECT_NE(std::string(c.tag()).find(std::string("\x1b[1;37m") + r.word + "\x1b[0m"), std::string::npos);
        EXPECT_EQ(Coin::parse(r.code), r.id);
        EXPECT_EQ(Coin::parse(r.name), r.id);
        EXPECT_STREQ(c.toJSON().GetString(), r.code);
        // EXPECT_EQ on two const char pointers compares addresses, so this passes only when toJSON
        // hands out the same pointer that code() returns.
        EXPECT_EQ(c.toJSON().GetString(), c.code());   // refers to the constant
    }
    EXPECT_STREQ(Coin(Coin::MONERO).tag(), "\x1b[43;1m\x1b[1;37m monero  \x1b[0m");

    const Coin invalid;
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.code(), nullptr);
    EXPECT_EQ(invalid.name(), nullptr);
    EXPECT_EQ(invalid.tag(), nullptr);
    EXPECT_EQ(invalid.algorithm(), Algorithm::INVALID);
    EXPECT_EQ(invalid.target(), 0u);
    EXPECT_EQ(invalid.units(), 0u);
    EXPECT_TRUE(invalid.toJSON().IsNull());
    // An id of 9 has no table row, so the coin is invalid.
    EXPECT_FALSE(Coin(static_cast<Coin::Id>(9)).isValid());
}

TEST(Coin, Parse)
{
    // Matching ignores case but needs the whole text: a trailing space, a prefix, an extra letter
    // or a suffix all give INVALID, as do null and empty text.
    struct Case { const char *text; Coin::Id id; };
    const Case cases[] = {
        {"xmr", Coin::MONERO}, {"monero", Coin::MONERO}, {"MONERO", Coin::MONERO}, {"Zeph", Coin::ZEPHYR},
        {"arqma", Coin::ARQMA}, {"rvn", Coin::RAVEN}, {nullptr, Coin::INVALID}, {"", Coin::INVALID},
        {"xm", Coin::INVALID}, {"XMR ", Coin::INVALID}, {"xmrr", Coin::INVALID}, {"monero2", Coin::INVALID},
        {"bitcoin", Coin::INVALID},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Coin::parse(c.text), c.id) << (c.text ? c.text : "(null)");
    }
}

TEST(Coin, FromJson)
{
    rapidjson::Document doc;
    // Only a "coin" string or a bare string names a coin. An object with only "algo", a numeric
    // "coin", an empty object, a number and null all give INVALID.
    doc.Parse(R"([{"coin":"RVN"}, {"algo":"rx/0"}, {"coin":5}, {}, "wow", 3, null])");
    const Coin raven(doc[0]);
    EXPECT_EQ(raven.id(), Coin::RAVEN);
    EXPECT_EQ(raven.algorithm(), Algorithm::KAWPOW_RVN);
    EXPECT_EQ(Coin(doc[1]).id(), Coin::INVALID);
    EXPECT_EQ(Coin(doc[2]).id(), Coin::INVALID);
    EXPECT_EQ(Coin(doc[3]).id(), Coin::INVALID);
    EXPECT_EQ(Coin(doc[4]).id(), Coin::WOWNERO);
    EXPECT_EQ(Coin(doc[5]).id(), Coin::INVALID);
    EXPECT_EQ(Coin(doc[6]).id(), Coin::INVALID);
}
