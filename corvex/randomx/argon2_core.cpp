/*
 * Runs one Argon2 computation end to end on the calling thread. argon2_ctx_mem validates the
 * context, sizes the memory to a whole number of segments and takes the caller's buffer or
 * allocates one. It then hashes the parameters and inputs into a 64-byte seed and derives the
 * first two blocks of each lane from it. Next it calls the selected segment fill slice by slice
 * and lane by lane, for every pass. When a tag is wanted, the last block of every lane is XORed
 * together and stretched by H' into out, and a per-thread stop flag, set through setFillStop, can
 * end the fill early between slices.
 */
#include "corvex/randomx/argon2_core.h"

#include "corvex/randomx/argon2_blake2b.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace argon2 {

namespace {

// Being thread_local, each thread sees only the flag it set itself, so a stop request reaches only
// fills running on that thread.
thread_local const std::atomic<bool> *fillStop = nullptr;

constexpr uint32_t MinSaltLength = 8;
constexpr uint32_t MaxLanes      = 0xFFFFFF;
constexpr uint32_t MaxThreads    = 0xFFFFFF;
constexpr uint32_t PrehashDigestLength = 64;
// The seed is the 64-byte pre-hash digest followed by two 32-bit words, the block index and then
// the lane, which fillFirstBlocks writes.
constexpr uint32_t PrehashSeedLength   = PrehashDigestLength + 8;

void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// Writes through a volatile pointer so the zeroing stores are kept even though the buffer is not
// read afterwards.
void wipe(void *p, size_t n)
{
    volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
    while (n--) {
        *b++ = 0;
    }
}

void update32(blake2::State *S, uint32_t v)
{
    uint8_t b[4];
    store32(b, v);
    blake2::update(S, b, 4);
}

// Hashes the six parameter words in a fixed order, then password, salt, secret and associated
// data, each as a length word followed by its bytes. A null pointer still contributes its length
// word, which validation allows only with length 0. With a clear flag set, the bytes are wiped and
// the length set to 0 after hashing, so a second run on the same context hashes an empty password
// or secret.
void initialHash(uint8_t *blockhash, Argon2_Context *ctx, Argon2_type type)
{
    blake2::State S;
    blake2::init(&S, PrehashDigestLength);
    update32(&S, ctx->lanes);
    update32(&S, ctx->outlen);
    update32(&S, ctx->m_cost);
    update32(&S, ctx->t_cost);
    update32(&S, ctx->version);
    update32(&S, uint32_t(type));

    update32(&S, ctx->pwdlen);
    if (ctx->pwd != nullptr) {
        blake2::update(&S, ctx->pwd, ctx->pwdlen);
        if (ctx->flags & FlagClearPassword) {
            wipe(ctx->pwd, ctx->pwdlen);
            ctx->pwdlen = 0;
        }
    }

    update32(&S, ctx->saltlen);
    if (ctx->salt != nullptr) {
        blake2::update(&S, ctx->salt, ctx->saltlen);
    }

    update32(&S, ctx->secretlen);
    if (ctx->secret != nullptr) {
        blake2::update(&S, ctx->secret, ctx->secretlen);
        if (ctx->flags & FlagClearSecret) {
            wipe(ctx->secret, ctx->secretlen);
            ctx->secretlen = 0;
        }
    }

    update32(&S, ctx->adlen);
    if (ctx->ad != nullptr) {
        blake2::update(&S, ctx->ad, ctx->adlen);
    }
    blake2::final(&S, blockhash, PrehashDigestLength);
}

void printBytes(const char *label, uint32_t length, const uint8_t *bytes, bool cleared)
{
    printf("%s[%u]: ", label, length);
    if (cleared) {
        printf("CLEARED\n");
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        printf("%2.2x ", bytes[i]);
    }
    printf("\n");
}

void initialKat(const uint8_t *blockhash, const Argon2_Context *ctx, Argon2_type type)
{
    printf("=======================================\n");
    printf("%s version number %d\n", argon2_type2string(type, 1), int(ctx->version));
    printf("=======================================\n");
    printf("Memory: %u KiB, Iterations: %u, Parallelism: %u lanes, Tag length: %u bytes\n", ctx->m_cost, ctx->t_cost,
           ctx->lanes, ctx->outlen);
    // When clearing is on, initialHash has already set pwdlen and secretlen to 0, so these lines
    // print a length of 0 and CLEARED.
    printBytes("Password", ctx->pwdlen, ctx->pwd, ctx->flags & FlagClearPassword);
    printBytes("Salt", ctx->saltlen, ctx->salt, false);
    printBytes("Secret", ctx->secretlen, ctx->secret, ctx->flags & FlagClearSecret);
    printBytes("Associated data", ctx->adlen, ctx->ad, false);
    printf("Pre-hashing digest: ");
    for (uint32_t i = 0; i < PrehashDigestLength; ++i) {
        printf("%2.2x ", blockhash[i]);
    }
    printf("\n");
}

void internalKat(const Instance *instance, uint32_t pass)
{
    printf("\n After pass %u:\n", pass);
    // Memories of more than 128 blocks print only the first word of each block; smaller memories
    // print every word.
    const uint32_t words = instance->memoryBlocks > QwordsInBlock ? 1 : QwordsInBlock;
    for (uint32_t i = 0; i < instance->memoryBlocks; ++i) {
        for (uint32_t j = 0; j < words; ++j) {
            printf("Block %.4u [%3u]: %016llx\n", i, j, static_cast<unsigned long long>(instance->memory[i].v[j]));
        }
    }
}

// Block b of lane l is H' of the seed with b and l in its last eight bytes, giving blocks 0 and 1
// of each lane; lane l starts at l * laneLength.
void fillFirstBlocks(uint8_t *blockhash, const Instance *instance)
{
    uint8_t bytes[BlockSize];
    for (uint32_t l = 0; l < instance->lanes; ++l) {
        for (uint32_t b = 0; b < 2; ++b) {
            store32(blockhash + PrehashDigestLength, b);
            store32(blockhash + PrehashDigestLength + 4, l);
            blake2::hashLong(bytes, BlockSize, blockhash, PrehashSeedLength);
            memcpy(instance->memory[uint64_t(l) * instance->laneLength + b].v, bytes, BlockSize);
        }
    }
}

void releaseMemory(const Argon2_Context *ctx, Instance *instance)
{
    // The size passed to free_cbk matches the size argon2_ctx_mem asked allocate_cbk for.
    const size_t size = size_t(instance->memoryBlocks) * BlockSize;
    if (ctx->free_cbk != nullptr) {
        ctx->free_cbk(reinterpret_cast<uint8_t *>(instance->memory), size);
    }
    else {
        free(instance->memory);
    }
    instance->memory = nullptr;
}

} // namespace

