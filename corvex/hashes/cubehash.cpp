/*
 * Hashes input with a 32-word state and a 32-byte block. cubehashUpdate gathers input in
 * ctx->buffer, and each time the buffer fills, absorb XORs the block into state words 0..7 and
 * runs round16. cubehashClose pads the partial block, absorbs it, flips a bit of the last state
 * word, runs 160 more rounds and writes the leading state words little-endian. The public entry
 * points differ only in their initial state and output word count. Every Close reloads that state,
 * so the context is ready for a new message.
 */
#include "corvex/hashes/cubehash.h"

#include "corvex/hashes/words.h"

#include <cstring>

namespace hashes {
namespace {

using namespace words;

// Initial states: x[0] = h/8, x[1] = 32, x[2] = 16, the rest 0, after 160 rounds.
const uint32_t kIv224[32] = {
    0xb0fc8217, 0x1bee1a90, 0x829e1a22, 0x6362c342, 0x24d91c30, 0x03a7aa24, 0xa63721c8, 0x85b0e2ef,
    0xf35d13f3, 0x41da807d, 0x21a70ca6, 0x1f4e9774, 0xb3e1c932, 0xeb0a79a8, 0xcddaaa66, 0xe2f6ecaa,
    0x0a713362, 0xaa3080e0, 0xd8f23a32, 0xcef15e28, 0xdb086314, 0x7f709df7, 0xacd228a4, 0x704d6ece,
    0xaa3ec95f, 0xe387c214, 0x3a6445ff, 0x9cab81c3, 0xc73d4b98, 0xd277aebe, 0xfd20151c, 0x00cb573e,
};
const uint32_t kIv256[32] = {
    0xea2bd4b4, 0xccd6f29f, 0x63117e71, 0x35481eae, 0x22512d5b, 0xe5d94e63, 0x7e624131, 0xf4cc12be,
    0xc2d0b696, 0x42af2070, 0xd0720c35, 0x3361da8c, 0x28cceca4, 0x8ef8ad83, 0x4680ac00, 0x40e5fbab,
    0xd89041c3, 0x6107fbd5, 0x6c859d41, 0xf0b26679, 0x09392549, 0x5fa25603, 0x65c892fd, 0x93cb6285,
    0x2af2b5ae, 0x9e4b4e60, 0x774abfdd, 0x85254725, 0x15815aeb, 0x4ab6aad6, 0x9cdaf8af, 0xd6032c0a,
};
const uint32_t kIv384[32] = {
    0xe623087e, 0x04c00c87, 0x5ef46453, 0x69524b13, 0x1a05c7a9, 0x3528df88, 0x6bdd01b5, 0x5057b792,
    0x6aa7a922, 0x649c7eee, 0xf426309f, 0xcb629052, 0xfc8e20ed, 0xb3482bab, 0xf89e5e7e, 0xd83d4de4,
    0x44bfc10d, 0x5fc1e63d, 0x2104e6cb, 0x17958f7f, 0xdbeaef70, 0xb4b97e1e, 0x32c195f6, 0x6184a8e4,
    0x796c2543, 0x23de176d, 0xd33bbaec, 0x0c12e5d2, 0x4eb95a7b, 0x2d18ba01, 0x04ee475f, 0x1fc5f22e,
};
const uint32_t kIv512[32] = {
    0x2aea2a61, 0x50f494d4, 0x2d538b8b, 0x4167d83e, 0x3fee2313, 0xc701cf8c, 0xcc39968e, 0x50ac5695,
    0x4d42c787, 0xa647a8b3, 0x97cf0bef, 0x825b4537, 0xeef864d2, 0xf22090c4, 0xd0e5cd33, 0xa23911ae,
    0xfcd398d9, 0x148fe485, 0x1b017bef, 0xb6444532, 0x6a536159, 0x2ff5781c, 0x91fa7934, 0x0dbadea9,
    0xd65c8a2b, 0xa5a70e75, 0xb1c62456, 0xbc796576, 0x1921c8f7, 0xe7989af1, 0x7795d246, 0xd43e3b44,
};

// Runs 16 rounds. In each, the first half x[0..15] is added into the second half, rotated,
// permuted and XORed back, twice (rotations 7 then 11), with a different word swap after each step
// so that words move across positions.
void round16(uint32_t* x)
{
    for (int r = 0; r < 16; ++r) {
        for (int i = 0; i < 16; ++i) {
            x[16 + i] += x[i];
        }
        for (int i = 0; i < 16; ++i) {
            x[i] = rotl32(x[i], 7);
        }
        // The two 8-word halves of the first 16 words trade places: x[i] with x[i+8].
        for (int i = 0; i < 8; ++i) {
            const uint32_t t = x[i];
            x[i] = x[i + 8];
            x[i + 8] = t;
        }
        for (int i = 0; i < 16; ++i) {
            x[i] ^= x[16 + i];
        }
        // Swaps x[i] with x[i+2] where bit 1 of i is clear, e.g. 16↔18, 17↔19, 20↔22, 29↔31; i+2
        // never passes 31.
        for (int i = 16; i < 32; ++i) {
            if (!(i & 2)) {
                const uint32_t t = x[i];
                x[i] = x[i + 2];
                x[i + 2] = t;
            }
        }
        for (int i = 0; i < 16; ++i) {
            x[16 + i] += x[i];
        }
        for (int i = 0; i < 16; ++i) {
            x[i] = rotl32(x[i], 11);
        }
        // Swaps x[i] with x[i+4] where bit 2 of i is clear, e.g. 0↔4, 3↔7, 8↔12.
        for (int i = 0; i < 16; ++i) {
            if (!(i & 4)) {
                const uint32_t t = x[i];
                x[i] = x[i + 4];
                x[i + 4] = t;
            }
        }
        for (int i = 0; i < 16; ++i) {
            x[i] ^= x[16 + i];
        }
        // Swaps adjacent pairs in the second half: 16↔17, 18↔19, up to 30↔31.
        for (int i = 16; i < 32; i += 2) {
            const uint32_t t = x[i];
            x[i] = x[i + 1];
            x[i + 1] = t;
        }
    }
}

// Expects a full 32-byte block in buffer (data or the padded last block); its eight little-endian
// words go into state[0..7] before the rounds.
void absorb(CubehashContext* ctx)
{
    for (int i = 0; i < 8; ++i) {
        ctx->state[i] ^= le32(ctx->buffer + 4 * i);
    }
    round16(ctx->state);
}

void init(CubehashContext* ctx, const uint32_t* iv)
{
    // Copies the whole 32-word state from the IV, so no setup rounds run here.
    std::memcpy(ctx->state, iv, sizeof(ctx->state));
    ctx->position = 0;
}

void cubehashUpdate(CubehashContext* ctx, const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Copies as much as fits each pass; position returns to 0 after any full block, so it stays in
    // 0..31 between calls. A zero len does nothing.
    while (len > 0) {
        size_t take = sizeof(ctx->buffer) - ctx->position;
        if (take > len) {
            take = len;
        }
        std::memcpy(ctx->buffer + ctx->position, p, take);
        ctx->position += take;
        p += take;
        len -= take;
        if (ctx->position == sizeof(ctx->buffer)) {
            absorb(ctx);
            ctx->position = 0;
        }
    }
}

void cubehashClose(CubehashContext* ctx, unsigned ub, unsigned n, void* out, size_t words)
{
    const size_t pos = ctx->position;
    // position is at most 31, so the pad byte always fits. It keeps the top n bits of ub and sets
    // the bit right after them, e.g. n = 3, ub = 0xA5 gives (0xA5 & 0xF0) | 0x10 = 0xB0; n = 0 and
    // ub = 0 give 0x80.
    ctx->buffer[pos] = uint8_t((ub & ~(0x7Fu >> n)) | (0x80u >> n));
    std::memset(ctx->buffer + pos + 1, 0, sizeof(ctx->buffer) - pos - 1);
    absorb(ctx);
    // Flipping the low bit of the last word marks finalisation before 10 × 16 = 160 final rounds.
    ctx->state[31] ^= 1;
    for (int pass = 0; pass < 10; ++pass) {
        round16(ctx->state);
    }
    uint8_t* o = static_cast<uint8_t*>(out);
    // The wrappers pass 7, 8, 12 or 16, so at most state[0..15] is written, as 4·words bytes.
    for (size_t i = 0; i < words; ++i) {
        putLe32(o + 4 * i, ctx->state[i]);
    }
}

// Resetting after output is what lets the caller start the next message without calling Init.
void closeAndReset(CubehashContext* ctx, unsigned ub, unsigned n, void* out, size_t words, const uint32_t* iv)
{
    cubehashClose(ctx, ub, n, out, words);
    init(ctx, iv);
}

} // namespace

// The sizes differ only in IV and output word count; they share one update path.
void cubehash224Init(CubehashContext* ctx) { init(ctx, kIv224); }
void cubehash224Update(CubehashContext* ctx, const void* data, size_t len) { cubehashUpdate(ctx, data, len); }
void cubehash224Close(CubehashContext* ctx, void* out) { closeAndReset(ctx, 0, 0, out, 7, kIv224); }
void cubehash224CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out) { closeAndReset(ctx, ub, n, out, 7, kIv224); }

