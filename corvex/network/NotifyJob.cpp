/*
 * Helpers that turn stratum mining.notify data into mining input: an extranonce check and parse, a
 * GhostRider block header built from coinbase parts and branch hashes, a KawPow blob, and the
 * conversion of each algorithm's target or difficulty to a 64-bit difficulty. Each works only on
 * its arguments; the header builder reports failure as an error message and success as null.
 */
#include "corvex/network/NotifyJob.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "corvex/hashes/sha256.h"
#include "corvex/runtime/HexCodec.h"

namespace corvex {
namespace notify_detail {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();


// The first 16 characters padded on the right with "0", read as a
// hexadecimal number; reading stops at the first character that is no hex
// digit, as a number parse does.
uint64_t leading64(const char *text)
{
    const size_t used = strnlen(text, 16);

    uint64_t value = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = i < used ? text[i] : '0';
        int v        = 0;
        // Example: "12g" stops at "g" and yields 0x12, not a shifted value.
        if (c >= '0' && c <= '9') {
            v = c - '0';
        }
        else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        }
        else {
            break;
        }
        value = (value << 4) | static_cast<uint64_t>(v);
    }

    return value;
}

} // namespace


// Accepts a string of an even number of hex digits, at most 8 after an optional "0x" prefix; the
// value is those digits padded to 16, so "0a1b" gives 0x0a1b000000000000 and the text keeps
// "0a1b".
ExtraNonceError parseExtraNonce(const rapidjson::Value &value, ExtraNonce &out)
{
    if (!value.IsString()) {
        return ExtraNonceError::NotString;
    }

    std::string digits(value.GetString(), value.GetStringLength());
    if (digits.size() > 1 && digits.compare(0, 2, "0x") == 0) {
        digits.erase(0, 2);
    }

    if (digits.size() % 2 != 0) {
        return ExtraNonceError::OddDigits;
    }
    if (digits.size() > 8) {
        return ExtraNonceError::TooLong;
    }

    out.value = leading64(digits.c_str());
    out.text  = digits;

    return ExtraNonceError::None;
}


// Looks between byte 32 and byte 160 for a run of at least two 0xff bytes, skips the byte after
// the run, and reads the following byte as a length (3 or 4, anything else means 2). The height is
// that many little-endian bytes after it. Example: the run ends at k = 44, byte 45 is 3, bytes
// 46..48 are 10 27 00, giving 10000.
uint64_t coinbaseHeight(const uint8_t *coinbase, size_t size)
{
    const size_t end = size < 160 ? size : 160;

    size_t i = 32;
    while (i < end && coinbase[i] != 0xff) {
        ++i;
    }
    if (i >= end) {
        return 0;
    }

    size_t k = i;
    while (k < end && coinbase[k] == 0xff) {
        ++k;
    }
    if (k >= end || k - i < 2) {
        return 0;
    }

    if (k + 1 >= size) {
        return 0;
    }

    const uint8_t lengthByte = coinbase[k + 1];
    const size_t length      = lengthByte == 3 ? 3 : (lengthByte == 4 ? 4 : 2);
    if (k + 2 + length > size) {
        return 0;
    }

    uint64_t height = 0;
    for (size_t b = 0; b < length; ++b) {
        height |= uint64_t(coinbase[k + 2 + b]) << (8 * b);
    }

    return height;
}


// Expects params[1], [2], [3], [5], [6] and [7] to be strings and params[4] an array. The coinbase
// joins params[2], the extranonce, extraNonce2Size zero bytes and params[3]. Its double SHA-256
// fills the first half of root; each branch hash is decoded into the second half and the 64 bytes
// are hashed again.
const char *ghostRiderHeader(const rapidjson::Value &params, const std::string &extraNonce, unsigned extraNonce2Size,
                             uint8_t header[kHeaderSize], uint64_t &height)
{
    const std::string coinbaseHex = std::string(params[2].GetString()) + extraNonce +
                                    std::string(size_t(extraNonce2Size) * 2, '0') + params[3].GetString();

    std::vector<uint8_t> coinbase;
    if (!HexCodec::decode(coinbase, coinbaseHex.data(), coinbaseHex.size()) || coinbase.empty()) {
        return "invalid mining.notify notification: coinbase is not hex";
    }

    height = coinbaseHeight(coinbase.data(), coinbase.size());

    uint8_t root[64];
    hashes::sha256d(root, coinbase.data(), static_cast<int32_t>(coinbase.size()));

    for (const auto &branch : params[4].GetArray()) {
        if (!branch.IsString() || branch.GetStringLength() != 64 ||
            !HexCodec::decode(root + 32, 32, branch.GetString(), branch.GetStringLength())) {
            return "invalid mining.notify notification: param 4 is invalid";
        }
        hashes::sha256d(root, root, 64);
    }

    const std::string headerHex = std::string(params[5].GetString()) + params[1].GetString() +
                                  HexCodec::encode(root, 32).data() + params[7].GetString() + params[6].GetString();
    // The five parts must total exactly 152 hex digits; eight zero digits for the nonce then make
    // 160.
    if (headerHex.size() != 152) {
        return "invalid mining.notify notification: invalid blob size";
    }

    const std::string withNonce = headerHex + "00000000";
    if (!HexCodec::decode(header, kHeaderSize, withNonce.data(), withNonce.size())) {
        return "invalid mining.notify notification: header is not hex";
    }

    // Reverses the byte order of each four-byte group starting at these offsets.
    static const size_t kReversed[] = { 0, 4, 8, 12, 16, 20, 24, 28, 32, 68, 72, 76 };
    for (const size_t offset : kReversed) {
        std::swap(header[offset], header[offset + 3]);
        std::swap(header[offset + 1], header[offset + 2]);
    }

    return nullptr;
}


// The header hash text, then the extranonce's eight bytes lowest first as hex (0x0102 gives
// "0201000000000000"), padded with "0" or cut to 152 characters.
std::string kawPowBlob(const char *headerHash, uint64_t extraNonce)
{
    static const char digits[] = "0123456789abcdef";

    std::string blob = headerHash;
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<uint8_t>(extraNonce >> (8 * i));
        blob += digits[byte >> 4];
        blob += digits[byte & 0x0f];
    }

    blob.resize(152, '0');

    return blob;
}


// Divides the 64-bit maximum by the target's leading 64 bits, e.g. a target starting
// 00000000ffffffff gives 4294967297; a zero lead gives 0.
uint64_t kawPowDiff(const char *target)
{
    const uint64_t v = leading64(target);

    return v ? kMax64 / v : 0;
}


// Scales the pool difficulty by 65536 and rounds up, e.g. 0.5 becomes 32768; zero, negative or NaN
// give 0, and 2^64 or above saturates.
uint64_t ghostRiderDiff(double difficulty)
{
    const double scaled = std::ceil(difficulty * 65536.0);
    if (!(scaled > 0)) {
        return 0;
    }
    if (scaled >= 18446744073709551616.0) {
        return kMax64;
    }

    return static_cast<uint64_t>(scaled);
}

} // namespace notify_detail
} // namespace corvex