// The checks run in a fixed order and the first failure wins. For example, a null salt with
// saltlen 0 reports ARGON2_SALT_TOO_SHORT. m_cost must be at least 8 KiB and at least 8 per lane.
int validateInputs(const Argon2_Context *ctx)
{
    if (ctx == nullptr) {
        return ARGON2_INCORRECT_PARAMETER;
    }
    if (ctx->pwd == nullptr && ctx->pwdlen != 0) {
        return ARGON2_PWD_PTR_MISMATCH;
    }
    if (ctx->salt == nullptr && ctx->saltlen != 0) {
        return ARGON2_SALT_PTR_MISMATCH;
    }
    if (ctx->saltlen < MinSaltLength) {
        return ARGON2_SALT_TOO_SHORT;
    }
    if (ctx->secret == nullptr && ctx->secretlen != 0) {
        return ARGON2_SECRET_PTR_MISMATCH;
    }
    if (ctx->ad == nullptr && ctx->adlen != 0) {
        return ARGON2_AD_PTR_MISMATCH;
    }
    if (ctx->m_cost < 2 * SyncPoints || uint64_t(ctx->m_cost) < 8 * uint64_t(ctx->lanes)) {
        return ARGON2_MEMORY_TOO_LITTLE;
    }
    if (ctx->t_cost == 0) {
        return ARGON2_TIME_TOO_SMALL;
    }
    if (ctx->lanes == 0) {
        return ARGON2_LANES_TOO_FEW;
    }
    if (ctx->lanes > MaxLanes) {
        return ARGON2_LANES_TOO_MANY;
    }
    if (ctx->threads == 0) {
        return ARGON2_THREADS_TOO_FEW;
    }
    if (ctx->threads > MaxThreads) {
        return ARGON2_THREADS_TOO_MANY;
    }
    if (ctx->allocate_cbk != nullptr && ctx->free_cbk == nullptr) {
        return ARGON2_FREE_MEMORY_CBK_NULL;
    }
    if (ctx->allocate_cbk == nullptr && ctx->free_cbk != nullptr) {
        return ARGON2_ALLOCATE_MEMORY_CBK_NULL;
    }
    return ARGON2_OK;
}

void setFillStop(const std::atomic<bool> *stop)
{
    fillStop = stop;
}

