#pragma once
// Hexadecimal text for corvex's tests, the one helper of them all. Written out plainly, so that
// no expected value passes through the code under test (corvex/runtime/HexCodec.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvex {
namespace test {

// Two lower-case digits per byte; "" for size 0.
inline std::string toHex(const void *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string toHex(const std::vector<uint8_t> &bytes) { return toHex(bytes.data(), bytes.size()); }
inline std::string toHex(const std::string &bytes) { return toHex(bytes.data(), bytes.size()); }

// The bytes of text in either case; empty for an odd length or a character that is no digit, so
// that text a peer sent wrongly is refused rather than half read.
inline std::vector<uint8_t> fromHex(const std::string &text)
{
    auto value = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (text.size() % 2 != 0) {
        return {};
    }
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = value(text[2 * i]);
        const int low  = value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

} // namespace test
} // namespace corvex
