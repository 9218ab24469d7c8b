// BLAKE2b (unkeyed, 32- or 64-byte digest) over messages in private memory,
// and the three BLAKE2b kernels of a RandomX hash: the blob's hash that seeds
// the scratchpad, the register file's hash that seeds the next program, and
// the register file's hash that is the final result.

__constant ulong RX_BLAKE2B_IV[8] = {
    0x6a09e667f3bcc908UL, 0xbb67ae8584caa73bUL, 0x3c6ef372fe94f82bUL, 0xa54ff53a5f1d36f1UL,
    0x510e527fade682d1UL, 0x9b05688c2b3e6c1fUL, 0x1f83d9abfb41bd6bUL, 0x5be0cd19137e2179UL,
};

#include "blake_sigma.cl"

#define RX_ROTR64(x, n) rotate((x), (ulong)(64 - (n)))

#define RX_BLAKE2B_G(r, i, a, b, c, d)                                  \
    do {                                                                \
        a = a + b + m[BLAKE_SIGMA[(r) % 10][2 * i + 0]];               \
        d = RX_ROTR64(d ^ a, 32);                                       \
        c = c + d;                                                      \
        b = RX_ROTR64(b ^ c, 24);                                       \
        a = a + b + m[BLAKE_SIGMA[(r) % 10][2 * i + 1]];               \
        d = RX_ROTR64(d ^ a, 16);                                       \
        c = c + d;                                                      \
        b = RX_ROTR64(b ^ c, 63);                                       \
    } while (0)

// One compression of the 128-byte block m; t is the byte count so far,
// last marks the final block.
inline void rx_blake2b_compress(ulong *h, const ulong *m, ulong t, int last)
{
    ulong v[16];
    for (int i = 0; i < 8; ++i) {
        v[i]     = h[i];
        v[i + 8] = RX_BLAKE2B_IV[i];
    }
    v[12] ^= t;
    if (last) {
        v[14] = ~v[14];
    }

    for (int r = 0; r < 12; ++r) {
        RX_BLAKE2B_G(r, 0, v[0], v[4], v[8], v[12]);
        RX_BLAKE2B_G(r, 1, v[1], v[5], v[9], v[13]);
        RX_BLAKE2B_G(r, 2, v[2], v[6], v[10], v[14]);
        RX_BLAKE2B_G(r, 3, v[3], v[7], v[11], v[15]);
        RX_BLAKE2B_G(r, 4, v[0], v[5], v[10], v[15]);
        RX_BLAKE2B_G(r, 5, v[1], v[6], v[11], v[12]);
        RX_BLAKE2B_G(r, 6, v[2], v[7], v[8], v[13]);
        RX_BLAKE2B_G(r, 7, v[3], v[4], v[9], v[14]);
    }

    for (int i = 0; i < 8; ++i) {
        h[i] ^= v[i] ^ v[i + 8];
    }
}

// BLAKE2b with an outlen-byte digest (32 or 64) of the size bytes in data,
// whose words past size up to the next 128-byte boundary are zero. h gets
// the digest words.
inline void rx_blake2b(ulong *h, const ulong *data, uint size, uint outlen)
{
    for (int i = 0; i < 8; ++i) {
        h[i] = RX_BLAKE2B_IV[i];
    }
    h[0] ^= 0x01010000UL ^ outlen;

    const uint blocks = size == 0 ? 1 : (size + 127) / 128;
    for (uint b = 0; b < blocks; ++b) {
        const int last = b + 1 == blocks;
        rx_blake2b_compress(h, data + 16 * b, last ? size : (b + 1) * 128, last);
    }
}


// Each work-item: BLAKE2b-512 of the job blob with the 32-bit nonce
// start_nonce + global id at byte 39 (little-endian). The whole blob is
// hashed, whatever its size up to 408 bytes.
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void blake2b_initial_hash(__global void *out, __global const void *blockTemplate,
                                   uint blockTemplateSize, uint start_nonce)
{
    const uint global_index = get_global_id(0);
    const uint size         = min(blockTemplateSize, 408U);

    ulong m[64];
    __global const ulong *in = (__global const ulong *)blockTemplate;
    for (uint i = 0; i < 64; ++i) {
        m[i] = i < 51 ? in[i] : 0;
    }
    // Zero the bytes after the blob up to the end of its last block.
    uchar *bytes = (uchar *)m;
    for (uint i = size; i < 408; ++i) {
        bytes[i] = 0;
    }

    const uint nonce = start_nonce + global_index;
    if (size > 39) {
        bytes[39] = nonce & 0xFF;
    }
    if (size > 40) {
        bytes[40] = (nonce >> 8) & 0xFF;
    }
    if (size > 41) {
        bytes[41] = (nonce >> 16) & 0xFF;
    }
    if (size > 42) {
        bytes[42] = nonce >> 24;
    }

    ulong h[8];
    rx_blake2b(h, m, size, 64);

    __global ulong *dst = (__global ulong *)out + global_index * 8;
    for (int i = 0; i < 8; ++i) {
        dst[i] = h[i];
    }
}


inline void rx_blake2b_registers(__global void *out, __global const void *in, uint inStride, uint outlen)
{
    const uint global_index = get_global_id(0);
    __global const ulong *p = (__global const ulong *)((__global const uchar *)in + (size_t)global_index * inStride);

    ulong m[32];
    for (int i = 0; i < 32; ++i) {
        m[i] = p[i];
    }

    ulong h[8];
    rx_blake2b(h, m, 256, outlen);

    __global ulong *dst = (__global ulong *)out + global_index * 8;
    for (uint i = 0; i < outlen / 8; ++i) {
        dst[i] = h[i];
    }
}


// BLAKE2b-256 of each hash's 256-byte register file: the RandomX result.
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void blake2b_hash_registers_32(__global void *out, __global const void *in, uint inStride)
{
    rx_blake2b_registers(out, in, inStride, 32);
}


// BLAKE2b-512 of each hash's register file: the seed of the next program.
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void blake2b_hash_registers_64(__global void *out, __global const void *in, uint inStride)
{
    rx_blake2b_registers(out, in, inStride, 64);
}


// Hashes whose last 64-bit word is below the target: their nonces in
// shares[0 .. 254], the count in shares[255].
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void find_shares(__global const ulong *hashes, ulong target, uint start_nonce, __global uint *shares)
{
    const uint global_index = get_global_id(0);
    if (hashes[global_index * 8 + 3] < target) {
        const uint idx = atomic_inc(shares + 0xFF);
        if (idx < 0xFF) {
            shares[idx] = start_nonce + global_index;
        }
    }
}
