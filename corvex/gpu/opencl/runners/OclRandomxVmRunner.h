#pragma once

#include <memory>

#include "corvex/gpu/opencl/runners/OclRandomxBaseRunner.h"

namespace corvex {

// The RandomX runner that interprets the programs in portable OpenCL: per
// program "init_vm" decodes each hash's program from its entropy, then
// "execute_vm" runs its iterations in 2^b launches (b the thread's bfactor,
// at most 8), the first starting from the program's registers and the last
// leaving the register file at the start of each hash's VM area (program
// size x 8 bytes apart). Thread model and failures as its base.
class OclRandomxVmRunner : public OclRandomxBaseRunner
{
public:
    static constexpr size_t kVmStateSize = 2560;

    OclRandomxVmRunner(size_t index, const OclLaunchData &data);
    ~OclRandomxVmRunner() override;

    size_t bufferSize() const override;
    void build() override;
    void init() override;

    cl_mem vmStates() const { return m_vmStates; }
    // Launches of "execute_vm" per program and iterations per launch.
    static uint32_t launches(uint32_t bfactor);
    static uint32_t iterationsPerLaunch(const Algorithm &algorithm, uint32_t bfactor);

protected:
    void execute(uint32_t programIndex) override;
    cl_mem registers() const override { return m_vmStates; }
    uint32_t registersStride() const override;
    void bindDataset() override;

private:
    cl_mem m_vmStates = nullptr;
    std::unique_ptr<ExecuteVmKernel> m_executeVm;
    std::unique_ptr<InitVmKernel> m_initVm;
};

} // namespace corvex
