/*
 * Tests the Algorithm value type against a separate copy of its table: ids and their numbers,
 * families, primary and alias names, case-insensitive parsing, JSON conversion, and the L3 size.
 * l3() reads bits 16 to 23 of the id as the base-2 logarithm of the size. family() keeps the high
 * bits of the id: 16 for the CryptoNight prefix and 8 for every other family. Parsing must match
 * whole names only, so the rejection test feeds near-misses with stray spaces, extra characters
 * and non-ASCII bytes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <rapidjson/document.h>

#include "corvex/runtime/Algorithm.h"

using corvex::Algorithm;

namespace {

struct Entry
{
    Algorithm::Id id;
    uint32_t value;
    Algorithm::Family family;
    // The first name is the one name() and toJSON() must return; the rest are aliases that only
    // parse.
    std::vector<const char *> names;   // primary name first
};

// The whole table, in order, written out independently of the code.
const std::vector<Entry> kTable = {
    {Algorithm::CN_0,           0x63150000, Algorithm::FAMILY_CN, {"cn/0", "cryptonight/0", "cryptonight", "cn"}},
    {Algorithm::CN_1,           0x63150100, Algorithm::FAMILY_CN, {"cn/1", "cryptonight/1", "cryptonight-monerov7", "cryptonight_v7"}},
    {Algorithm::CN_2,           0x63150200, Algorithm::FAMILY_CN, {"cn/2", "cryptonight/2", "cryptonight-monerov8", "cryptonight_v8"}},
    {Algorithm::CN_R,           0x63150272, Algorithm::FAMILY_CN, {"cn/r", "cryptonight/r", "cryptonight_r"}},
    {Algorithm::CN_FAST,        0x63150166, Algorithm::FAMILY_CN, {"cn/fast", "cryptonight/fast", "cryptonight/msr", "cn/msr"}},
    {Algorithm::CN_HALF,        0x63150268, Algorithm::FAMILY_CN, {"cn/half", "cryptonight/half"}},
    {Algorithm::CN_XAO,         0x63150078, Algorithm::FAMILY_CN, {"cn/xao", "cryptonight/xao", "cryptonight_alloy"}},
    {Algorithm::CN_RTO,         0x63150172, Algorithm::FAMILY_CN, {"cn/rto", "cryptonight/rto"}},
    {Algorithm::CN_RWZ,         0x63150277, Algorithm::FAMILY_CN, {"cn/rwz", "cryptonight/rwz"}},
    {Algorithm::CN_ZLS,         0x6315027a, Algorithm::FAMILY_CN, {"cn/zls", "cryptonight/zls"}},
    {Algorithm::CN_DOUBLE,      0x63150264, Algorithm::FAMILY_CN, {"cn/double", "cryptonight/double"}},
    {Algorithm::CN_CCX,         0x63150063, Algorithm::FAMILY_CN, {"cn/ccx", "cryptonight/ccx", "cryptonight/conceal", "cn/conceal"}},
    {Algorithm::CN_LITE_0,      0x63140000, Algorithm::FAMILY_CN_LITE, {"cn-lite/0", "cryptonight-lite/0", "cryptonight-lite",
                                 "cryptonight-light", "cn-lite", "cn-light", "cryptonight_lite"}},
    {Algorithm::CN_LITE_1,      0x63140100, Algorithm::FAMILY_CN_LITE, {"cn-lite/1", "cryptonight-lite/1", "cryptonight-aeonv7",
                                 "cryptonight_lite_v7"}},
    {Algorithm::CN_HEAVY_0,     0x63160000, Algorithm::FAMILY_CN_HEAVY, {"cn-heavy/0", "cryptonight-heavy/0", "cryptonight-heavy",
                                 "cn-heavy", "cryptonight_heavy"}},
    {Algorithm::CN_HEAVY_TUBE,  0x63160172, Algorithm::FAMILY_CN_HEAVY, {"cn-heavy/tube", "cryptonight-heavy/tube", "cryptonight-bittube2"}},
    {Algorithm::CN_HEAVY_XHV,   0x63160068, Algorithm::FAMILY_CN_HEAVY, {"cn-heavy/xhv", "cryptonight-heavy/xhv", "cryptonight_haven"}},
    {Algorithm::CN_PICO_0,      0x63120200, Algorithm::FAMILY_CN_PICO, {"cn-pico", "cryptonight-pico", "cn-pico/0",
                                 "cryptonight-pico/trtl", "cn-pico/trtl", "cryptonight-turtle", "cn-trtl", "cryptonight-ultralite",
                                 "cn-ultralite", "cryptonight_turtle", "cn_turtle"}},
    {Algorithm::CN_PICO_TLO,    0x63120274, Algorithm::FAMILY_CN_PICO, {"cn-pico/tlo", "cryptonight-pico/tlo", "cryptonight/ultra",
                                 "cn/ultra", "cryptonight-talleo", "cn-talleo", "cryptonight_talleo", "cn_talleo"}},
    {Algorithm::CN_UPX2,        0x63110200, Algorithm::FAMILY_CN_FEMTO, {"cn/upx2", "cryptonight/upx2", "cn-extremelite/upx2",
                                 "cryptonight-upx/2"}},
    {Algorithm::RX_0,           0x72151200, Algorithm::FAMILY_RANDOM_X, {"rx/0", "randomx/0", "randomx/test", "rx/test", "randomx", "rx"}},
    {Algorithm::RX_WOW,         0x72141177, Algorithm::FAMILY_RANDOM_X, {"rx/wow", "randomx/wow", "randomwow"}},
    {Algorithm::RX_ARQMA,       0x72121061, Algorithm::FAMILY_RANDOM_X, {"rx/arq", "randomx/arq", "randomarq"}},
    {Algorithm::RX_GRAFT,       0x72151267, Algorithm::FAMILY_RANDOM_X, {"rx/graft", "randomx/graft", "randomgraft"}},
    {Algorithm::RX_SFX,         0x72151273, Algorithm::FAMILY_RANDOM_X, {"rx/sfx", "randomx/sfx", "randomsfx"}},
    {Algorithm::RX_KEVA,        0x7214116b, Algorithm::FAMILY_RANDOM_X, {"rx/keva", "randomx/keva", "randomkeva"}},
    {Algorithm::AR2_CHUKWA,     0x61130000, Algorithm::FAMILY_ARGON2, {"argon2/chukwa", "chukwa"}},
    {Algorithm::AR2_CHUKWA_V2,  0x61140000, Algorithm::FAMILY_ARGON2, {"argon2/chukwav2", "chukwav2"}},
    {Algorithm::AR2_WRKZ,       0x61120000, Algorithm::FAMILY_ARGON2, {"argon2/ninja", "argon2/wrkz"}},
    {Algorithm::KAWPOW_RVN,     0x6b0f0000, Algorithm::FAMILY_KAWPOW, {"kawpow", "kawpow/rvn"}},
    {Algorithm::GHOSTRIDER_RTM, 0x6c150000, Algorithm::FAMILY_GHOSTRIDER, {"ghostrider", "ghostrider/rtm", "gr"}},
};

std::string upper(const char *s)
{
    std::string out(s);
    for (auto &c : out) {
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

TEST(Algorithm, TableRoundTripsIdsAndNames)
{
    // all() must list the entries in the same order as this table, since the loop compares by
    // index.
    ASSERT_EQ(Algorithm::count(), kTable.size());
    const auto all = Algorithm::all();
    ASSERT_EQ(all.size(), kTable.size());

    std::set<std::string> texts;
    for (size_t i = 0; i < kTable.size(); ++i) {
        const auto &e = kTable[i];
        SCOPED_TRACE(e.names.front());
        EXPECT_EQ(uint32_t(e.id), e.value);
        EXPECT_EQ(all[i].id(), e.id);

        const Algorithm a(e.id);
        EXPECT_TRUE(a.isValid());
        EXPECT_STREQ(a.name(), e.names.front());
        EXPECT_EQ(a.family(), e.family);
        // For rx/wow, 0x72141177 has 0x14 = 20 in bits 16 to 23, so l3() is 2^20 = 1048576.
        EXPECT_EQ(a.l3(), size_t(1) << ((e.value >> 16) & 0xff));
        EXPECT_STREQ(a.toJSON().GetString(), e.names.front());
        EXPECT_EQ(a.toJSON().GetString(), a.name());   // refers to the constant, no copy

        for (const char *name : e.names) {
            EXPECT_EQ(Algorithm::parse(name), e.id) << name;
            // Upper-case spellings must parse to the same id.
            EXPECT_EQ(Algorithm::parse(upper(name).c_str()), e.id) << name;
            EXPECT_EQ(Algorithm(name).id(), e.id) << name;
            // Case-folded names must be unique across the whole table, or parsing one of them
            // could not be unambiguous.
            EXPECT_TRUE(texts.insert(upper(name)).second) << "duplicate " << name;
        }
    }
    // 113 is the total number of names, aliases included, across all entries.
    EXPECT_EQ(texts.size(), 113u);
}

TEST(Algorithm, ParseRejectsEverythingElse)
{
    // Covers null, empty, a bare prefix, leading and trailing spaces, a digit too many, an unknown
    // version, trailing non-ASCII bytes and a trailing newline.
    const char *bad[] = {nullptr, "", "rx/", " rx/0", "rx/0 ", "rx/00", "r", "argon2", "cn/", "cryptonight/3",
                         "kawpow/", "ghost", "gr ", "rx\xc3\xa9", "RX/0\n"};
    for (const char *text : bad) {
        EXPECT_EQ(Algorithm::parse(text), Algorithm::INVALID) << (text ? text : "(null)");
    }
    EXPECT_EQ(Algorithm::parse("RX/0"), Algorithm::RX_0);
    // Case folding also applies to aliases with mixed case.
    EXPECT_EQ(Algorithm::parse("RandomX"), Algorithm::RX_0);
    EXPECT_EQ(Algorithm::parse("chukwa"), Algorithm::AR2_CHUKWA);
    EXPECT_EQ(Algorithm::parse("chukwav2"), Algorithm::AR2_CHUKWA_V2);
}

TEST(Algorithm, UnknownIdsAndInvalid)
{
    // This number has the CryptoNight prefix but matches no entry, so it becomes INVALID, its name
    // is "invalid" and its JSON is null.
    const Algorithm unknown(static_cast<Algorithm::Id>(0x63150001));
    EXPECT_FALSE(unknown.isValid());
    EXPECT_EQ(unknown.id(), Algorithm::INVALID);
    EXPECT_STREQ(unknown.name(), "invalid");
    EXPECT_TRUE(unknown.toJSON().IsNull());

    // A default-constructed value has L3 0 and an unknown family.
    const Algorithm none;
    EXPECT_EQ(none.l3(), 0u);
    EXPECT_EQ(none.family(), Algorithm::FAMILY_UNKNOWN);

    rapidjson::Document doc;
    // Only a JSON string can parse; a number, null and an unknown string all give INVALID.
    doc.Parse(R"(["rx/wow", 5, null, "bogus"])");
    EXPECT_EQ(Algorithm(doc[0]).id(), Algorithm::RX_WOW);
    EXPECT_EQ(Algorithm(doc[1]).id(), Algorithm::INVALID);
    EXPECT_EQ(Algorithm(doc[2]).id(), Algorithm::INVALID);
    EXPECT_EQ(Algorithm(doc[3]).id(), Algorithm::INVALID);
    EXPECT_TRUE(Algorithm(doc[3]).toJSON(doc).IsNull());
}

// CryptoNight families keep 16 bits, every other family 8.
TEST(Algorithm, FamilyRuleAndMemorySizes)
{
    EXPECT_EQ(Algorithm::family(0x63150272), Algorithm::FAMILY_CN);
    // An unlisted id with the 0x63 prefix still keeps its top 16 bits as its family.
    EXPECT_EQ(Algorithm::family(0x631d0042), static_cast<Algorithm::Family>(0x631d0000));
    EXPECT_EQ(Algorithm::family(0x72141177), Algorithm::FAMILY_RANDOM_X);
    EXPECT_EQ(Algorithm::family(0x6c150000), Algorithm::FAMILY_GHOSTRIDER);
    // A zero top byte matches no family, whatever the lower bits hold.
    EXPECT_EQ(Algorithm::family(0x00150000), Algorithm::FAMILY_UNKNOWN);
    EXPECT_EQ(Algorithm(Algorithm::CN_UPX2).family(), Algorithm::FAMILY_CN_FEMTO);

    EXPECT_EQ(Algorithm(Algorithm::RX_WOW).l3(), 1024u * 1024);
    // 0x16 = 22 gives 4 MiB; 0x13 = 19 gives 512 KiB, 0x12 gives 256 KiB and 0x11 gives 128 KiB.
    EXPECT_EQ(Algorithm(Algorithm::CN_HEAVY_0).l3(), 4u * 1024 * 1024);
    EXPECT_EQ(Algorithm(Algorithm::AR2_CHUKWA).l3(), 512u * 1024);
    EXPECT_EQ(Algorithm(Algorithm::CN_PICO_0).l3(), 256u * 1024);
    EXPECT_EQ(Algorithm(Algorithm::CN_UPX2).l3(), 128u * 1024);
}

TEST(Algorithm, FamilyTextsAndFilteredList)
{
    // Each family text parses like a name: four give their family's first member, while the argon2
    // family text matches no entry.
    EXPECT_EQ(Algorithm::parse(Algorithm::kCN), Algorithm::CN_0);
    EXPECT_EQ(Algorithm::parse(Algorithm::kCN_PICO), Algorithm::CN_PICO_0);
    EXPECT_EQ(Algorithm::parse(Algorithm::kRX), Algorithm::RX_0);
    EXPECT_EQ(Algorithm::parse(Algorithm::kARGON2), Algorithm::INVALID);
    EXPECT_EQ(Algorithm::parse(Algorithm::kGHOSTRIDER), Algorithm::GHOSTRIDER_RTM);

    // The filtered list keeps table order, so rx/0 through rx/keva appear as listed in the table.
    const auto rx = Algorithm::all([](const Algorithm &a) { return a.family() == Algorithm::FAMILY_RANDOM_X; });
    const std::vector<Algorithm> expected = {Algorithm::RX_0, Algorithm::RX_WOW, Algorithm::RX_ARQMA,
                                             Algorithm::RX_GRAFT, Algorithm::RX_SFX, Algorithm::RX_KEVA};
    EXPECT_EQ(rx, expected);

    const Algorithm a = Algorithm::RX_0;
    EXPECT_TRUE(a == Algorithm::RX_0);
    // == compares ids, so an alias such as "rx" equals the rx/0 value.
    EXPECT_TRUE(a == Algorithm("rx"));
    EXPECT_FALSE(a == Algorithm::RX_WOW);
}
