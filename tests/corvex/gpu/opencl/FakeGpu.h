#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/gpu/opencl/OclContext.h"
#include "corvex/gpu/opencl/OclDevice.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclPlatform.h"
#include "corvex/network/Job.h"
#include "corvex/test_hex.h"

namespace corvex {
namespace test {

// The POCL CPU device as the backend sees it through the test loader
// (QS_FAKE_GPU_OPENCL): a GPU whose vendor text is QS_FAKE_GPU_VENDOR.
class FakeGpu
{
public:
    static constexpr const char *kAmd    = "Advanced Micro Devices, Inc.";
    static constexpr const char *kNvidia = "NVIDIA Corporation";

    // Loads the test loader once per process, with a writable POCL cache.
    static bool load();
    static OclPlatform platform();
    // The first GPU, read while the loader reports the given vendor.
    static OclDevice device(const char *vendor = kAmd);
    // One context over the first GPU, kept for the process.
    static cl_context context();

    static OclLaunchData launch(const Algorithm &algorithm, const OclThread &thread, const char *vendor = kAmd,
                                bool cache = false);
};

// The 76-byte blob of the CryptoNight known answers.
extern const char *const kCnBlob;

// A job of the algorithm over the blob, with the 64-bit target and the height.
Job makeJob(const Algorithm &algorithm, const std::vector<uint8_t> &blob, uint64_t target, uint64_t height = 0);

} // namespace test
} // namespace corvex
