#pragma once

#include <cstddef>
#include <cstdint>

#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/gpu/cuda/ICudaRunner.h"

namespace corvex {

class CudaLaunchData;

// What every CUDA runner does: its own plug-in context for the launch
// entry's device (made by init, released by the destructor), the launch
// values handed to the plug-in, and the job's height and target. A plug-in
// call that fails is reported with the context's error text.
class CudaBaseRunner : public ICudaRunner
{
public:
    // data must outlive the runner (the worker's copy).
    CudaBaseRunner(size_t id, const CudaLaunchData &data);
    ~CudaBaseRunner() override;

    CudaBaseRunner(const CudaBaseRunner &)            = delete;
    CudaBaseRunner &operator=(const CudaBaseRunner &) = delete;

    size_t intensity() const override;
    size_t batchSize() const override           { return intensity(); }
    size_t processedHashes() const override     { return intensity(); }
    bool init() override;
    bool set(const Job &job, uint8_t *blob) override;
    void jobEarlyNotification(const Job &) override {}

    // "thread #id failed with error text" at level 3.
    static void printError(size_t id, const char *text);

protected:
    // Passes result on; a false one is first reported.
    bool check(bool result) const;

    const CudaLaunchData &m_data;
    const size_t m_threadId;
    CudaPluginContext m_ctx = nullptr;
    uint64_t m_height       = 0;
    uint64_t m_target       = 0;
};

} // namespace corvex
