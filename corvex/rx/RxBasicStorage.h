#pragma once
// The dataset storage with one dataset (and its cache) for the whole machine. Memory is taken on
// the first build and kept for later seeds; a failed allocation is tried again on the next build.
// Without dataset memory the storage runs in light mode on the cache.

#include "corvex/rx/IRxStorage.h"

#include <memory>

namespace corvex {

class RxBasicStoragePrivate;

class RxBasicStorage : public IRxStorage
{
public:
    RxBasicStorage();
    ~RxBasicStorage() override;
    RxBasicStorage(const RxBasicStorage &) = delete;
    RxBasicStorage &operator=(const RxBasicStorage &) = delete;

    bool isAllocated() const override;
    HugePagesInfo hugePages() const override;
    RxDataset *dataset(const Job &job, uint32_t nodeId) const override;
    void init(const RxSeed &seed, uint32_t threads, bool hugePages, bool oneGbPages, RxConfig::Mode mode,
              int priority, const std::atomic<bool> &stop) override;

private:
    std::unique_ptr<RxBasicStoragePrivate> d_ptr;
};

} // namespace corvex
