#pragma once
// Parameters of the RandomX family members. One constant record per member, and the process-wide
// current record that all hashing code reads. Selecting the member already in force writes nothing
// and is safe from any thread, also while VMs hash. Switching to another member rewrites the record:
// REQUIRES that no VM is hashing meanwhile (it runs on the dataset-initialisation thread while no
// VM of the old member is hashing); concurrent switches are serialised among themselves.

#include "corvex/runtime/Algorithm.h"

#include <cstdint>

namespace randomx {

// Instruction types in the order of VariantConfig::frequency.
enum class OpcodeType : uint8_t {
    IADD_RS, IADD_M, ISUB_R, ISUB_M, IMUL_R, IMUL_M, IMULH_R, IMULH_M, ISMULH_R, ISMULH_M,
    IMUL_RCP, INEG_R, IXOR_R, IXOR_M, IROR_R, IROL_R, ISWAP_R, FSWAP_R, FADD_R, FADD_M,
    FSUB_R, FSUB_M, FSCAL_R, FMUL_R, FDIV_M, FSQRT_R, CBRANCH, CFROUND, ISTORE, NOP,
};
constexpr uint32_t OpcodeTypeCount = 30;

struct VariantConfig
{
    uint32_t argonIterations;
    uint32_t argonLanes;
    const char *argonSalt;          // zero-terminated; its length is strlen
    uint32_t scratchpadL1;
    uint32_t scratchpadL2;
    uint32_t scratchpadL3;
    uint32_t programSize;
    uint32_t programIterations;
    uint32_t programCount;
    uint32_t frequency[OpcodeTypeCount];   // sums to 256
    alignas(16) uint64_t aesKeys[8][2];     // AesGenerator4R round keys, little-endian words

    // Derived by apply(); zero in the member records.
    uint32_t addressMask[4];        // { L2 - 8, L1 - 8, L1 - 8, L1 - 8 }
    uint32_t scratchpadL3Mask;      // L3 - 8
    uint32_t scratchpadL3Mask64;    // L3 - 64
    uint32_t log2ScratchpadL1;
    uint32_t log2ScratchpadL2;
    uint32_t log2ScratchpadL3;
    uint32_t log2DatasetBaseSize;   // 31
    uint32_t log2CacheItems;        // 22

    // Fills the derived fields and rebuilds jitInstructionTable from the frequencies.
    void apply();
};

// The largest programSize of any member: the program capacity a VM reserves.
constexpr uint32_t MaxProgramSize = 280;

// The record all hashing code reads; starts as the rx/0 values without derived fields.
extern VariantConfig currentConfig;

// Instruction type selected by each opcode byte under the current record; filled by selectConfig.
extern OpcodeType jitInstructionTable[256];

// Makes the member of algorithm the current record. Ids other than the five RandomX variants
// mean rx/0.
void selectConfig(corvex::Algorithm::Id algorithm);
const VariantConfig *configFor(corvex::Algorithm::Id algorithm);
uint32_t versionOf(corvex::Algorithm::Id algorithm);   // 103 for rx/wow, else 104
uint32_t programCount(corvex::Algorithm::Id algorithm);
uint32_t programIterations(corvex::Algorithm::Id algorithm);
uint32_t programSize(corvex::Algorithm::Id algorithm);

} // namespace randomx
