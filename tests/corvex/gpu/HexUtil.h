/*
 * Converts between byte buffers and lowercase hex text for tests, two digits per byte with the
 * high nibble first.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvex {
namespace test {

inline std::string toHex(const void *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::vector<uint8_t> fromHex(const std::string &hex)
{
    // An odd trailing digit is dropped: "abc" gives one byte, 0xab.
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

} // namespace test
} // namespace corvex
