/*
 * Checks the shared numeric and text helpers: a difficulty's boundary and expected hash count, hex
 * parsing and printing, scaled hash-rate and memory text, padding, fixed-hash order and text,
 * exception messages and the environment setter. Most tests loop over a table of inputs and
 * expected outputs and name the failing input. Only kDiffOne is shared between tests.
 */
#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/Exceptions.h"
#include "vashmore/libdevcore/FixedHash.h"

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace dev;

namespace
{
// The boundary for difficulty 1; the boundary, hash-count and FixedHash tests all check against
// this same text.
const std::string kDiffOne = "0x00000000ffff0000000000000000000000000000000000000000000000000000";

TEST(TargetFromDiff, KnownBoundaries)
{
    struct Case
    {
        double diff;
        std::string boundary;
    };
    // Difficulty 0 gives the all-ones boundary rather than failing, and difficulty 0.5 gives
    // exactly kDiffOne doubled.
    const Case cases[] = {
        {1, kDiffOne},
        {2, "0x000000007fff8000000000000000000000000000000000000000000000000000"},
        {3, "0x000000005554fffffffffe5195214cb84a302b38976f0bb3c20c7e3dd124190a"},
        {10000, "0x0000000000068db22d0e5604189374bc6a7ef9db22d0e5604189374bc6a7ef9d"},
        {0, "0x" + std::string(64, 'f')},
        // Below difficulty 1 the integer part multiplies the difficulty-1 boundary.
        {0.5, "0x00000001fffe0000000000000000000000000000000000000000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getTargetFromDiff(c.diff, HexPrefix::Add), c.boundary) << "difficulty " << c.diff;
    // DontAdd gives the same digits without the two-character prefix, hence substr(2) of the
    // prefixed case.
    EXPECT_EQ(getTargetFromDiff(2, HexPrefix::DontAdd), cases[1].boundary.substr(2));
}

TEST(TargetFromDiff, FailsWhereTheReciprocalPrintsWithAnExponent)
{
    // 10000 passed above but 10001 throws, so the upper limit lies between them; any exception
    // type is accepted here, unlike the invalid inputs below.
    for (double diff : {10001.0, 1e6, 123456.789})
        EXPECT_ANY_THROW(getTargetFromDiff(diff, HexPrefix::Add)) << diff;
    for (double diff : {-1.0, std::nan(""), double(INFINITY)})
        EXPECT_THROW(getTargetFromDiff(diff, HexPrefix::Add), std::invalid_argument) << diff;
}

TEST(HashesToTarget, DifficultyOneAndZero)
{
    // Difficulty 1 expects 2^32 hashes and difficulty 2 twice that, so the count scales with the
    // difficulty behind the boundary.
    EXPECT_DOUBLE_EQ(getHashesToTarget(kDiffOne), 4294967296.0);
    EXPECT_DOUBLE_EQ(getHashesToTarget(getTargetFromDiff(2, HexPrefix::Add)), 2.0 * 4294967296.0);
    EXPECT_ANY_THROW(getHashesToTarget("0x" + std::string(64, '0')));
}

TEST(Hex, TextToBytes)
{
    struct Case
    {
        std::string text;
        bytes expected;
    };
    // Odd-length text gets a leading zero nibble, so abc becomes 0x0a 0xbc; only a lowercase 0x is
    // stripped, and any bad character gives an empty result under DontThrow.
    const Case cases[] = {
        {"0xabc", {0x0a, 0xbc}},
        {"abc", {0x0a, 0xbc}},
        {"ABcd", {0xab, 0xcd}},
        {"0x", {}},
        {"", {}},
        {"0Xab", {}},  // capital X is not a digit
        {"12zz", {}},
        {"z1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromHex(c.text, WhenError::DontThrow), c.expected) << c.text;
    EXPECT_THROW(fromHex("0Xab", WhenError::Throw), BadHexCharacter);
    EXPECT_THROW(fromHex("abz", WhenError::Throw), BadHexCharacter);
}

TEST(Hex, SingleDigitCarriesTheBadCharacter)
{
    EXPECT_EQ(fromHex('F', WhenError::DontThrow), 15);
    EXPECT_EQ(fromHex('g', WhenError::DontThrow), -1);
    try
    {
        fromHex('g', WhenError::Throw);
        FAIL();
    }
    catch (const BadHexCharacter& e)
    {
        EXPECT_STREQ(e.what(), "BadHexCharacter");
        // The offending character travels as boost error info, while what() gives only the type
        // name.
        const char* c = boost::get_error_info<errinfo_invalidSymbol>(e);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(*c, 'g');
    }
}

TEST(Hex, BytesToText)
{
    EXPECT_EQ(toHex(bytes{0x00, 0xff}, 2, HexPrefix::Add), "0x00ff");
    EXPECT_EQ(toHex(bytes{0x0a, 0xbc}), "0abc");
    EXPECT_EQ(toHex(bytes{}, 2, HexPrefix::Add), "0x");
}

TEST(Hex, NumbersToText)
{
    // Width sets a minimum digit count after the prefix, so 255 at width 8 is 0x000000ff; zero at
    // width 0 still writes one digit.
    const struct
    {
        uint64_t value;
        HexPrefix prefix;
        int width;
        const char* text;
    } cases[] = {
        {255, HexPrefix::Add, 8, "0x000000ff"},
        {255, HexPrefix::DontAdd, 8, "000000ff"},
        {4294967295u, HexPrefix::DontAdd, 4, "ffffffff"},  // a wider number is written whole
        {30521600, HexPrefix::Add, 8, "0x01d1b900"},
        {0xabc, HexPrefix::Add, 16, "0x0000000000000abc"},
        {0xffffffffffffffffull, HexPrefix::DontAdd, 16, "ffffffffffffffff"},
        {0, HexPrefix::DontAdd, 0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(c.value, c.prefix, c.width), c.text) << c.value;
    EXPECT_EQ(toCompactHex(3333), "d05");
    EXPECT_EQ(toCompactHex(0, HexPrefix::Add), "0x0");
}

TEST(ScaledNumbers, HashesAndMemory)
{
    struct Case
    {
        std::string got;
        std::string expected;
    };
    // Hash rates move to the next unit only above 1000, so 1000 stays in h; Gh is the largest
    // unit, so 999999999999999 / 10^9 rounds to 1000000.00 Gh. Memory steps by 1024: 8589934592 is
    // 8 * 1024^3.
    const Case cases[] = {
        {getFormattedHashes(12345678), "12.35 Mh"},
        {getFormattedHashes(1000), "1000.00 h"},
        {getFormattedHashes(0), "0.00 h"},
        {getFormattedHashes(999999999999999.0), "1000000.00 Gh"},
        {getFormattedMemory(8589934592.0), "8.00 GB"},
        {getFormattedMemory(8589934592.0, ScaleSuffix::DontAdd), "8.00"},
        {getFormattedMemory(1536, ScaleSuffix::Add, 1), "1.5 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(PadLeft, FillsOnlyShortTexts)
{
    EXPECT_EQ(padLeft("7", 3, '0'), "007");
    EXPECT_EQ(padLeft("1234", 3, '0'), "1234");
}

TEST(FixedHashTest, OrderConstructionAndText)
{
    // Bytes compare from index 0, so a (0x01, then 0xff) sorts below b (0x02, then zeros).
    h256 a, b;
    a[0] = 0x01;
    b[0] = 0x02;
    for (unsigned i = 1; i < 32; ++i)
        a[i] = 0xff;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(a != b);
    // Any length other than 32 gives the zero hash, not a partial copy.
    EXPECT_EQ(h256(bytes(31, 1)), h256());  // wrong length gives zero
    h256 c(kDiffOne);
    EXPECT_EQ(c.hex(HexPrefix::Add), kDiffOne);
    EXPECT_EQ(c.abridged(), "00000000\xe2\x80\xa6");

    h256 r;
    r.randomize(s_fixedHashEngine);
    EXPECT_NE(r, h256());
}

TEST(ExceptionTest, MessageOrStandardText)
{
    EXPECT_STREQ(Exception("boom").what(), "boom");
    EXPECT_STREQ(Exception().what(), std::exception().what());
}

TEST(SetEnv, KeepsExistingUnlessOverwrite)
{
    // Overwrite first makes the variable exist whatever the environment held; the later
    // non-overwriting call still reports success but leaves 1.
    ASSERT_TRUE(dev::setenv("VASH_TEST_ENV", "1", true));
    EXPECT_TRUE(dev::setenv("VASH_TEST_ENV", "2", false));
    EXPECT_STREQ(std::getenv("VASH_TEST_ENV"), "1");
    EXPECT_TRUE(dev::setenv("VASH_TEST_ENV", "3", true));
    EXPECT_STREQ(std::getenv("VASH_TEST_ENV"), "3");
}
}  // namespace
