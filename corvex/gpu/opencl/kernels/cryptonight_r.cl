// The header of a cn/r program: the AES tables and round, the scratchpad
// addressing and the loop helpers of the CryptoNight kernels. Ten main-loop
// kernels generated from cryptonight_r_template.cl follow it.

#include "cn_common.cl"
#include "cn_loop.cl"

#define ROT_BITS 32
