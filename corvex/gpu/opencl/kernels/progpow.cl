// The KawPow search kernel of one ProgPoW period. The period's random math
// and DAG merges replace the two marks inside the DAG loop. The host defines
// PROGPOW_DAG_ELEMENTS (DAG bytes / 256) and GROUP_SIZE.
//
// Every work-item stands for one nonce: the job blob's header with the nonce
// (global id, blob word 9) behind it. The 16 work-items of a lane group
// compute their 16 hashes one after another, each hash with all 16 as its
// ProgPoW lanes.

#include "platform.cl"

#define PROGPOW_LANES       16
#define PROGPOW_REGS        32
#define PROGPOW_DAG_LOADS   4
#define PROGPOW_CACHE_WORDS 4096
#define PROGPOW_CNT_DAG     64
#define MAX_RESULTS         15

#define FNV_PRIME        0x01000193U
#define FNV_OFFSET_BASIS 0x811c9dc5U

#define ROTL32(x, n) rotate((uint)(x), (uint)(n))
#define ROTR32(x, n) rotate((uint)(x), (uint)(32 - (n)))

typedef struct
{
    uint s[PROGPOW_DAG_LOADS];
} dag_t;

// "rAVENCOINKAWPOW", one character per word: words 10..24 of the first
// Keccak input, and the first nine of them words 16..24 of the last.
__constant uint KAWPOW_PADDING[15] = { 0x72, 0x41, 0x56, 0x45, 0x4E, 0x43, 0x4F, 0x49,
                                       0x4E, 0x4B, 0x41, 0x57, 0x50, 0x4F, 0x57 };

__constant uint KECCAK_F800_RC[22] = {
    0x00000001, 0x00008082, 0x0000808A, 0x80008000, 0x0000808B, 0x80000001, 0x80008081, 0x00008009,
    0x0000008A, 0x00000088, 0x80008009, 0x8000000A, 0x8000808B, 0x0000008B, 0x00008089, 0x00008003,
    0x00008002, 0x00000080, 0x0000800A, 0x8000000A, 0x80008081, 0x00008080,
};

__constant uint KECCAK_F800_ROT[25] = {
    0, 1, 30, 28, 27, 4, 12, 6, 23, 20, 3, 10, 11, 25, 7, 9, 13, 15, 21, 8, 18, 2, 29, 24, 14,
};

// Keccak-f[800]: 22 rounds on 25 words.
inline void keccak_f800(uint *a)
{
    for (int round = 0; round < 22; ++round) {
        uint c[5];
        for (int x = 0; x < 5; ++x) {
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            const uint d = c[(x + 4) % 5] ^ rotate(c[(x + 1) % 5], 1U);
            for (int y = 0; y < 25; y += 5) {
                a[x + y] ^= d;
            }
        }

        uint b[25];
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 5; ++y) {
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotate(a[x + 5 * y], KECCAK_F800_ROT[x + 5 * y]);
            }
        }

        for (int y = 0; y < 25; y += 5) {
            for (int x = 0; x < 5; ++x) {
                a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
            }
        }

        a[0] ^= KECCAK_F800_RC[round];
    }
}

inline uint fnv1a(uint h, uint d)
{
    return (h ^ d) * FNV_PRIME;
}

// The 32 registers of one lane from the hash seed: KISS99 seeded by chained FNV-1a.
inline void fill_mix(uint seed_lo, uint seed_hi, uint lane, uint *mix)
{
    uint z     = fnv1a(FNV_OFFSET_BASIS, seed_lo);
    uint w     = fnv1a(z, seed_hi);
    uint jsr   = fnv1a(w, lane);
    uint jcong = fnv1a(jsr, lane);
    for (int i = 0; i < PROGPOW_REGS; ++i) {
        z = 36969 * (z & 65535) + (z >> 16);
        w = 18000 * (w & 65535) + (w >> 16);
        const uint mwc = (z << 16) + w;
        jsr ^= jsr << 17;
        jsr ^= jsr >> 13;
        jsr ^= jsr << 5;
        jcong  = 69069 * jcong + 1234567;
        mix[i] = (mwc ^ jcong) + jsr;
    }
}