int argon2_ctx_mem(Argon2_Context *ctx, Argon2_type type, void *memory, size_t memorySize)
{
    int result = validateInputs(ctx);
    if (result != ARGON2_OK) {
        return result;
    }
    if (uint32_t(type) > Argon2_id) {
        return ARGON2_INCORRECT_TYPE;
    }

    uint32_t memoryBlocks = ctx->m_cost;
    // Each segment gets at least two blocks. memoryBlocks is then rounded down to a multiple of
    // lanes * 4 so every segment has the same length. Example: m_cost 1000 with 3 lanes gives
    // segmentLength 1000 / 12 = 83, 996 blocks and a laneLength of 332.
    if (memoryBlocks < 2 * SyncPoints * ctx->lanes) {
        memoryBlocks = 2 * SyncPoints * ctx->lanes;
    }
    const uint32_t segmentLength = memoryBlocks / (ctx->lanes * SyncPoints);
    memoryBlocks                 = segmentLength * (ctx->lanes * SyncPoints);

    Instance instance;
    instance.memory         = nullptr;
    instance.version        = ctx->version;
    instance.passes         = ctx->t_cost;
    instance.memoryBlocks   = memoryBlocks;
    instance.segmentLength  = segmentLength;
    instance.laneLength     = segmentLength * SyncPoints;
    instance.lanes          = ctx->lanes;
    // threads is capped at lanes and only stored, since the fill below runs on this thread.
    instance.threads        = ctx->threads < ctx->lanes ? ctx->threads : ctx->lanes;
    instance.type           = type;
    instance.printInternals = (ctx->flags & FlagDebug) ? 1 : 0;
    instance.callerMemory   = 0;

    const size_t needed = size_t(memoryBlocks) * BlockSize;
    if (memory != nullptr) {
        // Caller memory must be a whole number of blocks and at least the rounded size, and it is
        // never released here.
        if (memorySize % BlockSize != 0 || memorySize < needed) {
            return ARGON2_MEMORY_ALLOCATION_ERROR;
        }
        instance.memory       = static_cast<Block *>(memory);
        instance.callerMemory = 1;
    }
    else {
        uint8_t *allocated = nullptr;
        if (ctx->allocate_cbk != nullptr) {
            // Success is judged only by the pointer the callback sets, which starts as null.
            ctx->allocate_cbk(&allocated, needed);
        }
        else {
            allocated = static_cast<uint8_t *>(malloc(needed));
        }
        if (allocated == nullptr) {
            return ARGON2_MEMORY_ALLOCATION_ERROR;
        }
        instance.memory = reinterpret_cast<Block *>(allocated);
    }

    uint8_t blockhash[PrehashSeedLength];
    initialHash(blockhash, ctx, type);
    // Zeroes the eight bytes after the digest; fillFirstBlocks then overwrites them with the block
    // and lane indices.
    memset(blockhash + PrehashDigestLength, 0, PrehashSeedLength - PrehashDigestLength);
    if (instance.printInternals) {
        initialKat(blockhash, ctx, type);
    }
    fillFirstBlocks(blockhash, &instance);

    // Read once into a local, so every segment of this run uses the same fill.
    const FillSegmentFn fillSegment = selectedImpl.fillSegment;
    for (uint32_t pass = 0; pass < instance.passes; ++pass) {
        // Slices are the synchronization points: every lane finishes slice s before any lane
        // starts slice s + 1.
        for (uint8_t slice = 0; slice < SyncPoints; ++slice) {
            // Checked before each slice. Setting pass to passes also ends the outer loop, so the
            // rest of the function runs on partly filled memory.
            if (fillStop != nullptr && fillStop->load(std::memory_order_relaxed)) {
                pass = instance.passes;
                break;
            }
            for (uint32_t lane = 0; lane < instance.lanes; ++lane) {
                fillSegment(&instance, Position{pass, lane, slice, 0});
            }
        }
        if (instance.printInternals) {
            internalKat(&instance, pass);
        }
    }

    if (ctx->out == nullptr) {
        // Fill only: the memory is the result. Memory the library took itself is released.
        if (!instance.callerMemory) {
            releaseMemory(ctx, &instance);
        }
        return ARGON2_OK;
    }

    // The final block is the XOR of the last column, block laneLength - 1 of every lane. Example:
    // 2 lanes of 2048 blocks XOR blocks 2047 and 4095.
    Block last = instance.memory[instance.laneLength - 1];
    for (uint32_t l = 1; l < instance.lanes; ++l) {
        const Block &b = instance.memory[uint64_t(l) * instance.laneLength + instance.laneLength - 1];
        for (uint32_t i = 0; i < QwordsInBlock; ++i) {
            last.v[i] ^= b.v[i];
        }
    }
    uint8_t lastBytes[BlockSize];
    memcpy(lastBytes, last.v, BlockSize);
    // H' stretches the 1024-byte final block to outlen bytes, so out must hold outlen bytes.
    blake2::hashLong(ctx->out, ctx->outlen, lastBytes, BlockSize);

    if (instance.printInternals) {
        printf("Tag: ");
        for (uint32_t i = 0; i < ctx->outlen; ++i) {
            printf("%2.2x ", ctx->out[i]);
        }
        printf("\n");
    }

    if (!instance.callerMemory) {
        releaseMemory(ctx, &instance);
    }
    return ARGON2_OK;
}

} // namespace argon2
