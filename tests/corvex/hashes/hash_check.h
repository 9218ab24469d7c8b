#pragma once

// Helpers shared by the hash-family tests: message patterns and a
// check that feeding a message in pieces gives the one-update digest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvex/test_hex.h"

namespace hashcheck {

using corvex::test::toHex;

inline std::vector<uint8_t> bytes(const std::string &text) { return {text.begin(), text.end()}; }

// Byte i is (7i + 3) mod 256: the pattern of the frozen reference vectors.
inline std::vector<uint8_t> pattern(size_t len)
{
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) {
        v[i] = uint8_t(i * 7 + 3);
    }
    return v;
}

// Byte i is i mod 256.
inline std::vector<uint8_t> counting(size_t len)
{
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) {
        v[i] = uint8_t(i);
    }
    return v;
}

// Digest of msg fed as pieces of the given sizes (cycled, a 0 is an empty
// update) through Init/Update/Close of one family: fn(msg, cuts) -> digest.
// splits() lists cut patterns that cross every block boundary: every single
// cut point 0..len, and runs of 1-, 7-, 63- and 65-byte pieces.
inline std::vector<std::vector<size_t>> splits(size_t len)
{
    std::vector<std::vector<size_t>> out;
    for (size_t cut = 0; cut <= len; ++cut) {
        out.push_back({cut, 0, len - cut});
    }
    for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(65)}) {
        out.push_back({piece});
    }
    return out;
}

// Calls update(ptr, n) over msg in pieces following cuts (cycled).
template <typename Update>
void feed(const std::vector<uint8_t> &msg, const std::vector<size_t> &cuts, Update update)
{
    size_t pos = 0;
    size_t k = 0;
    while (pos < msg.size()) {
        size_t n = cuts[k++ % cuts.size()];
        if (n > msg.size() - pos) {
            n = msg.size() - pos;
        }
        update(msg.data() + pos, n);
        pos += n;
        if (k > 4 * msg.size() + 8) {   // all-zero cut pattern
            update(msg.data() + pos, msg.size() - pos);
            break;
        }
    }
    update(msg.data() + msg.size(), 0);
}

} // namespace hashcheck
