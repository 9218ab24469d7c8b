#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace corvex {

class Algorithm;
class Job;

// The hashing services the share queue calls to check GPU candidates on the
// CPU, one entry per service of the RandomX, CryptoNight and KawPow code.
// Each hashing module fills in its entries once at start-up (before any
// Network exists); an entry left null makes the candidates of that family
// count as errors. Opaque pointers stand for the modules' own types.
struct GpuShareHashing
{
    // RandomX: the dataset prepared for the job's algorithm and seed on a NUMA
    // node, or null while none is ready. A dataset given is held (no new seed
    // rewrites it) until rxRelease, when set.
    void *(*rxDataset)(const Job &job, uint32_t node)                                       = nullptr;
    void (*rxRelease)()                                                                     = nullptr;
    // A full-memory virtual machine over a dataset, owned by the caller.
    void *(*rxVmCreate)(void *dataset, uint8_t *scratchpad, bool softAes, int assembly, uint32_t node) = nullptr;
    void (*rxVmDestroy)(void *vm)                                                           = nullptr;
    void (*rxCalculateHash)(void *vm, const void *input, size_t size, void *output)         = nullptr;

    // CryptoNight: count contexts, lane i over memory + i * size.
    void (*cnCtxCreate)(void **ctx, uint8_t *memory, size_t size, size_t count)             = nullptr;
    void (*cnCtxRelease)(void **ctx, size_t count)                                          = nullptr;
    using CnHashFn = void (*)(const uint8_t *input, size_t size, uint8_t *output, void **ctx, uint64_t height);
    // kind 1: one lane with hardware AES, 3: one lane with software AES.
    CnHashFn (*cnHashFind)(const Algorithm &algorithm, int kind, int assembly)              = nullptr;

    // KawPow: the process-wide light cache and its lock; init and calculate
    // are called with the lock held.
    std::mutex *kawpowMutex                                                                 = nullptr;
    void *(*kawpowCache)()                                                                  = nullptr;
    bool (*kawpowCacheInit)(uint32_t epoch)                                                 = nullptr;
    void (*kawpowCalculate)(void *cache, uint32_t height, const uint8_t *headerHash, uint64_t nonce,
                            uint8_t *output, uint8_t *mixHash)                              = nullptr;
};

} // namespace corvex
