/*
 * Points the POCL cache at a writable folder and loads the test OpenCL loader. It then gives tests
 * the platform, a device listed under a chosen vendor text, one context shared by the whole
 * process, and launch data built from these three. makeJob turns a raw blob and a 64-bit target
 * into a Job, in the hex forms the Job setters take.
 */
#include "FakeGpu.h"

#include <cstdlib>
#include <cstring>

#include "corvex/gpu/PoclCache.h"
#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclLib.h"

// POCL's compiler leaves LLVM objects behind at exit.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libpocl.so\nleak:libLLVM\n";
}

namespace corvex {
namespace test {

const char *const kCnBlob =
    "0305a0dbd6bf05cf16e503f3a66f78007cbf34144332ecbfc22ed95c8700383b309ace1923a0964b00000008ba939a62724c0d7581fce5761e"
    "9d8a0e6a1c3f924fdd8493d1115649c05eb601";

bool FakeGpu::load()
{
    usePoclCacheDir();
    return OclLib::init(QS_FAKE_GPU_OPENCL);
}


OclPlatform FakeGpu::platform()
{
    return OclConfig::platform();
}


OclDevice FakeGpu::device(const char *vendor)
{
    // The vendor variable is set only for this listing and put back to the AMD text afterwards, so
    // later listings see AMD again; at(0) throws if no device is listed.
    setenv("QS_FAKE_GPU_VENDOR", vendor, 1);
    std::vector<OclDevice> devices = platform().devices();
    setenv("QS_FAKE_GPU_VENDOR", kAmd, 1);
    return devices.at(0);
}


cl_context FakeGpu::context()
{
    // Created on first use and never released, so every launch in the process shares one context
    // over the default device.
    static OclContext *context = nullptr;
    if (!context) {
        context = new OclContext();
        context->init({ device() });
    }
    return context->ctx();
}


OclLaunchData FakeGpu::launch(const Algorithm &algorithm, const OclThread &thread, const char *vendor, bool cache)
{
    const OclPlatform first = platform();
    OclLaunchData data(nullptr, algorithm, device(vendor), first, thread, cache, -1);
    data.ctx = context();
    return data;
}


Job makeJob(const Algorithm &algorithm, const std::vector<uint8_t> &blob, uint64_t target, uint64_t height)
{
    Job job(false, algorithm, String("test"));
    job.setBlob(toHex(blob.data(), blob.size()).c_str());
    job.setHeight(height);
    // The little-endian hex of the 64-bit target.
    uint8_t bytes[8];
    // memcpy copies the target in host byte order. On a little-endian host a target of 1 gives the
    // bytes 01 00 00 00 00 00 00 00, which is the hex "0100000000000000".
    memcpy(bytes, &target, 8);
    job.setTarget(toHex(bytes, 8).c_str());
    return job;
}


} // namespace test
} // namespace corvex
