#pragma once
// Hex helpers of vashmore's tests, over the program's own hex functions: a
// hash type is anything with a `bytes` array (ethash_hash256, ethash_hash1024 ...).

#include "vashmore/libdevcore/CommonData.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vashtest
{
// Lower-case hex, two digits per byte, no prefix.
inline std::string hexOf(const uint8_t* data, size_t size)
{
    return dev::toHex(data, size, 2, dev::HexPrefix::DontAdd);
}

template <class H>
std::string hexOf(const H& hash)
{
    return hexOf(hash.bytes, sizeof hash.bytes);
}

// A hash from hex text (an optional "0x"); missing bytes stay zero, extra ones
// are dropped.
template <class H>
H hashFromHex(const std::string& text)
{
    const dev::bytes b = dev::fromHex(text);
    H hash = {};
    std::memcpy(hash.bytes, b.data(), std::min(b.size(), sizeof hash.bytes));
    return hash;
}
}  // namespace vashtest
