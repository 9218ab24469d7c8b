/*
 * Builds RandomX test jobs and inputs and reads results back from an RxTestRunner. setInput writes
 * a zero-padded blob to the device. results copies the runner's hash buffer through a one-line
 * copy kernel into a staging buffer, reads it back and returns each hash as hex.
 */
#include "RxGpuTestSupport.h"

#include <cstring>
#include <stdexcept>

#include "corvex/gpu/opencl/OclLib.h"

#include "FakeGpu.h"

namespace corvex {
namespace test {

const char *const kRxKnownAnswer = "639183aae1bf4c9a35884cb46b09cad9175f04efd7684e7262a0ac1c2f0b4e3f";


Job makeRxJob(const Algorithm &algorithm, const std::vector<uint8_t> &blob, uint64_t target, const std::string &seed)
{
    Job job(false, algorithm, String("test"));
    // The target's 8 bytes go in host byte order, and the seed is cut or zero-padded to
    // Job::kSeedSize, so seed "a" gives 'a' followed by zeros.
    job.setBlob(toHex(blob.data(), blob.size()).c_str());
    uint8_t bytes[8];
    memcpy(bytes, &target, 8);
    job.setTarget(toHex(bytes, 8).c_str());
    std::vector<uint8_t> seedBytes(Job::kSeedSize, 0);
    memcpy(seedBytes.data(), seed.data(), std::min(seed.size(), seedBytes.size()));
    job.setSeedHash(toHex(seedBytes.data(), seedBytes.size()).c_str());
    return job;
}


uint64_t lastWord(const std::string &hex)
{
    const std::vector<uint8_t> bytes = fromHex(hex);
    uint64_t value = 0;
    // Takes bytes 24 to 31 of the decoded hash, so the hex must decode to at least 32 bytes.
    memcpy(&value, bytes.data() + 24, 8);
    return value;
}


std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    // A xorshift generator whose state starts from the scaled seed plus one, so seed 0 starts at
    // 1. Each byte is the low byte of the next state.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}


void RxTestRunner::setInput(const std::vector<uint8_t> &input)
{
    std::vector<uint8_t> blob(kInputSize, 0);
    // The input must not exceed kInputSize. The blake2b kernel is still given the unpadded length.
    memcpy(blob.data(), input.data(), input.size());
    enqueueWriteBuffer(m_input, CL_TRUE, 0, kInputSize, blob.data());
    m_blake2bInitialHash->setBlobSize(input.size());
}


std::vector<std::string> RxTestRunner::results()
{
    // Built once per process and kept; a failed build throws.
    static cl_program copyProgram = [] {
        cl_int status       = CL_SUCCESS;
        const char *source  = "__kernel void copy(__global const ulong *src, __global ulong *dst)"
                              "{ dst[get_global_id(0)] = src[get_global_id(0)]; }";
        cl_program program  = OclLib::createProgramWithSource(FakeGpu::context(), 1, &source, nullptr, &status);
        cl_device_id device = FakeGpu::device().id();
        if (OclLib::buildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
            throw std::runtime_error("copy program");
        }
        return program;
    }();

    const size_t size = kHashSize * intensity();
    cl_int status     = CL_SUCCESS;
    cl_mem staging    = OclLib::createBuffer(FakeGpu::context(), CL_MEM_READ_WRITE, size, nullptr, &status);
    OclKernel copy(copyProgram, "copy");
    copy.setArg(0, m_hashes);
    copy.setArg(1, staging);
    // One work item per 8-byte word of the hash buffer.
    const size_t words = size / 8;
    copy.enqueueNDRange(m_queue, 1, nullptr, &words, nullptr);
    std::vector<uint8_t> bytes(size);
    enqueueReadBuffer(staging, CL_TRUE, 0, size, bytes.data());
    OclLib::releaseMemObject(staging);

    std::vector<std::string> out;
    for (size_t i = 0; i < intensity(); ++i) {
        out.push_back(toHex(bytes.data() + kHashSize * i, 32));
    }
    return out;
}

} // namespace test
} // namespace corvex
