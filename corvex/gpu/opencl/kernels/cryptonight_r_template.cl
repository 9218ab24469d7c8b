
// The cn/r main loop of one height: variant 2 with the height's random math
// on r0..r8 in place of the division and square root.
__attribute__((reqd_work_group_size(WORKSIZE, 1, 1)))
__kernel void KERNEL_NAME(__global ulong *input, __global uint4 *Scratchpad, __global ulong *states, uint Threads)
{
    CN_LOOP_BEGIN;

    uint r0 = (uint)state[12];
    uint r1 = (uint)(state[12] >> 32);
    uint r2 = (uint)state[13];
    uint r3 = (uint)(state[13] >> 32);
    uint r4, r5, r6, r7, r8;

    #pragma unroll CN_UNROLL
    for (uint i = 0; i < ITERATIONS; ++i) {
        const uint idx0  = (uint)a0 & MASK;
        const ulong2 key = (ulong2)(a0, a1);
        ulong2 c         = as_ulong2(AES_ROUND(SCRATCH(idx0), as_uint4(key)));
        {
            const ulong2 c1 = as_ulong2(SCRATCH(idx0 ^ 0x10));
            const ulong2 c2 = as_ulong2(SCRATCH(idx0 ^ 0x20));
            const ulong2 c3 = as_ulong2(SCRATCH(idx0 ^ 0x30));
            SCRATCH(idx0 ^ 0x10) = as_uint4(c3 + bx1);
            SCRATCH(idx0 ^ 0x20) = as_uint4(c1 + bx0);
            SCRATCH(idx0 ^ 0x30) = as_uint4(c2 + key);
            c ^= c1 ^ c2 ^ c3;
        }
        SCRATCH(idx0) = as_uint4(c ^ bx0);

        const uint idx1    = (uint)c.s0 & MASK;
        ulong2 tmp         = as_ulong2(SCRATCH(idx1));
        const ulong2 start = (ulong2)(a0, a1);

        tmp.s0 ^= (ulong)(r0 + r1) | ((ulong)(r2 + r3) << 32);
        r4 = (uint)a0;
        r5 = (uint)a1;
        r6 = (uint)bx0.s0;
        r7 = (uint)bx1.s0;
        r8 = (uint)bx1.s1;

CORVEX_INCLUDE_RANDOM_MATH

        a0 ^= (ulong)r2 | ((ulong)r3 << 32);
        a1 ^= (ulong)r0 | ((ulong)r1 << 32);

        const ulong hi = mul_hi(c.s0, tmp.s0);
        const ulong lo = c.s0 * tmp.s0;
        {
            const ulong2 c1 = as_ulong2(SCRATCH(idx1 ^ 0x10));
            const ulong2 c2 = as_ulong2(SCRATCH(idx1 ^ 0x20));
            const ulong2 c3 = as_ulong2(SCRATCH(idx1 ^ 0x30));
            SCRATCH(idx1 ^ 0x10) = as_uint4(c3 + bx1);
            SCRATCH(idx1 ^ 0x20) = as_uint4(c1 + bx0);
            SCRATCH(idx1 ^ 0x30) = as_uint4(c2 + start);
            c ^= c1 ^ c2 ^ c3;
        }

        a0 += hi;
        a1 += lo;
        SCRATCH(idx1) = as_uint4((ulong2)(a0, a1));
        a0 ^= tmp.s0;
        a1 ^= tmp.s1;
        bx1 = bx0;
        bx0 = c;
    }
}
