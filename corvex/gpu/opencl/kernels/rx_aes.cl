// The AES parts of RandomX: one encryption or decryption round on a 16-byte
// column through T-tables, the 1-round generator that fills the scratchpad,
// the 4-round generator that makes the program entropy, and the 1-round hash
// of the scratchpad. Four work-items per hash, one per 16-byte column; the
// columns never mix. Columns are uint4 of little-endian words, byte 4c + r
// being row r of AES column c.

__constant uint RX_AES_TE0[256] = {
    0xa56363c6U, 0x847c7cf8U, 0x997777eeU, 0x8d7b7bf6U, 0x0df2f2ffU, 0xbd6b6bd6U, 0xb16f6fdeU, 0x54c5c591U,
    0x50303060U, 0x03010102U, 0xa96767ceU, 0x7d2b2b56U, 0x19fefee7U, 0x62d7d7b5U, 0xe6abab4dU, 0x9a7676ecU,
    0x45caca8fU, 0x9d82821fU, 0x40c9c989U, 0x877d7dfaU, 0x15fafaefU, 0xeb5959b2U, 0xc947478eU, 0x0bf0f0fbU,
    0xecadad41U, 0x67d4d4b3U, 0xfda2a25fU, 0xeaafaf45U, 0xbf9c9c23U, 0xf7a4a453U, 0x967272e4U, 0x5bc0c09bU,
    0xc2b7b775U, 0x1cfdfde1U, 0xae93933dU, 0x6a26264cU, 0x5a36366cU, 0x413f3f7eU, 0x02f7f7f5U, 0x4fcccc83U,
    0x5c343468U, 0xf4a5a551U, 0x34e5e5d1U, 0x08f1f1f9U, 0x937171e2U, 0x73d8d8abU, 0x53313162U, 0x3f15152aU,
    0x0c040408U, 0x52c7c795U, 0x65232346U, 0x5ec3c39dU, 0x28181830U, 0xa1969637U, 0x0f05050aU, 0xb59a9a2fU,
    0x0907070eU, 0x36121224U, 0x9b80801bU, 0x3de2e2dfU, 0x26ebebcdU, 0x6927274eU, 0xcdb2b27fU, 0x9f7575eaU,
    0x1b090912U, 0x9e83831dU, 0x742c2c58U, 0x2e1a1a34U, 0x2d1b1b36U, 0xb26e6edcU, 0xee5a5ab4U, 0xfba0a05bU,
    0xf65252a4U, 0x4d3b3b76U, 0x61d6d6b7U, 0xceb3b37dU, 0x7b292952U, 0x3ee3e3ddU, 0x712f2f5eU, 0x97848413U,
    0xf55353a6U, 0x68d1d1b9U, 0x00000000U, 0x2cededc1U, 0x60202040U, 0x1ffcfce3U, 0xc8b1b179U, 0xed5b5bb6U,
    0xbe6a6ad4U, 0x46cbcb8dU, 0xd9bebe67U, 0x4b393972U, 0xde4a4a94U, 0xd44c4c98U, 0xe85858b0U, 0x4acfcf85U,
    0x6bd0d0bbU, 0x2aefefc5U, 0xe5aaaa4fU, 0x16fbfbedU, 0xc5434386U, 0xd74d4d9aU, 0x55333366U, 0x94858511U,
    0xcf45458aU, 0x10f9f9e9U, 0x06020204U, 0x817f7ffeU, 0xf05050a0U, 0x443c3c78U, 0xba9f9f25U, 0xe3a8a84bU,
    0xf35151a2U, 0xfea3a35dU, 0xc0404080U, 0x8a8f8f05U, 0xad92923fU, 0xbc9d9d21U, 0x48383870U, 0x04f5f5f1U,
    0xdfbcbc63U, 0xc1b6b677U, 0x75dadaafU, 0x63212142U, 0x30101020U, 0x1affffe5U, 0x0ef3f3fdU, 0x6dd2d2bfU,
    0x4ccdcd81U, 0x140c0c18U, 0x35131326U, 0x2fececc3U, 0xe15f5fbeU, 0xa2979735U, 0xcc444488U, 0x3917172eU,
    0x57c4c493U, 0xf2a7a755U, 0x827e7efcU, 0x473d3d7aU, 0xac6464c8U, 0xe75d5dbaU, 0x2b191932U, 0x957373e6U,
    0xa06060c0U, 0x98818119U, 0xd14f4f9eU, 0x7fdcdca3U, 0x66222244U, 0x7e2a2a54U, 0xab90903bU, 0x8388880bU,
    0xca46468cU, 0x29eeeec7U, 0xd3b8b86bU, 0x3c141428U, 0x79dedea7U, 0xe25e5ebcU, 0x1d0b0b16U, 0x76dbdbadU,
    0x3be0e0dbU, 0x56323264U, 0x4e3a3a74U, 0x1e0a0a14U, 0xdb494992U, 0x0a06060cU, 0x6c242448U, 0xe45c5cb8U,
    0x5dc2c29fU, 0x6ed3d3bdU, 0xefacac43U, 0xa66262c4U, 0xa8919139U, 0xa4959531U, 0x37e4e4d3U, 0x8b7979f2U,
    0x32e7e7d5U, 0x43c8c88bU, 0x5937376eU, 0xb76d6ddaU, 0x8c8d8d01U, 0x64d5d5b1U, 0xd24e4e9cU, 0xe0a9a949U,
    0xb46c6cd8U, 0xfa5656acU, 0x07f4f4f3U, 0x25eaeacfU, 0xaf6565caU, 0x8e7a7af4U, 0xe9aeae47U, 0x18080810U,
    0xd5baba6fU, 0x887878f0U, 0x6f25254aU, 0x722e2e5cU, 0x241c1c38U, 0xf1a6a657U, 0xc7b4b473U, 0x51c6c697U,
    0x23e8e8cbU, 0x7cdddda1U, 0x9c7474e8U, 0x211f1f3eU, 0xdd4b4b96U, 0xdcbdbd61U, 0x868b8b0dU, 0x858a8a0fU,
    0x907070e0U, 0x423e3e7cU, 0xc4b5b571U, 0xaa6666ccU, 0xd8484890U, 0x05030306U, 0x01f6f6f7U, 0x120e0e1cU,
    0xa36161c2U, 0x5f35356aU, 0xf95757aeU, 0xd0b9b969U, 0x91868617U, 0x58c1c199U, 0x271d1d3aU, 0xb99e9e27U,
    0x38e1e1d9U, 0x13f8f8ebU, 0xb398982bU, 0x33111122U, 0xbb6969d2U, 0x70d9d9a9U, 0x898e8e07U, 0xa7949433U,
    0xb69b9b2dU, 0x221e1e3cU, 0x92878715U, 0x20e9e9c9U, 0x49cece87U, 0xff5555aaU, 0x78282850U, 0x7adfdfa5U,
    0x8f8c8c03U, 0xf8a1a159U, 0x80898909U, 0x170d0d1aU, 0xdabfbf65U, 0x31e6e6d7U, 0xc6424284U, 0xb86868d0U,
    0xc3414182U, 0xb0999929U, 0x772d2d5aU, 0x110f0f1eU, 0xcbb0b07bU, 0xfc5454a8U, 0xd6bbbb6dU, 0x3a16162cU,
};

