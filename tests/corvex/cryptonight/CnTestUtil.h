#pragma once
// Helpers of the CryptoNight tests: a lane set with its scratchpad memory.

#include <cstdint>
#include <string>
#include <vector>

#include "corvex/cryptonight/CnCtx.h"
#include "corvex/test_hex.h"

namespace cntest {

using corvex::test::fromHex;
using corvex::test::toHex;

// count lanes of size bytes each, back to back in one block.
class Lanes
{
public:
    Lanes(size_t size, size_t count) : m_memory(size * count), m_ctx(count, nullptr), m_count(count)
    {
        corvex::CnCtx::create(m_ctx.data(), m_memory.data(), size, count);
    }
    ~Lanes() { corvex::CnCtx::release(m_ctx.data(), m_count); }
    Lanes(const Lanes &) = delete;
    Lanes &operator=(const Lanes &) = delete;

    corvex::cryptonight_ctx **ctx() { return m_ctx.data(); }
    uint8_t *memory() { return m_memory.data(); }

private:
    std::vector<uint8_t> m_memory;
    std::vector<corvex::cryptonight_ctx *> m_ctx;
    size_t m_count;
};

// The 76-byte input of the known answers.
inline const std::string kI0 =
    "0305a0dbd6bf05cf16e503f3a66f78007cbf34144332ecbfc22ed95c8700383b309ace1923a0964b00000008ba939a62724c0d7581fc"
    "e5761e9d8a0e6a1c3f924fdd8493d1115649c05eb601";
inline const std::string kI1 =
    "0100fb8e8ac805899323371bb790db19218afd8db8e3755d8b90f39b3d5506a9abce4fa912244500000000ee8146d49fa93ee724deb5"
    "7d12cbc6c6f3b924d946127c7a97418f9348828f0f02";

} // namespace cntest
