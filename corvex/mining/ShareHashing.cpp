/*
 * Gives the share checker one table of untyped function pointers for RandomX, CryptoNight and
 * KawPow hashing, so it can check GPU results on the CPU. Each wrapper in the anonymous namespace
 * casts its void pointers back to the RandomX dataset or VM, or to the CryptoNight context type,
 * and forwards the call unchanged. installShareHashing fills the table, lets
 * fillKawPowShareHashing add its KawPow entries, and only then hands the finished copy to
 * JobResults::setHashing.
 */
#include "corvex/mining/ShareHashing.h"

#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/gpu/KawPowShareHashing.h"
#include "corvex/network/GpuShareHashing.h"
#include "corvex/network/JobResults.h"
#include "corvex/rx/Rx.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxVm.h"
#include "corvex/randomx/randomx.h"

namespace corvex {

namespace {

// Held for the check of one result bundle: no new seed's build rewrites the
// dataset under it.
void *rxDataset(const Job &job, uint32_t node)
{
    return Rx::acquire(job, node);
}

void rxRelease()
{
    // Counterpart of the Rx::acquire call made in rxDataset.
    Rx::release();
}

void *rxVmCreate(void *dataset, uint8_t *scratchpad, bool softAes, int assembly, uint32_t node)
{
    int32_t kind = assembly;
    return RxVm::create(static_cast<RxDataset *>(dataset), scratchpad, softAes, kind, node);
}

void rxVmDestroy(void *vm)
{
    RxVm::destroy(static_cast<randomx::Vm *>(vm));
}

void rxCalculateHash(void *vm, const void *input, size_t size, void *output)
{
    randomx::calculateHash(static_cast<randomx::Vm *>(vm), input, size, output);
}

void cnCtxCreate(void **ctx, uint8_t *memory, size_t size, size_t count)
{
    CnCtx::create(reinterpret_cast<cryptonight_ctx **>(ctx), memory, size, count);
}

void cnCtxRelease(void **ctx, size_t count)
{
    CnCtx::release(reinterpret_cast<cryptonight_ctx **>(ctx), count);
}

GpuShareHashing::CnHashFn cnHashFind(const Algorithm &algorithm, int kind, int assembly)
{
    // The integer kind is cast to CnHashKind, and the registry's function pointer is reinterpreted
    // as the table's CnHashFn type.
    return reinterpret_cast<GpuShareHashing::CnHashFn>(CnHashRegistry::find(algorithm, static_cast<CnHashKind>(kind), assembly));
}

} // namespace


void installShareHashing()
{
    GpuShareHashing hashing;
    hashing.rxDataset       = rxDataset;
    hashing.rxRelease       = rxRelease;
    hashing.rxVmCreate      = rxVmCreate;
    hashing.rxVmDestroy     = rxVmDestroy;
    hashing.rxCalculateHash = rxCalculateHash;
    hashing.cnCtxCreate     = cnCtxCreate;
    hashing.cnCtxRelease    = cnCtxRelease;
    hashing.cnHashFind      = cnHashFind;
    // Runs before setHashing, so the KawPow fields are already in the copy that JobResults
    // receives.
    fillKawPowShareHashing(hashing);
    JobResults::setHashing(hashing);
}

} // namespace corvex