void cubehash256Init(CubehashContext* ctx) { init(ctx, kIv256); }
void cubehash256Update(CubehashContext* ctx, const void* data, size_t len) { cubehashUpdate(ctx, data, len); }
void cubehash256Close(CubehashContext* ctx, void* out) { closeAndReset(ctx, 0, 0, out, 8, kIv256); }
void cubehash256CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out) { closeAndReset(ctx, ub, n, out, 8, kIv256); }

void cubehash384Init(CubehashContext* ctx) { init(ctx, kIv384); }
void cubehash384Update(CubehashContext* ctx, const void* data, size_t len) { cubehashUpdate(ctx, data, len); }
void cubehash384Close(CubehashContext* ctx, void* out) { closeAndReset(ctx, 0, 0, out, 12, kIv384); }
void cubehash384CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out) { closeAndReset(ctx, ub, n, out, 12, kIv384); }

void cubehash512Init(CubehashContext* ctx) { init(ctx, kIv512); }
void cubehash512Update(CubehashContext* ctx, const void* data, size_t len) { cubehashUpdate(ctx, data, len); }
void cubehash512Close(CubehashContext* ctx, void* out) { closeAndReset(ctx, 0, 0, out, 16, kIv512); }
void cubehash512CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out) { closeAndReset(ctx, ub, n, out, 16, kIv512); }

} // namespace hashes