__constant uint RX_AES_TD0[256] = {
    0x50a7f451U, 0x5365417eU, 0xc3a4171aU, 0x965e273aU, 0xcb6bab3bU, 0xf1459d1fU, 0xab58faacU, 0x9303e34bU,
    0x55fa3020U, 0xf66d76adU, 0x9176cc88U, 0x254c02f5U, 0xfcd7e54fU, 0xd7cb2ac5U, 0x80443526U, 0x8fa362b5U,
    0x495ab1deU, 0x671bba25U, 0x980eea45U, 0xe1c0fe5dU, 0x02752fc3U, 0x12f04c81U, 0xa397468dU, 0xc6f9d36bU,
    0xe75f8f03U, 0x959c9215U, 0xeb7a6dbfU, 0xda595295U, 0x2d83bed4U, 0xd3217458U, 0x2969e049U, 0x44c8c98eU,
    0x6a89c275U, 0x78798ef4U, 0x6b3e5899U, 0xdd71b927U, 0xb64fe1beU, 0x17ad88f0U, 0x66ac20c9U, 0xb43ace7dU,
    0x184adf63U, 0x82311ae5U, 0x60335197U, 0x457f5362U, 0xe07764b1U, 0x84ae6bbbU, 0x1ca081feU, 0x942b08f9U,
    0x58684870U, 0x19fd458fU, 0x876cde94U, 0xb7f87b52U, 0x23d373abU, 0xe2024b72U, 0x578f1fe3U, 0x2aab5566U,
    0x0728ebb2U, 0x03c2b52fU, 0x9a7bc586U, 0xa50837d3U, 0xf2872830U, 0xb2a5bf23U, 0xba6a0302U, 0x5c8216edU,
    0x2b1ccf8aU, 0x92b479a7U, 0xf0f207f3U, 0xa1e2694eU, 0xcdf4da65U, 0xd5be0506U, 0x1f6234d1U, 0x8afea6c4U,
    0x9d532e34U, 0xa055f3a2U, 0x32e18a05U, 0x75ebf6a4U, 0x39ec830bU, 0xaaef6040U, 0x069f715eU, 0x51106ebdU,
    0xf98a213eU, 0x3d06dd96U, 0xae053eddU, 0x46bde64dU, 0xb58d5491U, 0x055dc471U, 0x6fd40604U, 0xff155060U,
    0x24fb9819U, 0x97e9bdd6U, 0xcc434089U, 0x779ed967U, 0xbd42e8b0U, 0x888b8907U, 0x385b19e7U, 0xdbeec879U,
    0x470a7ca1U, 0xe90f427cU, 0xc91e84f8U, 0x00000000U, 0x83868009U, 0x48ed2b32U, 0xac70111eU, 0x4e725a6cU,
    0xfbff0efdU, 0x5638850fU, 0x1ed5ae3dU, 0x27392d36U, 0x64d90f0aU, 0x21a65c68U, 0xd1545b9bU, 0x3a2e3624U,
    0xb1670a0cU, 0x0fe75793U, 0xd296eeb4U, 0x9e919b1bU, 0x4fc5c080U, 0xa220dc61U, 0x694b775aU, 0x161a121cU,
    0x0aba93e2U, 0xe52aa0c0U, 0x43e0223cU, 0x1d171b12U, 0x0b0d090eU, 0xadc78bf2U, 0xb9a8b62dU, 0xc8a91e14U,
    0x8519f157U, 0x4c0775afU, 0xbbdd99eeU, 0xfd607fa3U, 0x9f2601f7U, 0xbcf5725cU, 0xc53b6644U, 0x347efb5bU,
    0x7629438bU, 0xdcc623cbU, 0x68fcedb6U, 0x63f1e4b8U, 0xcadc31d7U, 0x10856342U, 0x40229713U, 0x2011c684U,
    0x7d244a85U, 0xf83dbbd2U, 0x1132f9aeU, 0x6da129c7U, 0x4b2f9e1dU, 0xf330b2dcU, 0xec52860dU, 0xd0e3c177U,
    0x6c16b32bU, 0x99b970a9U, 0xfa489411U, 0x2264e947U, 0xc48cfca8U, 0x1a3ff0a0U, 0xd82c7d56U, 0xef903322U,
    0xc74e4987U, 0xc1d138d9U, 0xfea2ca8cU, 0x360bd498U, 0xcf81f5a6U, 0x28de7aa5U, 0x268eb7daU, 0xa4bfad3fU,
    0xe49d3a2cU, 0x0d927850U, 0x9bcc5f6aU, 0x62467e54U, 0xc2138df6U, 0xe8b8d890U, 0x5ef7392eU, 0xf5afc382U,
    0xbe805d9fU, 0x7c93d069U, 0xa92dd56fU, 0xb31225cfU, 0x3b99acc8U, 0xa77d1810U, 0x6e639ce8U, 0x7bbb3bdbU,
    0x097826cdU, 0xf418596eU, 0x01b79aecU, 0xa89a4f83U, 0x656e95e6U, 0x7ee6ffaaU, 0x08cfbc21U, 0xe6e815efU,
    0xd99be7baU, 0xce366f4aU, 0xd4099feaU, 0xd67cb029U, 0xafb2a431U, 0x31233f2aU, 0x3094a5c6U, 0xc066a235U,
    0x37bc4e74U, 0xa6ca82fcU, 0xb0d090e0U, 0x15d8a733U, 0x4a9804f1U, 0xf7daec41U, 0x0e50cd7fU, 0x2ff69117U,
    0x8dd64d76U, 0x4db0ef43U, 0x544daaccU, 0xdf0496e4U, 0xe3b5d19eU, 0x1b886a4cU, 0xb81f2cc1U, 0x7f516546U,
    0x04ea5e9dU, 0x5d358c01U, 0x737487faU, 0x2e410bfbU, 0x5a1d67b3U, 0x52d2db92U, 0x335610e9U, 0x1347d66dU,
    0x8c61d79aU, 0x7a0ca137U, 0x8e14f859U, 0x893c13ebU, 0xee27a9ceU, 0x35c961b7U, 0xede51ce1U, 0x3cb1477aU,
    0x59dfd29cU, 0x3f73f255U, 0x79ce1418U, 0xbf37c773U, 0xeacdf753U, 0x5baafd5fU, 0x146f3ddfU, 0x86db4478U,
    0x81f3afcaU, 0x3ec468b9U, 0x2c342438U, 0x5f40a3c2U, 0x72c31d16U, 0x0c25e2bcU, 0x8b493c28U, 0x41950dffU,
    0x7101a839U, 0xdeb30c08U, 0x9ce4b4d8U, 0x90c15664U, 0x6184cb7bU, 0x70b632d5U, 0x745c6c48U, 0x4257b8d0U,
};


