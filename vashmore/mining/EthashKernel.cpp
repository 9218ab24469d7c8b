/*
 * Holds the OpenCL C source of the GPU side of Ethash as one raw string literal; nothing here
 * compiles or runs it. GenerateDAG turns light-cache items into 64-byte dataset nodes. Each work
 * item of a quad mixes a 16-byte quarter of every node in the quad, then hashes and stores its own
 * node. search evaluates one nonce per work item. The quad takes four turns, each working on one
 * member's 128-byte mix in 32-byte quarters. It then hashes the seed with the mix hash and records
 * nonces whose first 8 bytes, read big-endian, do not exceed the target.
 */
#include "vashmore/mining/EthashKernel.h"

namespace dev
{
namespace eth
{
// Node placement example: node 5 is the second half of item 2, so it goes to buffer 0 at 64-byte
// position 2 * 1 + 1 = 3. In search, the quad member holding mix word (a + x) % 32 computes each
// dataset index and shares it through share_index. The two slots alternate, so the owner's next
// write goes to the slot nobody is reading. keccak_f1600 finishes its last round only for lanes
// used afterwards: the first 10 cover a 64-byte hash, and 1 covers the compared word. Results past
// MAX_OUTPUTS land in the last slot while count keeps rising. With FAST_EXIT, hashCount rises once
// per work group.
const char ethash_cl[] = R"ETHASHCL(
/*
 * Ethash kernels: dataset generation and nonce search.
 *
 * The dataset lives in two buffers interleaved by item parity: 128-byte item k
 * is at position k / 2 of buffer k % 2. Four consecutive work items (a quad)
 * cooperate: in the search each holds a 32-byte quarter of a 128-byte mix, in
 * the generation each combines a 16-byte quarter of a 64-byte node.
 */

#define OPENCL_PLATFORM_UNKNOWN 0
#define OPENCL_PLATFORM_AMD 1
#define OPENCL_PLATFORM_CLOVER 2
#define OPENCL_PLATFORM_NVIDIA 3
#define OPENCL_PLATFORM_INTEL 4

#ifndef WORKSIZE
#define WORKSIZE 128
#endif
#if (WORKSIZE % 4) != 0
#error "WORKSIZE has to be a multiple of 4"
#endif
#ifndef ACCESSES
#define ACCESSES 64
#endif
#ifndef MAX_OUTPUTS
#define MAX_OUTPUTS 4
#endif
#ifndef PLATFORM
#define PLATFORM OPENCL_PLATFORM_UNKNOWN
#endif

#if defined(__Tahiti__) || defined(__Pitcairn__) || defined(__Capeverde__) || defined(__Oland__) || defined(__Hainan__)
#ifndef LEGACY
#define LEGACY 1
#endif
#endif

#ifdef cl_amd_media_ops
#if PLATFORM == OPENCL_PLATFORM_CLOVER
/* Clover announces the extension but lacks the operation. */
uint amd_bitalign(uint src0, uint src1, uint src2)
{
    uint dest;
    __asm("v_alignbit_b32 %0, %2, %1, %3" : "=v"(dest) : "v"(src1), "v"(src0), "v"(src2));
    return dest;
}
uint2 amd_bitalign2(uint2 src0, uint2 src1, uint2 src2)
{
    uint2 dest;
    __asm("v_alignbit_b32 %0, %2, %1, %3" : "=v"(dest.x) : "v"(src1.x), "v"(src0.x), "v"(src2.x));
    __asm("v_alignbit_b32 %0, %2, %1, %3" : "=v"(dest.y) : "v"(src1.y), "v"(src0.y), "v"(src2.y));
    return dest;
}
#define BITALIGN amd_bitalign2
#else
#pragma OPENCL EXTENSION cl_amd_media_ops : enable
#define BITALIGN amd_bitalign
#endif
#define USE_BITALIGN 1
#endif

#if defined(LEGACY) && defined(USE_BITALIGN)
#define BARRIER() mem_fence(CLK_LOCAL_MEM_FENCE)
#else
#define BARRIER() barrier(CLK_LOCAL_MEM_FENCE)
#endif

#define FNV_PRIME 0x01000193U
#define fnv(x, y) ((x) * FNV_PRIME ^ (y))
#define fnv_reduce(v) fnv(fnv(fnv((v).x, (v).y), (v).z), (v).w)

/* A lane is a 64-bit value held as two 32-bit halves (x low, y high). */
#ifdef USE_BITALIGN
/* Rotations by 1 .. 31, and by 33 .. 63 after swapping the halves. */
#define ROL2_LO(v, n) BITALIGN((v).xy, (v).yx, (uint2)(32u - (n)))
#define ROL2_HI(v, n) BITALIGN((v).yx, (v).xy, (uint2)(64u - (n)))
#else
#define ROL2_LO(v, n) as_uint2(rotate(as_ulong(v), (ulong)(n)))
#define ROL2_HI(v, n) as_uint2(rotate(as_ulong(v), (ulong)(n)))
#endif
#define ROL2(v, n) ((n) == 32 ? (v).yx : ((n) < 32 ? ROL2_LO(v, n) : ROL2_HI(v, n)))

__constant uint2 const Keccak_f1600_RC[24] = {
    (uint2)(0x00000001, 0x00000000), (uint2)(0x00008082, 0x00000000), (uint2)(0x0000808a, 0x80000000),
    (uint2)(0x80008000, 0x80000000), (uint2)(0x0000808b, 0x00000000), (uint2)(0x80000001, 0x00000000),
    (uint2)(0x80008081, 0x80000000), (uint2)(0x00008009, 0x80000000), (uint2)(0x0000008a, 0x00000000),
    (uint2)(0x00000088, 0x00000000), (uint2)(0x80008009, 0x00000000), (uint2)(0x8000000a, 0x00000000),
    (uint2)(0x8000808b, 0x00000000), (uint2)(0x0000008b, 0x80000000), (uint2)(0x00008089, 0x80000000),
    (uint2)(0x00008003, 0x80000000), (uint2)(0x00008002, 0x80000000), (uint2)(0x00000080, 0x80000000),
    (uint2)(0x0000800a, 0x00000000), (uint2)(0x8000000a, 0x80000000), (uint2)(0x80008081, 0x80000000),
    (uint2)(0x00008080, 0x80000000), (uint2)(0x80000001, 0x00000000), (uint2)(0x80008008, 0x80000000),
};

/* theta, rho and pi of one round: a -> b. */
#define KECCAK_THETA_RHO_PI(a, b)                                                   \
    {                                                                               \
        uint2 c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];                             \
        uint2 c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];                             \
        uint2 c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];                             \
        uint2 c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];                             \
        uint2 c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];                             \
        uint2 d0 = c4 ^ ROL2(c1, 1);                                                \
        uint2 d1 = c0 ^ ROL2(c2, 1);                                                \
        uint2 d2 = c1 ^ ROL2(c3, 1);                                                \
        uint2 d3 = c2 ^ ROL2(c4, 1);                                                \
        uint2 d4 = c3 ^ ROL2(c0, 1);                                                \
        b[0] = a[0] ^ d0;                                                           \
        b[10] = ROL2(a[1] ^ d1, 1);                                                 \
        b[20] = ROL2(a[2] ^ d2, 62);                                                \
        b[5] = ROL2(a[3] ^ d3, 28);                                                 \
        b[15] = ROL2(a[4] ^ d4, 27);                                                \
        b[16] = ROL2(a[5] ^ d0, 36);                                                \
        b[1] = ROL2(a[6] ^ d1, 44);                                                 \
        b[11] = ROL2(a[7] ^ d2, 6);                                                 \
        b[21] = ROL2(a[8] ^ d3, 55);                                                \
        b[6] = ROL2(a[9] ^ d4, 20);                                                 \
        b[7] = ROL2(a[10] ^ d0, 3);                                                 \
        b[17] = ROL2(a[11] ^ d1, 10);                                               \
        b[2] = ROL2(a[12] ^ d2, 43);                                                \
        b[12] = ROL2(a[13] ^ d3, 25);                                               \
        b[22] = ROL2(a[14] ^ d4, 39);                                               \
        b[23] = ROL2(a[15] ^ d0, 41);                                               \
        b[8] = ROL2(a[16] ^ d1, 45);                                                \
        b[18] = ROL2(a[17] ^ d2, 15);                                               \
        b[3] = ROL2(a[18] ^ d3, 21);                                                \
        b[13] = ROL2(a[19] ^ d4, 8);                                                \
        b[14] = ROL2(a[20] ^ d0, 18);                                               \
        b[24] = ROL2(a[21] ^ d1, 2);                                                \
        b[9] = ROL2(a[22] ^ d2, 61);                                                \
        b[19] = ROL2(a[23] ^ d3, 56);                                               \
        b[4] = ROL2(a[24] ^ d4, 14);                                                \
    }

