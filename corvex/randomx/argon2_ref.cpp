// Portable segment fill: reference-block indexing and the BlaMka compression of RFC 9106.

#include "corvex/randomx/argon2_core.h"

#include <cstring>

namespace argon2 {

namespace {

// Callers pass only 16, 24, 32 and 63; a count of 0 would shift left by 64, which C++ leaves
// undefined.
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Adds the low 32-bit halves' product twice to x + y, all modulo 2^64; for example, x = y = 3
// gives 3 + 3 + 2 * 9 = 24.
inline uint64_t blaMka(uint64_t x, uint64_t y)
{
    const uint64_t m = 0xFFFFFFFFULL;
    return x + y + 2 * ((x & m) * (y & m));
}

// The BLAKE2b quarter-round with BlaMka in place of the plain additions and with no message words
// mixed in.
#define QS_A2_G(a, b, c, d)         \
    do {                            \
        a = blaMka(a, b);           \
        d = rotr64(d ^ a, 32);      \
        c = blaMka(c, d);           \
        b = rotr64(b ^ c, 24);      \
        a = blaMka(a, b);           \
        d = rotr64(d ^ a, 16);      \
        c = blaMka(c, d);           \
        b = rotr64(b ^ c, 63);      \
    } while (0)

// Four column steps, then four diagonal steps, over sixteen words passed by reference.
#define QS_A2_ROUND(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15) \
    do {                                                                                 \
        QS_A2_G(v0, v4, v8, v12);                                                        \
        QS_A2_G(v1, v5, v9, v13);                                                        \
        QS_A2_G(v2, v6, v10, v14);                                                       \
        QS_A2_G(v3, v7, v11, v15);                                                       \
        QS_A2_G(v0, v5, v10, v15);                                                       \
        QS_A2_G(v1, v6, v11, v12);                                                       \
        QS_A2_G(v2, v7, v8, v13);                                                        \
        QS_A2_G(v3, v4, v9, v14);                                                        \
    } while (0)

} // namespace

// Computes next = R ^ P(R), where R = prev ^ ref and P is eight row rounds followed by eight
// column rounds; with withXor the old contents of next are folded into the result as well.
void fillBlockPlain(const Block *prev, const Block *ref, Block *next, bool withXor)
{
    Block r;
    Block tmp;
    for (uint32_t i = 0; i < QwordsInBlock; ++i) {
        r.v[i] = ref->v[i] ^ prev->v[i];
    }
    // tmp keeps R, and the old next when withXor, because r is permuted in place; next is read and
    // written only after r is built, so next may be the same block as prev or ref, which
    // nextAddresses relies on.
    tmp = r;
    if (withXor) {
        for (uint32_t i = 0; i < QwordsInBlock; ++i) {
            tmp.v[i] ^= next->v[i];
        }
    }

    uint64_t *v = r.v;
    // Rows are sixteen consecutive words each: words 0..15, then 16..31, and so on.
    for (uint32_t i = 0; i < 8; ++i) {
        uint64_t *w = v + 16 * i;
        QS_A2_ROUND(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14],
                    w[15]);
    }
    // Columns take the word pair 2i, 2i + 1 from each of the eight rows with a stride of 16; for i
    // = 0 that is words 0, 1, 16, 17, up to 112, 113.
    for (uint32_t i = 0; i < 8; ++i) {
        uint64_t *w = v + 2 * i;
        QS_A2_ROUND(w[0], w[1], w[16], w[17], w[32], w[33], w[48], w[49], w[64], w[65], w[80], w[81], w[96], w[97],
                    w[112], w[113]);
    }

    for (uint32_t i = 0; i < QwordsInBlock; ++i) {
        next->v[i] = tmp.v[i] ^ r.v[i];
    }
}

#undef QS_A2_ROUND
#undef QS_A2_G

