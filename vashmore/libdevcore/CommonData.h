#pragma once
// Hex text and bytes, pool difficulty and 256-bit boundaries, scaled numbers
// ("12.35 Mh", "8.00 GB"), left padding and the environment setter.

#include <cstdint>
#include <string>
#include <vector>

namespace dev
{
using bytes = std::vector<uint8_t>;

enum class HexPrefix { DontAdd = 0, Add = 1 };
enum class WhenError { DontThrow = 0, Throw = 1 };
enum class ScaleSuffix { DontAdd = 0, Add = 1 };

// Value of one hex digit (either case); bad digit: BadHexCharacter carrying it,
// or -1 with DontThrow.
int fromHex(char c, WhenError throws);

// Bytes of a hex text; a leading "0x" is skipped and an odd digit count makes
// the first digit a byte of its own. Bad digit: BadHexCharacter, or an empty
// vector with DontThrow.
bytes fromHex(const std::string& text, WhenError throws = WhenError::DontThrow);

// Lower-case hex: the first byte padded to firstWidth digits, the rest to 2.
std::string toHex(const uint8_t* data, size_t size, int firstWidth = 2, HexPrefix prefix = HexPrefix::DontAdd);
inline std::string toHex(const bytes& data, int firstWidth = 2, HexPrefix prefix = HexPrefix::DontAdd)
{
    return toHex(data.data(), data.size(), firstWidth, prefix);
}
// A number in lower-case hex, zero-filled to at least width digits.
std::string toHex(uint64_t value, HexPrefix prefix, int width);
// A number in lower-case hex without leading zeros ("0" for zero).
std::string toCompactHex(uint64_t value, HexPrefix prefix = HexPrefix::DontAdd);

// The 256-bit boundary of a pool difficulty as 64 hex digits; difficulty 0
// gives all ones. Throws for difficulties whose reciprocal prints with both a
// fraction and an exponent (every difficulty above 10000), and for a negative
// or non-finite difficulty.
std::string getTargetFromDiff(double diff, HexPrefix prefix = HexPrefix::DontAdd);

// Expected hashes for a "0x" hex boundary: 0xffff * 2^240 / boundary.
// A zero boundary throws.
double getHashesToTarget(const std::string& boundary);

// Divides by divisor while the value is above it and a larger unit exists,
// then prints with the given decimals and, with Add, a blank and the unit.
std::string getScaledSize(double value, double divisor, int precision, const char* const units[], size_t unitCount,
    ScaleSuffix suffix = ScaleSuffix::Add);
std::string getFormattedHashes(double value, ScaleSuffix suffix = ScaleSuffix::Add, int precision = 2);
std::string getFormattedMemory(double value, ScaleSuffix suffix = ScaleSuffix::Add, int precision = 2);

std::string padLeft(std::string text, size_t width, char fill);

// Sets an environment variable, keeping an existing one unless overwrite.
bool setenv(const char* name, const char* value, bool overwrite);

}  // namespace dev