#define CHI(a, b, i) a[i] = b[i] ^ (~b[((i) % 5 + 1) % 5 + (i) / 5 * 5] & b[((i) % 5 + 2) % 5 + (i) / 5 * 5])

/* Keccak-f[1600]; the last round completes only the first `out_size` lanes
 * (1, 5, 10 or 25). */
void keccak_f1600(uint2* a, uint out_size)
{
    uint2 b[25];
    for (uint r = 0; r < 23; ++r)
    {
        KECCAK_THETA_RHO_PI(a, b)
        for (uint i = 0; i < 25; ++i)
            CHI(a, b, i);
        a[0] ^= Keccak_f1600_RC[r];
    }
    KECCAK_THETA_RHO_PI(a, b)
    for (uint i = 0; i < out_size; ++i)
        CHI(a, b, i);
    a[0] ^= Keccak_f1600_RC[23];
}

typedef union
{
    uint words[16];
    uint2 uint2s[8];
    uint4 uint4s[4];
} hash64_t;

typedef union
{
    uint words[32];
    uint4 uint4s[8];
    uint8 uint8s[4];
} hash128_t;

/* Keccak-512 of one 64-byte node, Keccak padding (byte 64 = 0x01, byte 71 = 0x80). */
void SHA3_512(uint2* s)
{
    uint2 st[25];
    for (uint i = 0; i < 8; ++i)
        st[i] = s[i];
    st[8] = (uint2)(0x00000001, 0x80000000);
    for (uint i = 9; i < 25; ++i)
        st[i] = (uint2)(0);
    keccak_f1600(st, 10);
    for (uint i = 0; i < 8; ++i)
        s[i] = st[i];
}

