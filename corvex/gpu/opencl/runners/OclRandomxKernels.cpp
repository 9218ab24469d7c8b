/*
 * Gives each RandomX kernel its argument setters and its one-dimensional launch. A launch is sized
 * by hashes per batch times work-items per hash, in a fixed work-group size. The runner sets the
 * buffers once, then the blob size, target, nonce and iteration arguments as jobs and rounds
 * change.
 */
#include "corvex/gpu/opencl/runners/OclRandomxKernels.h"

namespace corvex {

namespace {

// No offset is given. With a batch that is a multiple of 64, every global size below divides by
// its group size.
void enqueue1D(OclKernel &kernel, cl_command_queue queue, size_t global, size_t local)
{
    kernel.enqueueNDRange(queue, 1, nullptr, &global, &local);
}

} // namespace


void Blake2bInitialHashKernel::enqueue(cl_command_queue queue, size_t threads)
{
    enqueue1D(*this, queue, threads, 64);
}


void Blake2bInitialHashKernel::setArgs(cl_mem out, cl_mem blockTemplate)
{
    setArg(0, out);
    setArg(1, blockTemplate);
}


void Blake2bInitialHashKernel::setBlobSize(size_t size)
{
    setArg(2, static_cast<uint32_t>(size));
}


void Blake2bInitialHashKernel::setNonce(uint32_t nonce)
{
    setArg(3, nonce);
}


void Blake2bHashRegistersKernel::enqueue(cl_command_queue queue, size_t threads)
{
    enqueue1D(*this, queue, threads, 64);
}


void Blake2bHashRegistersKernel::setArgs(cl_mem out, cl_mem in, uint32_t inStride)
{
    setArg(0, out);
    setArg(1, in);
    setArg(2, inStride);
}


void FillAesKernel::enqueue(cl_command_queue queue, size_t threads)
{
    // Four work-items per hash: a batch of 128 gives 512 items in 8 groups.
    enqueue1D(*this, queue, threads * 4, 64);
}


void FillAesKernel::setArgs(cl_mem state, cl_mem out, uint32_t batchSize, uint32_t rxVersion)
{
    setArg(0, state);
    setArg(1, out);
    setArg(2, batchSize);
    setArg(3, rxVersion);
}


void HashAesKernel::enqueue(cl_command_queue queue, size_t threads)
{
    enqueue1D(*this, queue, threads * 4, 64);
}


void HashAesKernel::setArgs(cl_mem input, cl_mem hash, uint32_t hashOffset, uint32_t hashStride, uint32_t batchSize)
{
    setArg(0, input);
    setArg(1, hash);
    setArg(2, hashOffset);
    setArg(3, hashStride);
    setArg(4, batchSize);
}


void FindSharesKernel::enqueue(cl_command_queue queue, size_t threads)
{
    enqueue1D(*this, queue, threads, 64);
}


void FindSharesKernel::setArgs(cl_mem hashes, cl_mem shares)
{
    setArg(0, hashes);
    // The buffers are arguments 0 and 3; the target (1) and nonce (2) are set apart, per job and
    // per round.
    setArg(3, shares);
}


void FindSharesKernel::setTarget(uint64_t target)
{
    setArg(1, target);
}


void FindSharesKernel::setNonce(uint32_t nonce)
{
    setArg(2, nonce);
}


void InitVmKernel::enqueue(cl_command_queue queue, size_t threads)
{
    // Eight work-items per hash in groups of 32, so four hashes per group.
    enqueue1D(*this, queue, threads * 8, 32);
}


void InitVmKernel::setArgs(cl_mem entropy, cl_mem vmStates, cl_mem rounding)
{
    setArg(0, entropy);
    setArg(1, vmStates);
    setArg(2, rounding);
}


// Argument 3 carries the program index.
void InitVmKernel::setIterations(uint32_t programIndex)
{
    setArg(3, programIndex);
}


void ExecuteVmKernel::enqueue(cl_command_queue queue, size_t threads, size_t workersPerHash)
{
    // Either way each group holds two hashes: 16 × 2 = 32 or 8 × 2 = 16. Workers-per-hash values
    // of 2 or 4 still launch 8 work-items per hash.
    if (workersPerHash == 16) {
        enqueue1D(*this, queue, threads * 16, 32);
    }
    else {
        enqueue1D(*this, queue, threads * 8, 16);
    }
}


void ExecuteVmKernel::setArgs(cl_mem vmStates, cl_mem rounding, cl_mem scratchpads, cl_mem dataset,
                              uint32_t batchSize)
{
    setArg(0, vmStates);
    setArg(1, rounding);
    setArg(2, scratchpads);
    if (dataset) {   // none yet over a host dataset: setDataset follows before the first launch
        setArg(3, dataset);
    }
    setArg(4, batchSize);
}


void ExecuteVmKernel::setDataset(cl_mem dataset)
{
    setArg(3, dataset);
}


void ExecuteVmKernel::setIterations(uint32_t count)
{
    setArg(5, count);
}


void ExecuteVmKernel::setFirst(uint32_t first)
{
    setArg(6, first);
}


void ExecuteVmKernel::setLast(uint32_t last)
{
    setArg(7, last);
}

} // namespace corvex
