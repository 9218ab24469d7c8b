/*
 * Runs RandomX on OpenCL by interpreting each hash's program on the device with two kernels.
 * init() adds a VM-state area to the runner's buffer, and build() creates both kernels and binds
 * them to the shared buffers. execute() enqueues the init kernel once per program, then the
 * execute kernel 2^min(bfactor, 8) times on the same queue. The VM-state buffer is also what
 * registers() reports, with entries one program size times 8 bytes apart. build() must follow the
 * base build so that m_program exists.
 */
#include "corvex/gpu/opencl/runners/OclRandomxVmRunner.h"

#include <algorithm>

#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/randomx/variant_config.h"

namespace corvex {

namespace {

constexpr uint32_t kMaxBfactor = 8;

} // namespace


OclRandomxVmRunner::OclRandomxVmRunner(size_t index, const OclLaunchData &data) : OclRandomxBaseRunner(index, data)
{
}


OclRandomxVmRunner::~OclRandomxVmRunner()
{
    // Kernels are dropped before the VM-state buffer they were bound to is released.
    m_executeVm.reset();
    m_initVm.reset();
    OclLib::releaseMemObject(m_vmStates);
}


uint32_t OclRandomxVmRunner::launches(uint32_t bfactor)
{
    // bfactor above 8 is clamped: bfactor 3 gives 8 launches, and 12 gives 1 << 8 = 256.
    return 1u << std::min(bfactor, kMaxBfactor);
}


uint32_t OclRandomxVmRunner::iterationsPerLaunch(const Algorithm &algorithm, uint32_t bfactor)
{
    return randomx::programIterations(algorithm.id()) >> std::min(bfactor, kMaxBfactor);
}


uint32_t OclRandomxVmRunner::registersStride() const
{
    return randomx::programSize(m_algorithm.id()) * 8;
}


size_t OclRandomxVmRunner::bufferSize() const
{
    return OclRandomxBaseRunner::bufferSize() + align(kVmStateSize * m_intensity);
}


void OclRandomxVmRunner::init()
{
    OclRandomxBaseRunner::init();
    m_vmStates = createSubBuffer(CL_MEM_READ_WRITE, kVmStateSize * m_intensity);
    takeDataset();
}


void OclRandomxVmRunner::bindDataset()
{
    if (m_executeVm) {
        m_executeVm->setDataset(m_dataset);
    }
}


void OclRandomxVmRunner::build()
{
    OclRandomxBaseRunner::build();

    m_initVm.reset(new InitVmKernel(m_program));
    m_initVm->setArgs(m_entropy, m_vmStates, m_rounding);

    m_executeVm.reset(new ExecuteVmKernel(m_program));
    m_executeVm->setArgs(m_vmStates, m_rounding, m_scratchpads, m_dataset, m_intensity);
}


void OclRandomxVmRunner::execute(uint32_t programIndex)
{
    const uint32_t bfactor = m_data.thread.bfactor();
    const uint32_t count   = launches(bfactor);

    m_initVm->setIterations(programIndex);
    m_initVm->enqueue(m_queue, m_intensity);

    // Each launch runs the program iterations shifted right by the same clamped bfactor, so the
    // launches share the work between them.
    m_executeVm->setIterations(iterationsPerLaunch(m_algorithm, bfactor));
    m_executeVm->setFirst(1);
    // With count 4, launch 0 carries first=1 and launch 3 carries last=1; a single launch carries
    // both flags.
    m_executeVm->setLast(count == 1 ? 1 : 0);
    m_executeVm->enqueue(m_queue, m_intensity, m_workersPerHash);
    m_executeVm->setFirst(0);

    for (uint32_t i = 1; i < count; ++i) {
        if (i + 1 == count) {
            m_executeVm->setLast(1);
        }
        m_executeVm->enqueue(m_queue, m_intensity, m_workersPerHash);
    }
}

} // namespace corvex