#if PLATFORM != OPENCL_PLATFORM_NVIDIA
__attribute__((reqd_work_group_size(GROUP_SIZE, 1, 1)))
#endif
__kernel void progpow_search(__global const dag_t *g_dag, __global const uint *job_blob, ulong target,
                             uint hack_false, volatile __global uint *results, volatile __global uint *stop)
{
    __local uint c_dag[PROGPOW_CACHE_WORDS];
    __local uint share[GROUP_SIZE];
    __local uint skip;

    const uint lid      = get_local_id(0);
    const uint gid      = (uint)get_global_id(0);
    const uint lane_id  = lid & (PROGPOW_LANES - 1);
    __local uint *group = share + (lid / PROGPOW_LANES) * PROGPOW_LANES;

    // A group that starts after a hit (or a new job) does no work.
    if (lid == 0) {
        skip = stop[0];
        if (skip) {
            atomic_inc(&stop[1]);
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (skip) {
        return;
    }

    // The cache: the first 16 KiB of the DAG.
    __global const uint *dag_words = (__global const uint *)g_dag;
    for (uint i = lid; i < PROGPOW_CACHE_WORDS; i += GROUP_SIZE) {
        c_dag[i] = dag_words[i];
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    uint state[25];
    for (int i = 0; i < 8; ++i) {
        state[i] = job_blob[i];
    }
    state[8] = gid;
    state[9] = job_blob[9];
    for (int i = 0; i < 15; ++i) {
        state[10 + i] = KAWPOW_PADDING[i];
    }
    keccak_f800(state);

    uint hash_init[8];
    for (int i = 0; i < 8; ++i) {
        hash_init[i] = state[i];
    }

    uint digest[8];
    uint mix[PROGPOW_REGS];

    for (uint h = 0; h < PROGPOW_LANES; ++h) {
        // The seed of the group's hash h, from its work-item.
        if (lane_id == h) {
            group[0] = hash_init[0];
            group[1] = hash_init[1];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        const uint seed_lo = group[0];
        const uint seed_hi = group[1];
        barrier(CLK_LOCAL_MEM_FENCE);

        fill_mix(seed_lo, seed_hi, lane_id, mix);

        for (uint loop = 0; loop < PROGPOW_CNT_DAG; ++loop) {
            if (lane_id == loop % PROGPOW_LANES) {
                group[0] = mix[0];
            }
            barrier(CLK_LOCAL_MEM_FENCE);
            const uint entry = group[0] % PROGPOW_DAG_ELEMENTS;
            barrier(CLK_LOCAL_MEM_FENCE);

            const dag_t data_dag = g_dag[entry * PROGPOW_LANES + ((lane_id ^ loop) % PROGPOW_LANES)];
            uint offset;
            uint data;

CORVEX_INCLUDE_PROGPOW_RANDOM_MATH
CORVEX_INCLUDE_PROGPOW_DATA_LOADS
        }

        // The lane's hash of its registers, and the digest of hash h.
        uint lane_hash = FNV_OFFSET_BASIS;
        for (int i = 0; i < PROGPOW_REGS; ++i) {
            lane_hash = fnv1a(lane_hash, mix[i]);
        }
        group[lane_id] = lane_hash;
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lane_id == h) {
            for (int i = 0; i < 8; ++i) {
                digest[i] = FNV_OFFSET_BASIS;
            }
            for (int i = 0; i < PROGPOW_LANES; ++i) {
                digest[i % 8] = fnv1a(digest[i % 8], group[i]);
            }
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }

    for (int i = 0; i < 8; ++i) {
        state[i]     = hash_init[i];
        state[8 + i] = digest[i];
    }
    for (int i = 0; i < 9; ++i) {
        state[16 + i] = KAWPOW_PADDING[i];
    }
    keccak_f800(state);

    // The result as a big-endian number: its first 8 bytes decide.
    const ulong head = ((ulong)as_uint(as_uchar4(state[0]).s3210) << 32) | as_uint(as_uchar4(state[1]).s3210);
    if (head <= target) {
        stop[0] = 1;
        const uint k = atomic_inc(&results[0]) + 1;
        if (k <= MAX_RESULTS) {
            results[k] = gid;
        }
    }
}