typedef struct
{
    struct
    {
        uint gid;
        uint mix[8];
        uint pad[7];
    } rslt[MAX_OUTPUTS];
    uint count;
    uint hashCount;
    uint abort;
} search_results;

__kernel void GenerateDAG(uint start, __global const uint16* _Cache, __global uint16* _DAG0,
    __global uint16* _DAG1, uint light_size)
{
    __global const hash64_t* Cache = (__global const hash64_t*)_Cache;
    __global hash64_t* DAG0 = (__global hash64_t*)_DAG0;
    __global hash64_t* DAG1 = (__global hash64_t*)_DAG1;

    __local hash64_t sharebuf[WORKSIZE];
    __local uint indexbuf[WORKSIZE];

    const uint gid = get_global_id(0);
    const uint node_index = start + gid;
    const uint thread_id = gid & 3;
    const uint quad = get_local_id(0) & ~3U;
    __local hash64_t* dagNode = sharebuf + quad;
    __local uint* parents = indexbuf + quad;

    hash64_t dag;
    dag = Cache[node_index % light_size];
    dag.words[0] ^= node_index;
    SHA3_512(dag.uint2s);
    dagNode[thread_id] = dag;
    BARRIER();

    for (uint i = 0; i < 256; ++i)
    {
        parents[thread_id] = fnv(node_index ^ i, dagNode[thread_id].words[i % 16]) % light_size;
        BARRIER();
        for (uint t = 0; t < 4; ++t)
        {
            const uint parent = parents[t];
            dagNode[t].uint4s[thread_id] = fnv(dagNode[t].uint4s[thread_id], Cache[parent].uint4s[thread_id]);
            BARRIER();
        }
    }

    dag = dagNode[thread_id];
    SHA3_512(dag.uint2s);

    const uint item = node_index >> 1;
    __global hash64_t* buffer = (item & 1) ? DAG1 : DAG0;
    buffer[2 * (item >> 1) + (node_index & 1)] = dag;
}

