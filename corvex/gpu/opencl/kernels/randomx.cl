// The RandomX kernels: BLAKE2b of the blob, the AES scratchpad and entropy
// generators, the program interpreter (init_vm, execute_vm), the AES hash of
// the scratchpad, BLAKE2b of the register file and the share search. The host
// defines ALGO (an algorithm id), WORKERS_PER_HASH and GCN_VERSION. Per hash:
// 64 bytes in `hashes`, SCRATCHPAD_STRIDE bytes of scratchpad, ENTROPY_SIZE
// bytes of entropy, 4 bytes of rounding mode and a VM area of
// RANDOMX_PROGRAM_SIZE x 8 bytes whose first 256 bytes hold the register
// file after a program's last launch.

#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

#define ALGO_RX_0       0x72151200
#define ALGO_RX_WOW     0x72141177
#define ALGO_RX_ARQMA   0x72121061
#define ALGO_RX_GRAFT   0x72151267
#define ALGO_RX_KEVA    0x7214116b

// Scratchpad sizes, program size and the instruction frequencies (in the
// order of the instruction table below) of each variant.
#if ALGO == ALGO_RX_WOW
#   define SCRATCHPAD_L1 16384
#   define SCRATCHPAD_L2 131072
#   define SCRATCHPAD_L3 1048576
#   define RANDOMX_PROGRAM_SIZE 256
#   define RANDOMX_FREQUENCIES 25, 7, 16, 7, 16, 4, 4, 1, 4, 1, 8, 2, 15, 5, 10, 0, 4, 8, 20, 5, 20, 5, 6, 20, 4, 6, 16, 1, 16, 0
#elif ALGO == ALGO_RX_ARQMA
#   define SCRATCHPAD_L1 16384
#   define SCRATCHPAD_L2 131072
#   define SCRATCHPAD_L3 262144
#   define RANDOMX_PROGRAM_SIZE 256
#elif ALGO == ALGO_RX_KEVA
#   define SCRATCHPAD_L1 16384
#   define SCRATCHPAD_L2 131072
#   define SCRATCHPAD_L3 1048576
#   define RANDOMX_PROGRAM_SIZE 256
#elif ALGO == ALGO_RX_GRAFT
#   define SCRATCHPAD_L1 16384
#   define SCRATCHPAD_L2 262144
#   define SCRATCHPAD_L3 2097152
#   define RANDOMX_PROGRAM_SIZE 280
#   define RANDOMX_FREQUENCIES 16, 7, 16, 7, 16, 4, 4, 1, 4, 1, 8, 2, 15, 5, 7, 3, 4, 4, 16, 5, 16, 5, 6, 32, 4, 6, 25, 1, 16, 0
#else
#   define SCRATCHPAD_L1 16384
#   define SCRATCHPAD_L2 262144
#   define SCRATCHPAD_L3 2097152
#   define RANDOMX_PROGRAM_SIZE 256
#endif

#ifndef RANDOMX_FREQUENCIES
#   define RANDOMX_FREQUENCIES 16, 7, 16, 7, 16, 4, 4, 1, 4, 1, 8, 2, 15, 5, 8, 2, 4, 4, 16, 5, 16, 5, 6, 32, 4, 6, 25, 1, 16, 0
#endif

#define SCRATCHPAD_STRIDE (SCRATCHPAD_L3 + 64)
#define ENTROPY_SIZE 2688

#include "rx_blake2b.cl"
#include "rx_aes.cl"
#include "rx_vm.cl"
