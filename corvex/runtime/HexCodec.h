#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// Lower-case hexadecimal encoding and decoding of bytes.
// Decoding accepts 0-9, a-f and A-F, works in constant time per character
// (no table, no branch on the digit) and fails on an odd length, a non-hex
// character or a full output; bytes decoded before a fault stay in the output.
// Safe from any thread.
class HexCodec
{
public:
    // 2 * size digits; null String for a null pointer or size 0.
    static String encode(const void *data, size_t size);
    // Writes 2 * size digits, plus a NUL when out has room for it. False, and
    // nothing written, when outSize < 2 * size.
    static bool encode(const void *data, size_t size, char *out, size_t outSize);

    // JSON string copied into doc; JSON null for empty input.
    static rapidjson::Value toJSON(const std::vector<uint8_t> &data, rapidjson::Document &doc);
    static rapidjson::Value toJSON(const std::string &data, rapidjson::Document &doc);
    static rapidjson::Value toJSON(const void *data, size_t size, rapidjson::Document &doc);

    // Resize out to len / 2 and decode; false for null or empty text.
    static bool decode(std::vector<uint8_t> &out, const char *hex, size_t len);
    static bool decode(std::vector<uint8_t> &out, const rapidjson::Value &value);
    static bool decode(std::string &out, const char *hex, size_t len);
    // Decode into out[0, capacity); bytes beyond len / 2 are left untouched.
    static bool decode(uint8_t *out, size_t capacity, const char *hex, size_t len);
    static bool decode(uint8_t *out, size_t capacity, const rapidjson::Value &value);
    // Decoded bytes, or an empty vector for null, empty or invalid input.
    static std::vector<uint8_t> decode(const char *hex, size_t len);
};

} // namespace corvex
