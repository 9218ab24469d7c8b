/*
 * Converts between hex text and bytes or integers, turns a pool difficulty into a 256-bit boundary
 * and a boundary into expected hashes, and formats scaled quantities. Boundary arithmetic runs in
 * boost cpp_int so the 256-bit values stay exact; only the final hash count becomes a double.
 * getTargetFromDiff splits the reciprocal of the difficulty into a whole part and the decimal
 * digits of its printed fraction, each multiplied into the difficulty-one boundary. The hash and
 * memory formatters share getScaledSize and differ only in divisor and unit names.
 */
#include "vashmore/libdevcore/CommonData.h"

#include "vashmore/libdevcore/Exceptions.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace dev
{
using boost::multiprecision::cpp_int;

int fromHex(char c, WhenError throws)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (throws == WhenError::Throw)
        BOOST_THROW_EXCEPTION(BadHexCharacter() << errinfo_invalidSymbol(c));
    return -1;
}

bytes fromHex(const std::string& text, WhenError throws)
{
    // Only a lower-case "0x" counts as a prefix; since it is two characters, the odd-length test
    // below gives the same answer with or without it.
    size_t pos = (text.size() >= 2 && text[0] == '0' && text[1] == 'x') ? 2 : 0;
    bytes out;
    out.reserve((text.size() - pos + 1) / 2);
    if (text.size() % 2)
    {
        // Example "0xabc": pos 2, 'a' becomes byte 0x0a on its own, then "bc" gives 0xbc.
        int h = fromHex(text[pos++], WhenError::DontThrow);
        if (h == -1)
        {
            if (throws == WhenError::Throw)
                BOOST_THROW_EXCEPTION(BadHexCharacter());
            return {};
        }
        out.push_back(static_cast<uint8_t>(h));
    }
    for (; pos + 1 < text.size(); pos += 2)
    {
        int h = fromHex(text[pos], WhenError::DontThrow);
        int l = fromHex(text[pos + 1], WhenError::DontThrow);
        if (h == -1 || l == -1)
        {
            if (throws == WhenError::Throw)
                BOOST_THROW_EXCEPTION(BadHexCharacter());
            return {};
        }
        out.push_back(static_cast<uint8_t>(h * 16 + l));
    }
    return out;
}

std::string toHex(const uint8_t* data, size_t size, int firstWidth, HexPrefix prefix)
{
    std::string out = prefix == HexPrefix::Add ? "0x" : "";
    for (size_t i = 0; i < size; ++i)
    {
        char byteText[16];
        // firstWidth applies to byte 0 only: {0x0a, 0x0b} with firstWidth 1 gives "ab".
        std::snprintf(byteText, sizeof(byteText), "%0*x", i == 0 ? firstWidth : 2, data[i]);
        out += byteText;
    }
    return out;
}

std::string toHex(uint64_t value, HexPrefix prefix, int width)
{
    // Width only pads and never cuts digits: toHex(255, Add, 4) gives "0x00ff".
    return (prefix == HexPrefix::Add ? "0x" : "") + padLeft(toCompactHex(value), static_cast<size_t>(width), '0');
}

std::string toCompactHex(uint64_t value, HexPrefix prefix)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return (prefix == HexPrefix::Add ? "0x" : "") + std::string(buf);
}

namespace
{
const cpp_int& diffOneBoundary()
{
    // Boundary for difficulty 1; difficulty d maps to this value times 1/d.
    static const cpp_int d("0x00000000ffff0000000000000000000000000000000000000000000000000000");
    return d;
}

std::string hex64(const cpp_int& value, HexPrefix prefix)
{
    std::ostringstream s;
    s << std::hex << std::nouppercase << value;
    std::string digits = s.str();
    if (digits.size() < 64)
        digits.insert(0, 64 - digits.size(), '0');
    return (prefix == HexPrefix::Add ? "0x" : "") + digits;
}
}  // namespace

std::string getTargetFromDiff(double diff, HexPrefix prefix)
{
    if (!std::isfinite(diff) || diff < 0)
        throw std::invalid_argument("Invalid difficulty");
    // Difficulty 0 maps to the largest 256-bit value.
    if (diff == 0)
        return hex64((cpp_int(1) << 256) - 1, prefix);

    const cpp_int& d = diffOneBoundary();
    double t = 1.0 / diff;
    // Whole part of 1/diff; for diff 0.5, t is 2 and the result is twice the boundary, with no
    // fraction to add.
    cpp_int result = d * cpp_int(std::trunc(t));

    char text[64];
    std::snprintf(text, sizeof(text), "%.*g", 17, t);
    std::string tText(text);
    size_t dot = tText.find('.');
    if (dot != std::string::npos)
    {
        std::string fraction = tText.substr(dot + 1);
        size_t k = fraction.size();
        // Leading zeros are dropped from the digits, but k still counts them, so the power of ten
        // keeps the scale: diff 100 prints t as "0.01", giving f 1, k 2, boundary/100.
        std::string rest = fraction.substr(std::min(fraction.find_first_not_of('0'), fraction.size()));
        for (char c : rest)
            if (c < '0' || c > '9')
                throw std::runtime_error("Unexpected content found while parsing character string: " + tText);
        cpp_int f = rest.empty() ? cpp_int(0) : cpp_int(rest);
        // Diff 2: t 0.5 prints "0.5", so f 5, k 1, adding boundary*5/10, half the difficulty-one
        // boundary.
        result += d * f / boost::multiprecision::pow(cpp_int(10), static_cast<unsigned>(k));
    }
    return hex64(result, prefix);
}

double getHashesToTarget(const std::string& boundary)
{
    static const cpp_int h("0xffff000000000000000000000000000000000000000000000000000000000000");
    cpp_int b(boundary);
    if (b == 0)
        throw std::overflow_error("Division by zero");
    // Integer division before the double conversion; the difficulty-one boundary gives 2^32 =
    // 4294967296.
    return static_cast<double>(h / b);
}

std::string getScaledSize(double value, double divisor, int precision, const char* const units[], size_t unitCount,
    ScaleSuffix suffix)
{
    size_t i = 0;
    // Example 12345678 with divisor 1000: two divisions give 12.345678, printed "12.35 Mh".
    // Exactly 1000 is not above the divisor and stays "1000.00 h"; the last unit caps the loop.
    while (value > divisor && i + 1 < unitCount)
    {
        value /= divisor;
        ++i;
    }
    std::ostringstream s;
    // Classic locale keeps '.' as the decimal point whatever the global locale is.
    s.imbue(std::locale::classic());
    s << std::fixed << std::setprecision(precision) << value;
    if (suffix == ScaleSuffix::Add)
        s << " " << units[i];
    return s.str();
}

std::string getFormattedHashes(double value, ScaleSuffix suffix, int precision)
{
    static const char* const units[] = {"h", "Kh", "Mh", "Gh"};
    return getScaledSize(value, 1000.0, precision, units, 4, suffix);
}

std::string getFormattedMemory(double value, ScaleSuffix suffix, int precision)
{
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    return getScaledSize(value, 1024.0, precision, units, 4, suffix);
}

std::string padLeft(std::string text, size_t width, char fill)
{
    // Text already at or beyond width is returned unchanged.
    if (text.size() < width)
        text.insert(0, width - text.size(), fill);
    return text;
}

bool setenv(const char* name, const char* value, bool overwrite)
{
    // Returns false when the C library call fails.
    return ::setenv(name, value, overwrite ? 1 : 0) == 0;
}

}  // namespace dev
