/*
 * Computes Keccak-224/256/384/512 as a sponge. Init zeroes the 25-lane state and sets the rate to
 * 200 minus twice the digest size. Update buffers input and, for each full rate block, XORs it
 * into the first rate/8 lanes and permutes. Close pads, absorbs the last block and copies the
 * digest from the leading state bytes. Six lanes stay complemented the whole time; the permutation
 * wrapper and close undo that form so the runtime permutation sees plain lanes.
 */
#include "corvex/hashes/keccak.h"

#include <cstring>

#include "corvex/runtime/Keccak.h"

// Input words are taken from buf with memcpy, and the digest is copied from the state's bytes;
// both assume the least significant byte comes first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lanes are read little-endian");

namespace hashes {

namespace {

// The same six indices are flipped on init, around every permutation and on close, so a change
// here affects all three places.
constexpr int kComplemented[6] = {1, 2, 8, 12, 17, 20};

inline void complementLanes(uint64_t state[25])
{
    for (int lane : kComplemented) {
        state[lane] = ~state[lane];
    }
}

// The runtime's unrolled permutation works on the plain state: flipping the
// six lanes around it gives the same result as complementing chi formulas.
void keccakPermuteComplemented(uint64_t state[25])
{
    complementLanes(state);
    corvex::keccakF1600(state, 24);
    complementLanes(state);
}

void init(KeccakContext *ctx, size_t outBytes)
{
    memset(ctx->state, 0, sizeof(ctx->state));
    complementLanes(ctx->state);
    ctx->ptr = 0;
    // For example, Keccak-256 gives 200 - 64 = 136 bytes and Keccak-512 gives 72.
    ctx->lim = 200 - 2 * outBytes;
}

void update(KeccakContext *ctx, const void *data, size_t len)
{
    const auto *in = static_cast<const uint8_t *>(data);
    const size_t rate = ctx->lim;
    if (len == 0) {
        return;
    }
    // The strict comparison keeps ptr below lim between calls: input that exactly completes the
    // block goes to the loop and is absorbed at once.
    if (len < rate - ctx->ptr) {
        memcpy(ctx->buf + ctx->ptr, in, len);
        ctx->ptr += len;
        return;
    }
    while (len > 0) {
        size_t take = rate - ctx->ptr;
        if (take > len) {
            take = len;
        }
        memcpy(ctx->buf + ctx->ptr, in, take);
        ctx->ptr += take;
        in += take;
        len -= take;
        if (ctx->ptr == rate) {
            // Every rate is a multiple of 8, so the block splits into whole lanes starting at lane
            // 0.
            for (size_t i = 0; i < rate / 8; ++i) {
                uint64_t word;
                memcpy(&word, ctx->buf + 8 * i, 8);
                ctx->state[i] ^= word;
            }
            keccakPermuteComplemented(ctx->state);
            ctx->ptr = 0;
        }
    }
}

void close(KeccakContext *ctx, void *out, size_t outBytes)
{
    const size_t rate = ctx->lim;
    uint8_t pad[144];
    // padLen is at least 1 because ptr < rate. With rate 136 and ptr 135 it is 1, and the single
    // byte 0x81 carries both pad bits. Otherwise it is 0x01, then zeros, then 0x80.
    size_t padLen = rate - ctx->ptr;
    if (padLen == 1) {
        pad[0] = 0x81;
    } else {
        pad[0] = 0x01;
        memset(pad + 1, 0, padLen - 2);
        pad[padLen - 1] = 0x80;
    }
    // The pad exactly completes the block, so update absorbs and permutes it and ptr returns to 0.
    update(ctx, pad, padLen);
    // This leaves the lanes in plain form, which is why another message needs a new init.
    complementLanes(ctx->state);
    uint8_t bytes[200];
    memcpy(bytes, ctx->state, sizeof(bytes));
    memcpy(out, bytes, outBytes);
}

} // namespace

void keccak224Init(KeccakContext *ctx) { init(ctx, 28); }
void keccak256Init(KeccakContext *ctx) { init(ctx, 32); }
void keccak384Init(KeccakContext *ctx) { init(ctx, 48); }
void keccak512Init(KeccakContext *ctx) { init(ctx, 64); }

void keccak224Update(KeccakContext *ctx, const void *data, size_t len) { update(ctx, data, len); }
void keccak256Update(KeccakContext *ctx, const void *data, size_t len) { update(ctx, data, len); }
void keccak384Update(KeccakContext *ctx, const void *data, size_t len) { update(ctx, data, len); }
void keccak512Update(KeccakContext *ctx, const void *data, size_t len) { update(ctx, data, len); }

void keccak224Close(KeccakContext *ctx, void *out) { close(ctx, out, 28); }
void keccak256Close(KeccakContext *ctx, void *out) { close(ctx, out, 32); }
void keccak384Close(KeccakContext *ctx, void *out) { close(ctx, out, 48); }
void keccak512Close(KeccakContext *ctx, void *out) { close(ctx, out, 64); }

} // namespace hashes