// aesenc: ShiftRows, SubBytes, MixColumns, then XOR with the key.
inline uint4 rx_aesenc(uint4 s, uint4 k)
{
    uint4 o;
    o.x = RX_AES_TE0[s.x & 0xFF] ^ rotate(RX_AES_TE0[(s.y >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TE0[(s.z >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TE0[s.w >> 24], 24U);
    o.y = RX_AES_TE0[s.y & 0xFF] ^ rotate(RX_AES_TE0[(s.z >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TE0[(s.w >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TE0[s.x >> 24], 24U);
    o.z = RX_AES_TE0[s.z & 0xFF] ^ rotate(RX_AES_TE0[(s.w >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TE0[(s.x >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TE0[s.y >> 24], 24U);
    o.w = RX_AES_TE0[s.w & 0xFF] ^ rotate(RX_AES_TE0[(s.x >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TE0[(s.y >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TE0[s.z >> 24], 24U);
    return o ^ k;
}

// aesdec: InvShiftRows, InvSubBytes, InvMixColumns, then XOR with the key.
inline uint4 rx_aesdec(uint4 s, uint4 k)
{
    uint4 o;
    o.x = RX_AES_TD0[s.x & 0xFF] ^ rotate(RX_AES_TD0[(s.w >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TD0[(s.z >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TD0[s.y >> 24], 24U);
    o.y = RX_AES_TD0[s.y & 0xFF] ^ rotate(RX_AES_TD0[(s.x >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TD0[(s.w >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TD0[s.z >> 24], 24U);
    o.z = RX_AES_TD0[s.z & 0xFF] ^ rotate(RX_AES_TD0[(s.y >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TD0[(s.x >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TD0[s.w >> 24], 24U);
    o.w = RX_AES_TD0[s.w & 0xFF] ^ rotate(RX_AES_TD0[(s.z >> 8) & 0xFF], 8U) ^
          rotate(RX_AES_TD0[(s.y >> 16) & 0xFF], 16U) ^ rotate(RX_AES_TD0[s.x >> 24], 24U);
    return o ^ k;
}

// Columns 0 and 2 decrypt, 1 and 3 encrypt.
inline uint4 rx_aes_round(uint col, uint4 s, uint4 k)
{
    return (col & 1) ? rx_aesenc(s, k) : rx_aesdec(s, k);
}

// The 1-round generator's keys, one per column.
__constant uint4 RX_AES_GEN1R_KEYS[4] = {
    (uint4)(0x6daca553U, 0x62716609U, 0xdbb5552bU, 0xb4f44917U),
    (uint4)(0x6d7caf07U, 0x846a710dU, 0x1725d378U, 0x0da1dc4eU),
    (uint4)(0x3f1262f1U, 0x9f947ec6U, 0xf4c0794fU, 0x3e20e345U),
    (uint4)(0x6aef8135U, 0xb1ba317cU, 0x16314c88U, 0x49169154U),
};

// The 4-round generator's keys: key0 .. key7 of version 104 and later.
__constant uint4 RX_AES_GEN4R_KEYS[8] = {
    (uint4)(0x6421aaddU, 0xd1833ddbU, 0x2f546d2bU, 0x99e5d23fU),
    (uint4)(0xb20e3450U, 0xb6913f55U, 0x06f79d53U, 0xa5dfcde5U),
    (uint4)(0x5c3ed904U, 0x515e7bafU, 0x0aa4679fU, 0x171c02bfU),
    (uint4)(0x85623763U, 0xe78f5d08U, 0xcd673785U, 0xd8ded291U),
    (uint4)(0xb5826f73U, 0xe3d6a7a6U, 0x3d518b6dU, 0x229effb4U),
    (uint4)(0xc7566bf3U, 0x9c10b3d9U, 0xe9024d4eU, 0xb272b7d2U),
    (uint4)(0xf273c9e7U, 0xf765a38bU, 0x2ba9660aU, 0xf63befa7U),
    (uint4)(0x7a7cd609U, 0x915839deU, 0x0c06d1fdU, 0xc0b0762dU),
};

// The older key set of version 103: four keys, used for both halves.
__constant uint4 RX_AES_GEN4R_KEYS_V1[4] = {
    (uint4)(0xf890465dU, 0x7ffbe4a6U, 0x141f82b7U, 0xcf359e95U),
    (uint4)(0x6a55c450U, 0xfee8278aU, 0xbd5c5ac3U, 0x6741ffdcU),
    (uint4)(0x114c47a4U, 0xd524fde4U, 0xa7279ad2U, 0x3d324aacU),
    (uint4)(0x810c3a2aU, 0x99a9aeffU, 0x42d3dbd9U, 0x76f6db08U),
};

// The 1-round hash's initial state and its two finishing keys.
__constant uint4 RX_AES_HASH1R_STATE[4] = {
    (uint4)(0x92b52c0dU, 0x9fa856deU, 0xcc82db47U, 0xd7983aadU),
    (uint4)(0x338d996eU, 0x15c7b798U, 0xf59e125aU, 0xace78057U),
    (uint4)(0x6a770017U, 0xae62c7d0U, 0x5079506bU, 0xe8a07ce4U),
    (uint4)(0x630a240cU, 0x07ad828dU, 0x79a10005U, 0x7e994948U),
};

__constant uint4 RX_AES_HASH1R_XKEYS[2] = {
    (uint4)(0xf6fa8389U, 0x8b24949fU, 0x90dc56bfU, 0x06890201U),
    (uint4)(0x61b263d1U, 0x51f4e03cU, 0xee1043c6U, 0xed18f99bU),
};


// The scratchpad of each hash (SCRATCHPAD_L3 bytes, SCRATCHPAD_STRIDE apart)
// from the 1-round generator seeded with the hash's 64 bytes in `hashes`;
// the final generator state goes back to `hashes`. The version does not
// matter to this generator.
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void fillAes1Rx4_scratchpad(__global void *state, __global void *out, uint batch_size, uint rx_version)
{
    const uint global_index = get_global_id(0);
    const uint hash         = global_index / 4;
    const uint col          = global_index % 4;
    if (hash >= batch_size) {
        return;
    }

    __global uint4 *s = (__global uint4 *)state + hash * 4 + col;
    __global uint4 *p = (__global uint4 *)((__global uchar *)out + (size_t)hash * SCRATCHPAD_STRIDE) + col;
    const uint4 key   = RX_AES_GEN1R_KEYS[col];

    uint4 x = *s;
    for (uint i = 0; i < SCRATCHPAD_L3 / 64; ++i) {
        x          = rx_aes_round(col, x, key);
        p[i * 4]   = x;
    }
    *s = x;
}


// The entropy of one program per hash (128 bytes of configuration, then 8
// bytes per instruction; ENTROPY_SIZE bytes apart) from the 4-round generator
// seeded with the hash's 64 bytes in `hashes`, which get the final state.
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void fillAes4Rx4_entropy(__global void *state, __global void *out, uint batch_size, uint rx_version)
{
    const uint global_index = get_global_id(0);
    const uint hash         = global_index / 4;
    const uint col          = global_index % 4;
    if (hash >= batch_size) {
        return;
    }

    uint4 k[4];
    for (uint i = 0; i < 4; ++i) {
        k[i] = rx_version < 104 ? RX_AES_GEN4R_KEYS_V1[i] : RX_AES_GEN4R_KEYS[(col & 2) * 2 + i];
    }

    __global uint4 *s = (__global uint4 *)state + hash * 4 + col;
    __global uint4 *p = (__global uint4 *)((__global uchar *)out + (size_t)hash * ENTROPY_SIZE) + col;

    uint4 x = *s;
    for (uint i = 0; i < (128 + 8 * RANDOMX_PROGRAM_SIZE) / 64; ++i) {
        x        = rx_aes_round(col, x, k[0]);
        x        = rx_aes_round(col, x, k[1]);
        x        = rx_aes_round(col, x, k[2]);
        x        = rx_aes_round(col, x, k[3]);
        p[i * 4] = x;
    }
    *s = x;
}


// The 1-round AES hash of each hash's scratchpad into the 64 bytes at
// hash_offset of its register area (registers_stride bytes apart).
__attribute__((reqd_work_group_size(64, 1, 1)))
__kernel void hashAes1Rx4(__global const void *input, __global void *hash, uint hash_offset, uint registers_stride,
                          uint batch_size)
{
    const uint global_index = get_global_id(0);
    const uint h            = global_index / 4;
    const uint col          = global_index % 4;
    if (h >= batch_size) {
        return;
    }

    __global const uint4 *p =
        (__global const uint4 *)((__global const uchar *)input + (size_t)h * SCRATCHPAD_STRIDE) + col;

    // Columns 0 and 2 encrypt, 1 and 3 decrypt, with the data as the key.
    uint4 x = RX_AES_HASH1R_STATE[col];
    for (uint i = 0; i < SCRATCHPAD_L3 / 64; ++i) {
        x = (col & 1) ? rx_aesdec(x, p[i * 4]) : rx_aesenc(x, p[i * 4]);
    }
    x = (col & 1) ? rx_aesdec(x, RX_AES_HASH1R_XKEYS[0]) : rx_aesenc(x, RX_AES_HASH1R_XKEYS[0]);
    x = (col & 1) ? rx_aesdec(x, RX_AES_HASH1R_XKEYS[1]) : rx_aesenc(x, RX_AES_HASH1R_XKEYS[1]);

    __global uint4 *dst = (__global uint4 *)((__global uchar *)hash + (size_t)h * registers_stride + hash_offset);
    dst[col] = x;
}
