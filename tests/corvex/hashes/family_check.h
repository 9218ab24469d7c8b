// Test support for the streaming hash families: a deterministic message
// generator and the checks every family shares (known answers, buffering across
// block boundaries, CloseBits behaviour).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvex/test_hex.h"

namespace familycheck {

using corvex::test::toHex;

inline std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The message used for the frozen cross-check tables: byte i = (131 i + 7) mod 256.
inline std::vector<uint8_t> pattern(size_t len)
{
    std::vector<uint8_t> m(len);
    for (size_t i = 0; i < len; ++i) {
        m[i] = uint8_t(i * 131 + 7);
    }
    return m;
}

template <typename Ctx>
struct Family {
    const char* name;
    void (*init)(Ctx*);
    void (*update)(Ctx*, const void*, size_t);
    void (*close)(Ctx*, void*);
    void (*closeBits)(Ctx*, unsigned, unsigned, void*);
    size_t outLen;
    size_t blockLen;
};

// Hashes msg fed in pieces that end at the given cut positions (ascending), with an
// empty update between every two pieces.
template <typename Ctx>
std::vector<uint8_t> digest(const Family<Ctx>& f, const std::vector<uint8_t>& msg, const std::vector<size_t>& cuts = {})
{
    Ctx ctx;
    f.init(&ctx);
    size_t from = 0;
    for (size_t cut : cuts) {
        f.update(&ctx, msg.data() + from, cut - from);
        f.update(&ctx, msg.data(), 0);
        from = cut;
    }
    f.update(&ctx, msg.data() + from, msg.size() - from);
    std::vector<uint8_t> out(f.outLen + 8, 0xEE);
    f.close(&ctx, out.data());
    for (size_t i = f.outLen; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xEE) << f.name << " wrote past its digest";
    }
    out.resize(f.outLen);
    return out;
}

template <typename Ctx>
std::string digestHex(const Family<Ctx>& f, const std::string& text)
{
    return toHex(digest(f, bytesOf(text)));
}

// Every length from 0 to three blocks and two: one Update against byte-at-a-time;
// for the longest message also every two-piece split.
template <typename Ctx>
void checkBuffering(const Family<Ctx>& f)
{
    const size_t maxLen = 3 * f.blockLen + 2;
    for (size_t len = 0; len <= maxLen; ++len) {
        const std::vector<uint8_t> msg = pattern(len);
        const std::vector<uint8_t> whole = digest(f, msg);
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < len; ++i) {
            everyByte.push_back(i);
        }
        ASSERT_EQ(toHex(whole), toHex(digest(f, msg, everyByte))) << f.name << " length " << len;
        if (len == maxLen) {
            for (size_t cut = 0; cut <= len; ++cut) {
                ASSERT_EQ(toHex(whole), toHex(digest(f, msg, {cut}))) << f.name << " split at " << cut;
            }
            for (size_t cut = 1; cut + f.blockLen < len; cut += 7) {
                ASSERT_EQ(toHex(whole), toHex(digest(f, msg, {cut, cut + f.blockLen - 1})))
                    << f.name << " three pieces at " << cut;
            }
        }
    }
}

// CloseBits: n = 0 ignores ub and equals Close; the bits below the n used ones are
// ignored; every n gives its own digest.
template <typename Ctx>
void checkCloseBits(const Family<Ctx>& f, size_t len)
{
    const std::vector<uint8_t> msg = pattern(len);
    auto closeBits = [&](unsigned ub, unsigned n) {
        Ctx ctx;
        f.init(&ctx);
        f.update(&ctx, msg.data(), msg.size());
        std::vector<uint8_t> out(f.outLen);
        f.closeBits(&ctx, ub, n, out.data());
        return toHex(out);
    };
    EXPECT_EQ(closeBits(0xFF, 0), toHex(digest(f, msg))) << f.name << " length " << len;
    std::vector<std::string> seen{closeBits(0, 0)};
    for (unsigned n = 1; n < 8; ++n) {
        const unsigned keep = 0xFFu << (8 - n) & 0xFF;
        const std::string d = closeBits(0xA5 & keep, n);
        EXPECT_EQ(d, closeBits((0xA5 & keep) | (~keep & 0xFF), n)) << f.name << " n " << n << " length " << len;
        for (const std::string& other : seen) {
            EXPECT_NE(d, other) << f.name << " n " << n << " length " << len;
        }
        seen.push_back(d);
    }
}

// For families whose Close re-initialises the context: a second message hashed with
// the same context gives the same digest as with a fresh one.
template <typename Ctx>
void checkReuseAfterClose(const Family<Ctx>& f)
{
    Ctx ctx;
    f.init(&ctx);
    const std::vector<uint8_t> first = pattern(3 * f.blockLen / 2);
    const std::vector<uint8_t> second = bytesOf("abc");
    std::vector<uint8_t> out(f.outLen);
    f.update(&ctx, first.data(), first.size());
    f.close(&ctx, out.data());
    EXPECT_EQ(toHex(out), toHex(digest(f, first)));
    f.update(&ctx, second.data(), second.size());
    f.close(&ctx, out.data());
    EXPECT_EQ(toHex(out), toHex(digest(f, second))) << f.name;
}

struct Vector {
    size_t len;
    const char* hex;
};

// Compares digests of pattern(len) against a frozen table.
template <typename Ctx>
void checkPatternTable(const Family<Ctx>& f, const std::vector<Vector>& table)
{
    for (const Vector& v : table) {
        EXPECT_EQ(toHex(digest(f, pattern(v.len))), v.hex) << f.name << " length " << v.len;
    }
}

} // namespace familycheck
