/*
 * Holds one constant parameter record for each RandomX family member, plus the single current
 * record that the hashing code reads. selectConfig copies a member record over currentConfig and
 * then calls apply. apply derives the masks and log2 sizes and rebuilds jitInstructionTable from
 * the member's instruction frequencies. The derived fields are zero in every member record and in
 * the initial current record, so they only hold values once selectConfig has run. The program*
 * queries read the member records directly and do not depend on which member is current.
 */
#include "corvex/randomx/variant_config.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace randomx {

namespace {

// Instruction weights in OpcodeType order, shared by every member that uses the rx/0 mix.
#define QS_RX0_FREQUENCIES                                                                          \
    16, 7, 16, 7, 16, 4, 4, 1, 4, 1, 8, 2, 15, 5, 8, 2, 4, 4, 16, 5, 16, 5, 6, 32, 4, 6, 25, 1, 16, 0

#define QS_RX0_AES_KEYS                                                                             \
    {0xd1833ddb6421aaddULL, 0x99e5d23f2f546d2bULL}, {0xb6913f55b20e3450ULL, 0xa5dfcde506f79d53ULL},   \
    {0x515e7baf5c3ed904ULL, 0x171c02bf0aa4679fULL}, {0xe78f5d0885623763ULL, 0xd8ded291cd673785ULL},   \
    {0xe3d6a7a6b5826f73ULL, 0x229effb43d518b6dULL}, {0x9c10b3d9c7566bf3ULL, 0xb272b7d2e9024d4eULL},   \
    {0xf765a38bf273c9e7ULL, 0xf63befa72ba9660aULL}, {0x915839de7a7cd609ULL, 0xc0b0762d0c06d1fdULL}

#define QS_WOW_AES_KEYS                                                                             \
    {0x7ffbe4a6f890465dULL, 0xcf359e95141f82b7ULL}, {0xfee8278a6a55c450ULL, 0x6741ffdcbd5c5ac3ULL},   \
    {0xd524fde4114c47a4ULL, 0x3d324aaca7279ad2ULL}, {0x99a9aeff810c3a2aULL, 0x76f6db0842d3dbd9ULL},   \
    {0x7ffbe4a6f890465dULL, 0xcf359e95141f82b7ULL}, {0xfee8278a6a55c450ULL, 0x6741ffdcbd5c5ac3ULL},   \
    {0xd524fde4114c47a4ULL, 0x3d324aaca7279ad2ULL}, {0x99a9aeff810c3a2aULL, 0x76f6db0842d3dbd9ULL}

// Fields follow declaration order: Argon2 iterations and lanes, salt, the L1, L2 and L3 scratchpad
// sizes, program size, iterations and count, frequencies, AES keys, and then the derived fields,
// left zero for apply.
const VariantConfig rx0Config = {
    3, 1, "RandomX\x03", 16384, 262144, 2097152, 256, 2048, 8, {QS_RX0_FREQUENCIES}, {QS_RX0_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

// Compared with rx/0, this member has half-size L2 and L3, 1024 iterations, 16 programs, and its
// own frequencies and keys.
const VariantConfig wowConfig = {
    3, 1, "RandomWOW\x01", 16384, 131072, 1048576, 256, 1024, 16,
    {25, 7, 16, 7, 16, 4, 4, 1, 4, 1, 8, 2, 15, 5, 10, 0, 4, 8, 20, 5, 20, 5, 6, 20, 4, 6, 16, 1, 16, 0},
    {QS_WOW_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

// Compared with rx/0, this member has one Argon2 iteration, an L3 of 262144 and 4 programs.
const VariantConfig arqConfig = {
    1, 1, "RandomARQ\x01", 16384, 131072, 262144, 256, 1024, 4, {QS_RX0_FREQUENCIES}, {QS_RX0_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

// This member has two Argon2 lanes and a programSize of 280, which equals MaxProgramSize. Its
// frequencies differ from rx/0 only in IROR_R and IROL_R.
const VariantConfig graftConfig = {
    3, 2, "RandomX-Graft\x01", 16384, 262144, 2097152, 280, 2048, 8,
    {16, 7, 16, 7, 16, 4, 4, 1, 4, 1, 8, 2, 15, 5, 7, 3, 4, 4, 16, 5, 16, 5, 6, 32, 4, 6, 25, 1, 16, 0},
    {QS_RX0_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

const VariantConfig sfxConfig = {
    3, 1, "RandomSFX\x01", 16384, 262144, 2097152, 256, 2048, 8, {QS_RX0_FREQUENCIES}, {QS_RX0_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

// The same as rx/0 except for an L2 of 131072 and an L3 of 1048576.
const VariantConfig kevaConfig = {
    3, 1, "RandomKV\x01", 16384, 131072, 1048576, 256, 2048, 8, {QS_RX0_FREQUENCIES}, {QS_RX0_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

// Floor of log2: 16384 gives 14, 262144 gives 18 and 2097152 gives 21. A non-power such as 3 gives
// 1, and 0 or 1 give 0.
uint32_t log2Halving(uint32_t value)
{
    uint32_t n = 0;
    if (value < 2) {
        return 0;
    }
    while (value > 1) {
        value >>= 1;
        ++n;
    }
    return n;
}

} // namespace

VariantConfig currentConfig = {
    3, 1, "RandomX\x03", 16384, 262144, 2097152, 256, 2048, 8, {QS_RX0_FREQUENCIES}, {QS_RX0_AES_KEYS},
    {}, 0, 0, 0, 0, 0, 0, 0,
};

// Static storage starts at zero, so every entry is IADD_RS until apply fills the table.
OpcodeType jitInstructionTable[256];

void VariantConfig::apply()
{
    // These masks keep a scratchpad offset 8-byte aligned and inside its level. With L1 16384 the
    // mask is 16376, so address & mask is a multiple of 8 below 16384. The 64 mask does the same
    // for whole 64-byte lines of L3.
    addressMask[0]     = scratchpadL2 - 8;
    addressMask[1]     = scratchpadL1 - 8;
    addressMask[2]     = scratchpadL1 - 8;
    addressMask[3]     = scratchpadL1 - 8;
    scratchpadL3Mask   = scratchpadL3 - 8;
    scratchpadL3Mask64 = scratchpadL3 - 64;

    log2ScratchpadL1    = log2Halving(scratchpadL1);
    log2ScratchpadL2    = log2Halving(scratchpadL2);
    log2ScratchpadL3    = log2Halving(scratchpadL3);
    log2DatasetBaseSize = 31;
    log2CacheItems      = 22;

    // The frequencies sum to 256 in every record; the bound only guards the table.
    uint32_t k = 0;
    // Entry k names the type whose run covers k. Under rx/0, opcodes 0..15 are IADD_RS, 16..22 are
    // IADD_M and 23..38 are ISUB_R. A type with frequency 0, such as NOP, gets no entries.
    for (uint32_t type = 0; type < OpcodeTypeCount; ++type) {
        for (uint32_t i = 0; i < frequency[type] && k < 256; ++i) {
            jitInstructionTable[k++] = OpcodeType(type);
        }
    }
}

void selectConfig(corvex::Algorithm::Id algorithm)
{
    // Selecting the member already in force writes nothing: threads hashing under it
    // (the miner's workers, a second light VM) keep reading a record nobody changes.
    static std::atomic<const VariantConfig *> selected{nullptr};
    static std::mutex mutex;

    const VariantConfig *member = configFor(algorithm);
    // This fast path takes no lock. The acquire load pairs with the release store below, so a
    // thread that sees member also sees the record written before it.
    if (selected.load(std::memory_order_acquire) == member) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Checked again under the lock, because another thread may have installed the same member
    // between the first check and taking the lock.
    if (selected.load(std::memory_order_relaxed) == member) {
        return;
    }
    // The whole record is overwritten, derived fields included, and apply recomputes them before
    // selected is published.
    memcpy(&currentConfig, member, sizeof(VariantConfig));
    currentConfig.apply();
    selected.store(member, std::memory_order_release);
}

const VariantConfig *configFor(corvex::Algorithm::Id algorithm)
{
    // Any id outside the five listed variants, RX_0 among them, falls back to rx0Config.
    switch (algorithm) {
    case corvex::Algorithm::RX_WOW:
        return &wowConfig;
    case corvex::Algorithm::RX_ARQMA:
        return &arqConfig;
    case corvex::Algorithm::RX_GRAFT:
        return &graftConfig;
    case corvex::Algorithm::RX_SFX:
        return &sfxConfig;
    case corvex::Algorithm::RX_KEVA:
        return &kevaConfig;
    default:
        return &rx0Config;
    }
}

uint32_t versionOf(corvex::Algorithm::Id algorithm) { return algorithm == corvex::Algorithm::RX_WOW ? 103 : 104; }

// These read the member record, not currentConfig, so they answer for any algorithm whichever one
// is selected.
uint32_t programCount(corvex::Algorithm::Id algorithm) { return configFor(algorithm)->programCount; }

uint32_t programIterations(corvex::Algorithm::Id algorithm) { return configFor(algorithm)->programIterations; }

uint32_t programSize(corvex::Algorithm::Id algorithm) { return configFor(algorithm)->programSize; }

} // namespace randomx
