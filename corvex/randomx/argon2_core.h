#pragma once
// Internals of the Argon2 library: memory blocks, the instance of one computation, the fill
// position, the context check and the selectable segment-fill implementation.

#include "corvex/randomx/argon2.h"

#include <cstdint>

namespace argon2 {

constexpr uint32_t BlockSize      = 1024;
constexpr uint32_t QwordsInBlock  = BlockSize / 8;
constexpr uint32_t SyncPoints     = 4;
constexpr uint32_t AddressesInBlock = 128;

struct Block
{
    uint64_t v[QwordsInBlock];
};

struct Instance
{
    Block *memory;
    uint32_t version;
    uint32_t passes;
    uint32_t memoryBlocks;
    uint32_t segmentLength;
    uint32_t laneLength;
    uint32_t lanes;
    uint32_t threads;
    Argon2_type type;
    int printInternals;
    int callerMemory;
};

struct Position
{
    uint32_t pass;
    uint32_t lane;
    uint8_t slice;
    uint32_t index;
};

// The context checks in their fixed order; ARGON2_OK or the first failure.
int validateInputs(const Argon2_Context *context);

using FillSegmentFn = void (*)(const Instance *instance, Position position);

struct Implementation
{
    const char *name;
    int (*check)();          // optional: non-zero when usable
    FillSegmentFn fillSegment;
};

// The portable segment fill (RFC 9106 indexing, BlaMka compression). Its block compression is
// the fastest form this processor has (picked once at run time), the plain one elsewhere.
void fillSegmentDefault(const Instance *instance, Position position);

// One block: next = G(prev ^ ref) ^ prev ^ ref, also ^ the old next when withXor. next may be
// prev or ref.
using FillBlockFn = void (*)(const Block *prev, const Block *ref, Block *next, bool withXor);
void fillBlockPlain(const Block *prev, const Block *ref, Block *next, bool withXor);
// Same result with AVX2. REQUIRES: hasAvx2().
void fillBlockAvx2(const Block *prev, const Block *ref, Block *next, bool withXor);
// True when the processor and the operating system support AVX2; false off x86-64.
bool hasAvx2();

// The selected implementation; starts as "default".
extern Implementation selectedImpl;

} // namespace argon2