__kernel __attribute__((reqd_work_group_size(WORKSIZE, 1, 1))) void search(
    __global volatile search_results* restrict g_output, __constant uint2 const* g_header,
    __global ulong8 const* _g_dag0, __global ulong8 const* _g_dag1, uint dag_size, ulong start_nonce,
    ulong target)
{
#ifdef FAST_EXIT
    if (g_output->abort)
        return;
#endif
    __global hash128_t const* g_dag0 = (__global hash128_t const*)_g_dag0;
    __global hash128_t const* g_dag1 = (__global hash128_t const*)_g_dag1;

    __local uint share_seed[WORKSIZE / 4][16];
    __local uint share_index[WORKSIZE / 4][2];
    __local uint share_mix[WORKSIZE / 4][8];

    const uint thread_id = get_local_id(0) & 3;
    const uint hash_id = get_local_id(0) >> 2;
    const uint gid = get_global_id(0);
    const ulong nonce = start_nonce + gid;

    /* Seed: Keccak-512 of header and nonce (byte 40 = 0x01, byte 71 = 0x80). */
    uint2 state[25];
    for (uint i = 0; i < 4; ++i)
        state[i] = g_header[i];
    state[4] = as_uint2(nonce);
    state[5] = (uint2)(1, 0);
    state[6] = (uint2)(0);
    state[7] = (uint2)(0);
    state[8] = (uint2)(0, 0x80000000);
    for (uint i = 9; i < 25; ++i)
        state[i] = (uint2)(0);
    keccak_f1600(state, 10);

    uint mixhash[8];
    for (uint m = 0; m < 4; ++m)
    {
        if (m == thread_id)
            for (uint i = 0; i < 8; ++i)
            {
                share_seed[hash_id][2 * i] = state[i].x;
                share_seed[hash_id][2 * i + 1] = state[i].y;
            }
        BARRIER();

        /* The mix is the seed twice: even lanes hold words 0-7, odd lanes 8-15. */
        uint mix[8];
        for (uint i = 0; i < 8; ++i)
            mix[i] = share_seed[hash_id][(thread_id & 1) * 8 + i];
        const uint init0 = share_seed[hash_id][0];
        BARRIER();

        for (uint a = 0; a < ACCESSES; a += 8)
        {
            /* Block a / 8 reads mix words 8 * owner .. + 7, which the owner holds. */
            const bool owner = thread_id == ((a / 8) & 3);
            for (uint x = 0; x < 8; ++x)
            {
                if (owner)
                    share_index[hash_id][x & 1] = fnv(init0 ^ (a + x), mix[x]) % dag_size;
                BARRIER();
                const uint index = share_index[hash_id][x & 1];
                __global hash128_t const* item = (index & 1) ? &g_dag1[index >> 1] : &g_dag0[index >> 1];
                const uint8 q = item->uint8s[thread_id];
                mix[0] = fnv(mix[0], q.s0);
                mix[1] = fnv(mix[1], q.s1);
                mix[2] = fnv(mix[2], q.s2);
                mix[3] = fnv(mix[3], q.s3);
                mix[4] = fnv(mix[4], q.s4);
                mix[5] = fnv(mix[5], q.s5);
                mix[6] = fnv(mix[6], q.s6);
                mix[7] = fnv(mix[7], q.s7);
            }
        }

        share_mix[hash_id][2 * thread_id] = fnv(fnv(fnv(mix[0], mix[1]), mix[2]), mix[3]);
        share_mix[hash_id][2 * thread_id + 1] = fnv(fnv(fnv(mix[4], mix[5]), mix[6]), mix[7]);
        BARRIER();
        if (m == thread_id)
            for (uint i = 0; i < 8; ++i)
                mixhash[i] = share_mix[hash_id][i];
        BARRIER();
    }

    /* Final: Keccak-256 of seed and mix hash (byte 96 = 0x01, byte 135 = 0x80). */
    for (uint i = 0; i < 4; ++i)
        state[8 + i] = (uint2)(mixhash[2 * i], mixhash[2 * i + 1]);
    state[12] = (uint2)(1, 0);
    for (uint i = 13; i < 25; ++i)
        state[i] = (uint2)(0);
    state[16] = (uint2)(0, 0x80000000);
    keccak_f1600(state, 1);

#ifdef FAST_EXIT
    if (get_local_id(0) == 0)
        atomic_inc(&g_output->hashCount);
#endif

    if (as_ulong(as_uchar8(as_ulong(state[0])).s76543210) <= target)
    {
#ifdef FAST_EXIT
        atomic_inc(&g_output->abort);
#endif
        const uint slot = min((uint)(MAX_OUTPUTS - 1), atomic_inc(&g_output->count));
        g_output->rslt[slot].gid = gid;
        for (uint i = 0; i < 8; ++i)
            g_output->rslt[slot].mix[i] = mixhash[i];
    }
}
)ETHASHCL";

}  // namespace eth
}  // namespace dev
