#pragma once

#include <cstdint>
#include <memory>

#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclKernel.h"

namespace corvex {

// "cn0": Keccak of the job blob with the nonce of each hash, and the
// scratchpad fill. 8 x 8 work-items: eight per hash.
class Cn0Kernel : public OclKernel
{
public:
    explicit Cn0Kernel(cl_program program) : OclKernel(program, "cn0") {}
    void enqueue(cl_command_queue queue, uint32_t nonce, size_t threads);
    void setArgs(cl_mem input, uint32_t inputLength, cl_mem scratchpads, cl_mem states, uint32_t threads);
    void setInputLength(uint32_t length) { setArg(1, length); }
};


// "cn1" (or "cn1_" and a height for cn/r): the main loop, one work-item per hash.
class Cn1Kernel : public OclKernel
{
public:
    Cn1Kernel(cl_program program, const char *name) : OclKernel(program, name) {}
    void enqueue(cl_command_queue queue, uint32_t nonce, size_t threads, size_t worksize);
    void setArgs(cl_mem input, cl_mem scratchpads, cl_mem states, uint32_t threads);
};


// "cn2": the scratchpad folded back into the state, Keccak, and each hash
// listed in the branch of its final function.
class Cn2Kernel : public OclKernel
{
public:
    explicit Cn2Kernel(cl_program program) : OclKernel(program, "cn2") {}
    void enqueue(cl_command_queue queue, uint32_t nonce, size_t threads);
    void setArgs(cl_mem scratchpads, cl_mem states, const cl_mem *branches, uint32_t threads);
};


// "Blake", "Groestl", "JH" or "Skein": the final hash of the listed states
// and the target test.
class CnBranchKernel : public OclKernel
{
public:
    CnBranchKernel(size_t index, cl_program program);
    void enqueue(cl_command_queue queue, uint32_t nonce, size_t threads, size_t worksize);
    void setArgs(cl_mem states, cl_mem branch, cl_mem output, uint32_t threads);
    void setTarget(uint64_t target) { setArg(3, target); }
};


// The runner of every CryptoNight algorithm: per round, intensity consecutive
// nonces through cn0, cn1, cn2 and the four final kernels, the found nonces
// read back once. The per-hash scratchpads (intensity x M bytes) and states
// (200 bytes each) and four branch lists live in the runner buffer. For cn/r
// the main-loop kernel comes from a program built per group of ten heights.
class OclCnRunner : public OclBaseRunner
{
public:
    static constexpr size_t kStateSize = 200;

    OclCnRunner(size_t index, const OclLaunchData &data);
    ~OclCnRunner() override;

    // The global size of a kernel: intensity rounded up to the work-group size.
    static size_t globalSize(uint32_t intensity, uint32_t worksize);
    // Keccak padding (rate 136) of the blob in place; returns the padded length.
    static uint32_t pad(uint8_t *blob, size_t size);
    // Iterations of the main loop; 0 for an id without one.
    static uint32_t iterations(const Algorithm &algorithm);

    size_t bufferSize() const override;
    void build() override;
    void init() override;
    void run(uint32_t nonce, uint32_t *results) override;
    void set(const Job &job, uint8_t *blob) override;

    // The per-hash states after the last round, for checks.
    cl_mem states() const                   { return m_states; }
    const char *cn1Name() const             { return m_cn1 ? m_cn1->name().data() : nullptr; }
    cl_program cnrProgram() const           { return m_cnrProgram; }

private:
    cl_mem m_scratchpads    = nullptr;
    cl_mem m_states         = nullptr;
    cl_program m_cnrProgram = nullptr;
    std::unique_ptr<Cn0Kernel> m_cn0;
    std::unique_ptr<Cn1Kernel> m_cn1;
    std::unique_ptr<Cn2Kernel> m_cn2;
    uint64_t m_height       = 0;
    cl_mem m_branches[4]    = {};
    std::unique_ptr<CnBranchKernel> m_finals[4];
};

} // namespace corvex
