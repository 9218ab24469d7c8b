/*
 * Seeds a 64-byte block from up to 60 seed bytes and a 4-byte nonce, then serves bytes from it in
 * order. reserve rehashes the whole block in place and restarts at 0 whenever a draw would run
 * past its end.
 */
#include "corvex/randomx/blake2_generator.h"

#include "corvex/randomx/blake2.h"

#include <algorithm>
#include <cstring>

namespace randomx {

namespace {
constexpr size_t maxSeedSize = 60;
}

// position starts at the block size, so the first draw rehashes the seed block before anything is
// read.
Blake2ByteGenerator::Blake2ByteGenerator(const void *seed, size_t seedSize, uint32_t nonce)
    : position(sizeof(data))
{
    memset(data, 0, sizeof(data));
    if (seed != nullptr) {
        memcpy(data, seed, std::min(seedSize, maxSeedSize));
    }
    for (int i = 0; i < 4; ++i) {
        data[maxSeedSize + i] = uint8_t(nonce >> (8 * i));
    }
}

uint8_t Blake2ByteGenerator::nextByte()
{
    reserve(1);
    return data[position++];
}

uint32_t Blake2ByteGenerator::nextUInt32()
{
    reserve(4);
    const uint32_t v = uint32_t(data[position]) | (uint32_t(data[position + 1]) << 8) |
                       (uint32_t(data[position + 2]) << 16) | (uint32_t(data[position + 3]) << 24);
    position += 4;
    return v;
}

void Blake2ByteGenerator::reserve(size_t bytes)
{
    // A draw never straddles two blocks: at position 62, a 4-byte request gives 66 > 64, so the
    // two bytes left are discarded and reading restarts at 0 in the new block.
    if (position + bytes > sizeof(data)) {
        blake2bHashImpl(data, sizeof(data), data, sizeof(data));
        position = 0;
    }
}

} // namespace randomx
