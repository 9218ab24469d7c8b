#pragma once
// Fixed-size hash (byte 0 first), ordered as a big-endian number.

#include "vashmore/libdevcore/CommonData.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace dev
{
// Process-wide non-deterministic random source on /dev/urandom.
extern std::random_device s_fixedHashEngine;

template <unsigned N>
class FixedHash
{
public:
    enum { size = N };

    FixedHash() { m_data.fill(0); }
    // A byte sequence of any other length than N gives the zero hash.
    explicit FixedHash(const bytes& b)
    {
        m_data.fill(0);
        if (b.size() == N)
            std::memcpy(m_data.data(), b.data(), N);
    }
    // From hex text (optional "0x"); bad text or wrong length gives the zero hash.
    explicit FixedHash(const std::string& hexText) : FixedHash(fromHex(hexText, WhenError::DontThrow)) {}

    bool operator==(const FixedHash& o) const { return m_data == o.m_data; }
    bool operator!=(const FixedHash& o) const { return m_data != o.m_data; }
    bool operator<(const FixedHash& o) const
    {
        return std::memcmp(m_data.data(), o.m_data.data(), N) < 0;
    }
    explicit operator bool() const
    {
        for (uint8_t b : m_data)
            if (b)
                return true;
        return false;
    }

    uint8_t& operator[](unsigned i) { return m_data[i]; }
    uint8_t operator[](unsigned i) const { return m_data[i]; }
    uint8_t* data() { return m_data.data(); }
    const uint8_t* data() const { return m_data.data(); }
    bytes asBytes() const { return bytes(m_data.begin(), m_data.end()); }

    std::string hex(HexPrefix prefix = HexPrefix::DontAdd) const { return toHex(m_data.data(), N, 2, prefix); }
    // First 4 bytes as 8 hex digits and an ellipsis.
    std::string abridged() const { return toHex(m_data.data(), 4, 2, HexPrefix::DontAdd) + "\xe2\x80\xa6"; }

    // Each byte takes the low 8 bits of one draw of the engine.
    template <class Engine>
    void randomize(Engine& engine)
    {
        for (auto& b : m_data)
            b = static_cast<uint8_t>(engine());
    }

private:
    std::array<uint8_t, N> m_data;
};

using h256 = FixedHash<32>;

}  // namespace dev
