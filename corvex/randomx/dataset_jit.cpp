/*
 * Initialises a JIT cache: the interpreted setup runs first, then the cache's compiler turns the
 * superscalar programs into native code, and datasetInit becomes that code's range loop.
 */
#include "corvex/randomx/dataset.h"

#include "corvex/randomx/jit_compiler_a64.h"
#include "corvex/randomx/randomx.h"

namespace randomx {

void initCacheJit(Cache *cache, const void *key, size_t keySize)
{
    initCacheInterpreted(cache, key, keySize);
    auto *jit = static_cast<JitCompilerA64 *>(cache->jit);
    jit->generateSuperscalarHash(cache->programs);
    cache->datasetInit = jit->getDatasetInitFunc();
}

} // namespace randomx