namespace {

FillBlockFn selectedFillBlock()
{
    // A function-local static is initialised once, and thread-safely, so the CPU check runs a
    // single time and every segment uses the same fill.
    static const FillBlockFn selected = hasAvx2() ? fillBlockAvx2 : fillBlockPlain;
    return selected;
}

void nextAddresses(FillBlockFn fillBlock, Block *addressBlock, Block *inputBlock, const Block *zeroBlock)
{
    // Word 6 of the input block is its counter, so each call derives a different address block
    // from the same pass, lane, slice and parameters.
    inputBlock->v[6]++;
    fillBlock(zeroBlock, inputBlock, addressBlock, false);
    // Two compressions against the zero block; the second passes addressBlock as both ref and
    // next.
    fillBlock(zeroBlock, addressBlock, addressBlock, false);
}

uint32_t indexAlpha(const Instance *instance, const Position &position, uint32_t pseudoRand, bool sameLane)
{
    // Counts the blocks that may be referenced: in pass 0 every block already finished, in later
    // passes the whole lane minus the current segment; the same-lane case adds this segment's
    // blocks before index except the previous one, and another lane's index-0 case drops one
    // block.
    uint32_t referenceAreaSize;
    if (position.pass == 0) {
        if (position.slice == 0) {
            referenceAreaSize = position.index - 1;
        }
        else if (sameLane) {
            referenceAreaSize = position.slice * instance->segmentLength + position.index - 1;
        }
        else {
            referenceAreaSize = position.slice * instance->segmentLength + (position.index == 0 ? -1 : 0);
        }
    }
    else {
        if (sameLane) {
            referenceAreaSize = instance->laneLength - instance->segmentLength + position.index - 1;
        }
        else {
            referenceAreaSize = instance->laneLength - instance->segmentLength + (position.index == 0 ? -1 : 0);
        }
    }

    uint64_t relative = pseudoRand;
    // Squaring and keeping the high half biases the choice toward recent blocks. With area 100:
    // pseudoRand 0 gives relative 99, the newest block, while 0xFFFFFFFF gives x = 0xFFFFFFFE, 100
    // * x >> 32 = 99, and relative 0.
    relative          = relative * relative >> 32;
    relative          = referenceAreaSize - 1 - (uint64_t(referenceAreaSize) * relative >> 32);

    uint32_t start = 0;
    // After pass 0, counting starts at the segment following the current one, or at 0 from the
    // last slice, and the modulo wraps it around the lane.
    if (position.pass != 0) {
        start = (position.slice == SyncPoints - 1) ? 0 : (position.slice + 1) * instance->segmentLength;
    }
    return uint32_t((start + relative) % instance->laneLength);
}

} // namespace

// Fills one segment of one lane block by block; each block depends on the previous block and on a
// reference block chosen either from address blocks or from the previous block's first word.
void fillSegmentDefault(const Instance *instance, Position position)
{
    if (instance == nullptr) {
        return;
    }

    const FillBlockFn fillBlock = selectedFillBlock();
    // Argon2i always takes indices from address blocks; Argon2id does so only in pass 0 for the
    // first half of the slices, and otherwise reads them from memory.
    const bool dataIndependent =
        instance->type == Argon2_i || (instance->type == Argon2_id && position.pass == 0 && position.slice < SyncPoints / 2);

    Block addressBlock;
    Block inputBlock;
    Block zeroBlock;
    if (dataIndependent) {
        memset(&zeroBlock, 0, sizeof(zeroBlock));
        memset(&inputBlock, 0, sizeof(inputBlock));
        inputBlock.v[0] = position.pass;
        inputBlock.v[1] = position.lane;
        inputBlock.v[2] = position.slice;
        inputBlock.v[3] = instance->memoryBlocks;
        inputBlock.v[4] = instance->passes;
        inputBlock.v[5] = instance->type;
    }

    uint32_t startingIndex = 0;
    if (position.pass == 0 && position.slice == 0) {
        // i starts at 2, so the i % AddressesInBlock == 0 test below would never fire for this
        // segment's first address block; that block is produced here instead.
        startingIndex = 2;   // blocks 0 and 1 come from the pre-hash
        if (dataIndependent) {
            nextAddresses(fillBlock, &addressBlock, &inputBlock, &zeroBlock);
        }
    }

    uint32_t currOffset = position.lane * instance->laneLength + position.slice * instance->segmentLength + startingIndex;
    // The first block of a lane takes the lane's last block as its previous block.
    uint32_t prevOffset = (currOffset % instance->laneLength == 0) ? currOffset + instance->laneLength - 1 : currOffset - 1;

    for (uint32_t i = startingIndex; i < instance->segmentLength; ++i, ++currOffset, ++prevOffset) {
        // Once the wrapped first block has been passed, prevOffset is realigned. With laneLength
        // 16 in lane 0: curr 0 has prev 15, then curr 1 would get prev 16, so prev is reset to 0.
        if (currOffset % instance->laneLength == 1) {
            prevOffset = currOffset - 1;
        }

        uint64_t pseudoRand;
        if (dataIndependent) {
            if (i % AddressesInBlock == 0) {
                nextAddresses(fillBlock, &addressBlock, &inputBlock, &zeroBlock);
            }
            pseudoRand = addressBlock.v[i % AddressesInBlock];
        }
        else {
            pseudoRand = instance->memory[prevOffset].v[0];
        }

        // The high 32 bits choose the lane. In pass 0 slice 0 no other lane has finished blocks
        // yet, so the own lane is forced.
        uint64_t refLane = (pseudoRand >> 32) % instance->lanes;
        if (position.pass == 0 && position.slice == 0) {
            refLane = position.lane;
        }

        position.index = i;
        const uint32_t refIndex = indexAlpha(instance, position, uint32_t(pseudoRand), refLane == position.lane);

        const Block *refBlock = instance->memory + uint64_t(instance->laneLength) * refLane + refIndex;
        Block *currBlock      = instance->memory + currOffset;
        // Version 1.0 overwrites blocks; other versions XOR into the existing block on every pass
        // after the first.
        const bool withXor    = instance->version != ARGON2_VERSION_10 && position.pass != 0;
        fillBlock(instance->memory + prevOffset, refBlock, currBlock, withXor);
    }
}

// Registered with the name "default", a null second field and this segment fill.
Implementation selectedImpl = {"default", nullptr, fillSegmentDefault};

} // namespace argon2
