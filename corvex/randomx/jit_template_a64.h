#pragma once
// The fixed code of the arm64 JIT (layout in jit_compiler_a64.h) and the register roles that the
// emitters share with it.

#include <cstddef>
#include <cstdint>

namespace randomx {
namespace jita64 {

// RandomX r0-r7 in the VM program.
constexpr uint32_t IntReg[8] = {4, 5, 6, 7, 12, 13, 14, 15};
// Registers holding the first twelve IMUL_RCP reciprocals of a program, in program order.
constexpr uint32_t ReciprocalReg[12] = {30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 11, 0};

constexpr uint32_t RegMemory     = 1;    // dataset memory plus offset, or cache memory
constexpr uint32_t RegScratchpad = 2;
constexpr uint32_t RegCounter    = 3;    // iterations left
constexpr uint32_t RegFpcr       = 8;    // the floating-point control register, bit-reversed
constexpr uint32_t RegMxMa       = 9;    // mx in the low half, ma in the high half
constexpr uint32_t RegSpMix      = 10;
constexpr uint32_t RegLine0      = 16;   // scratchpad line of the integer registers
constexpr uint32_t RegLine1      = 17;   // scratchpad line of the floating-point registers
constexpr uint32_t RegTmp0       = 19;
constexpr uint32_t RegTmp1       = 20;
constexpr uint32_t VecF          = 16;   // f0-f3 in V16-V19, e0-e3 in V20-V23
constexpr uint32_t VecE          = 20;
constexpr uint32_t VecA          = 24;
constexpr uint32_t VecTmp        = 28;
constexpr uint32_t VecLowMantissa = 29;  // 0x00ffffffffffffff in both lanes
constexpr uint32_t VecEMask      = 30;
constexpr uint32_t VecScale      = 31;   // 0x80f0000000000000 in both lanes

// In the item routine r0-r7 are X0-X7.
constexpr uint32_t ItemCacheMemory = 8;
constexpr uint32_t ItemOutput      = 9;
constexpr uint32_t ItemSelector    = 10;
constexpr uint32_t ItemLine        = 11;
constexpr uint32_t ItemTmp         = 12;

// Instructions that each program rewrites.
constexpr uint32_t PatchLoopMask0   = 256;     // AND W16, W10, #scratchpadL3Mask64
constexpr uint32_t PatchLoopMask1   = 260;     // AND W17, W20, #scratchpadL3Mask64
constexpr uint32_t PatchMaskMx      = 17228;   // AND W20, W20, #dataset mask
constexpr uint32_t PatchMaskMa      = 17244;   // AND W10, W10, #dataset mask
constexpr uint32_t PatchSpMix       = 17300;   // EOR X10, X(readReg0), X(readReg1)
constexpr uint32_t PatchLightItem   = 17472;   // AND W2, W9, #dataset mask
constexpr uint32_t PatchLightLow    = 17480;   // ADD X2, X2, #(item offset & 0xfff)
constexpr uint32_t PatchLightHigh   = 17484;   // ADD X2, X2, #(item offset >> 12), LSL #12

// Stack frame of the program: the saved registers, a 64-byte item buffer for the light read and
// two slots the light read keeps X0 and X30 in while it calls the item routine.
constexpr uint32_t FrameSize        = 272;
constexpr uint32_t ItemBufferOffset = 192;
constexpr uint32_t LightSaveOffset  = 256;

// The template image: the program template, then the item routine's prologue and epilogue.
const uint8_t *templateImage();
size_t templateImageSize();
uint32_t itemEntryPos();

} // namespace jita64
} // namespace randomx
