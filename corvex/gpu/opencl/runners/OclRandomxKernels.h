#pragma once

#include <cstdint>

#include "corvex/gpu/opencl/OclKernel.h"

namespace corvex {

// The kernels of the RandomX kernel text, each with the arguments the host
// sets and its launch size for a batch of `threads` hashes. Every call that
// fails logs and throws (OclKernel).

// "blake2b_initial_hash": BLAKE2b-512 of the blob with each hash's nonce.
class Blake2bInitialHashKernel : public OclKernel
{
public:
    explicit Blake2bInitialHashKernel(cl_program program) : OclKernel(program, "blake2b_initial_hash") {}
    void enqueue(cl_command_queue queue, size_t threads);
    void setArgs(cl_mem out, cl_mem blockTemplate);
    void setBlobSize(size_t size);
    void setNonce(uint32_t nonce);
};


// "blake2b_hash_registers_32" (the result) or "_64" (the next program's seed).
class Blake2bHashRegistersKernel : public OclKernel
{
public:
    Blake2bHashRegistersKernel(cl_program program, const char *name) : OclKernel(program, name) {}
    void enqueue(cl_command_queue queue, size_t threads);
    void setArgs(cl_mem out, cl_mem in, uint32_t inStride);
};


// "fillAes1Rx4_scratchpad" or "fillAes4Rx4_entropy": four work-items per hash.
class FillAesKernel : public OclKernel
{
public:
    FillAesKernel(cl_program program, const char *name) : OclKernel(program, name) {}
    void enqueue(cl_command_queue queue, size_t threads);
    void setArgs(cl_mem state, cl_mem out, uint32_t batchSize, uint32_t rxVersion);
};


// "hashAes1Rx4": the AES hash of each scratchpad into its register area.
class HashAesKernel : public OclKernel
{
public:
    explicit HashAesKernel(cl_program program) : OclKernel(program, "hashAes1Rx4") {}
    void enqueue(cl_command_queue queue, size_t threads);
    void setArgs(cl_mem input, cl_mem hash, uint32_t hashOffset, uint32_t hashStride, uint32_t batchSize);
};


// "find_shares": the nonces of hashes below the target into the output.
class FindSharesKernel : public OclKernel
{
public:
    explicit FindSharesKernel(cl_program program) : OclKernel(program, "find_shares") {}
    void enqueue(cl_command_queue queue, size_t threads);
    void setArgs(cl_mem hashes, cl_mem shares);
    void setTarget(uint64_t target);
    void setNonce(uint32_t nonce);
};


// "init_vm": each hash's program decoded from its entropy; 8 work-items per hash.
class InitVmKernel : public OclKernel
{
public:
    explicit InitVmKernel(cl_program program) : OclKernel(program, "init_vm") {}
    void enqueue(cl_command_queue queue, size_t threads);
    void setArgs(cl_mem entropy, cl_mem vmStates, cl_mem rounding);
    void setIterations(uint32_t programIndex);
};


// "execute_vm": iterations of each hash's program; 16 work-items per hash
// when workersPerHash is 16, else 8.
class ExecuteVmKernel : public OclKernel
{
public:
    explicit ExecuteVmKernel(cl_program program) : OclKernel(program, "execute_vm") {}
    void enqueue(cl_command_queue queue, size_t threads, size_t workersPerHash);
    void setArgs(cl_mem vmStates, cl_mem rounding, cl_mem scratchpads, cl_mem dataset, uint32_t batchSize);
    void setDataset(cl_mem dataset);
    void setIterations(uint32_t count);
    void setFirst(uint32_t first);
    void setLast(uint32_t last);
};

} // namespace corvex
