#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidjson/document.h>

namespace corvex {

// The pure parts of the subscribe/notify dialect: the extra nonce, the
// GhostRider header built from a "mining.notify", the KawPow blob and the
// difficulties. Tested directly; any thread.
namespace notify_detail {

constexpr size_t kHeaderSize          = 80;
constexpr unsigned kMaxExtraNonce2Size = 16;   // submits carry at most 32 hex digits

enum class ExtraNonceError { None, NotString, OddDigits, TooLong };

struct ExtraNonce
{
    uint64_t value = 0;   // the digits as the most significant of 16 hex digits
    std::string text;     // the digits, without a leading "0x"
};

// A text of at most 8 hex digits (even count), "0x" allowed in front.
ExtraNonceError parseExtraNonce(const rapidjson::Value &value, ExtraNonce &out);

// The block height of a GhostRider coinbase: after the run of 0xFF bytes
// (at least two) that starts between bytes 32 and 159, the byte after the
// next one gives the height's length (3 or 4; anything else reads 2 bytes),
// the height follows, little-endian. 0 when there is none; never reads past
// size.
uint64_t coinbaseHeight(const uint8_t *coinbase, size_t size);

// The 80-byte GhostRider header of a "mining.notify" whose params were
// checked to be [job id, previous hash, coinbase 1, coinbase 2, branches
// (array), version, bits, time, ...]: coinbase = coinbase 1, extra nonce,
// extraNonce2Size zero bytes, coinbase 2; root = double SHA-256 of it,
// folded with each 32-byte branch; header = version, previous hash, root,
// time, bits and a zero nonce, every 4-byte word but the root's reversed.
// Returns null on success, else the failure text; height gets the
// coinbase's height.
const char *ghostRiderHeader(const rapidjson::Value &params, const std::string &extraNonce, unsigned extraNonce2Size,
                             uint8_t header[kHeaderSize], uint64_t &height);

// The KawPow blob text: the header hash, the 8 extra nonce bytes from the
// lowest to the highest, then "0" digits, 152 digits in all (cut there).
std::string kawPowBlob(const char *headerHash, uint64_t extraNonce);

// (2^64 - 1) / the first 16 digits of the target (padded with "0"), 0 for 0.
uint64_t kawPowDiff(const char *target);

// ceil(difficulty * 65536) as a share difficulty; 0 for a negative value,
// the largest value when it does not fit.
uint64_t ghostRiderDiff(double difficulty);

} // namespace notify_detail
} // namespace corvex
