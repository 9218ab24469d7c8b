/*
 * Exercises the OpenCL binding against the system ICD loader with the POCL CPU device. The fixture
 * loads the library once per suite, and each test finds the CPU device by walking the platforms
 * with a CPU-type query. The tests check that the first load outcome persists and that platform
 * listing and printing leave out non-GPU devices while still describing POCL. They also check that
 * device queries fall back to defaults and log only unexpected failures, and that failing calls
 * log or throw with the status name. Finally, a context, queue, program, kernel and buffers run a
 * doubling kernel end to end. `LogCapture` instances record exactly which log lines each step must
 * or must not produce.
 */
#include "corvex/gpu/opencl/OclContext.h"
#include "corvex/gpu/opencl/OclDevice.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclPlatform.h"

#include "corvex/gpu/PoclCache.h"
#include "corvex/network/LogCapture.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace corvex;

// The first kernel build inside POCL leaves LLVM objects behind at exit.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer reads this string at start-up, and each line suppresses leak reports whose
    // stack passes through a matching library.
    return "leak:libpocl.so\nleak:libLLVM\n";
}

namespace {

// The ICD loader of the system with the POCL CPU device behind it.
class OclLibTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::usePoclCacheDir();
        // `nullptr` selects the default loader, which the first test expects to be
        // `libOpenCL.so.1`; on failure, `lastError()` explains why the whole suite stops.
        ASSERT_TRUE(OclLib::init(nullptr)) << OclLib::lastError();
    }

    // POCL's one platform and its CPU device, reached with the all-types query
    // since the backend's own listing only takes GPUs.
    static void findCpuDevice(OclPlatform &platform, cl_device_id &device)
    {
        // The first platform that reports at least one CPU device is chosen. `count` guards
        // against a success status that returns zero devices.
        for (const OclPlatform &p : OclPlatform::get()) {
            cl_uint count = 0;
            if (OclLib::getDeviceIDs(p.id(), CL_DEVICE_TYPE_CPU, 1, &device, &count) == CL_SUCCESS && count > 0) {
                platform = p;
                return;
            }
        }
        // `FAIL()` returns only from this helper, so callers wrap it in `ASSERT_NO_FATAL_FAILURE`
        // to stop the test itself.
        FAIL() << "no OpenCL CPU device";
    }
};


// A launch entry holding only the `ctx` field, which `OclContext::init` fills with the shared
// context.
struct Launch
{
    cl_context ctx = nullptr;
};


// Doubles each `uint` in place, one work-item per element. The end-to-end test turns 1..64 into
// 2..128.
const char *kSource = "__kernel void twice(__global uint *data) { size_t i = get_global_id(0); data[i] *= 2u; }";

} // namespace


TEST_F(OclLibTest, LoadsTheSystemLibraryOnce)
{
    // `loader()` reports the name that `init(nullptr)` resolved to, which is the default loader
    // name.
    EXPECT_STREQ(OclLib::loader().data(), "libOpenCL.so.1");
    EXPECT_STREQ(OclLib::defaultLoader().data(), "libOpenCL.so.1");
    EXPECT_TRUE(OclLib::init("/nonexistent/libOpenCL.so"));   // the first outcome stays
    EXPECT_STREQ(OclLib::loader().data(), "libOpenCL.so.1");
}


TEST_F(OclLibTest, PlatformsListOnlyGpus)
{
    test::LogCapture log;

    // `get()` lists every platform, but each platform's `devices()` holds only GPUs.
    const std::vector<OclPlatform> platforms = OclPlatform::get();
    ASSERT_FALSE(platforms.empty());

    bool foundPocl = false;
    for (size_t i = 0; i < platforms.size(); ++i) {
        // `index()` is the position in the listing, counted from 0.
        EXPECT_EQ(platforms[i].index(), i);
        EXPECT_FALSE(platforms[i].name().isEmpty());
        if (std::string(platforms[i].name().data()).find("Portable Computing Language") != std::string::npos) {
            foundPocl = true;
            EXPECT_TRUE(platforms[i].devices().empty());   // a CPU device is no mining device

            rapidjson::Document doc;
            const rapidjson::Value json = platforms[i].toJSON(doc);
            ASSERT_TRUE(json.IsObject());
            EXPECT_EQ(json["index"].GetUint64(), i);
            EXPECT_STREQ(json["name"].GetString(), platforms[i].name().data());
            for (const char *key : { "profile", "version", "vendor", "extensions" }) {
                EXPECT_TRUE(json[key].IsString()) << key;
            }
        }
    }
    EXPECT_TRUE(foundPocl);
    // Listing logs nothing, even for a platform that yields no GPU.
    EXPECT_TRUE(log.plain().empty());

    rapidjson::Document doc;
    // A default-constructed platform has no id and serialises to JSON null.
    EXPECT_TRUE(OclPlatform().toJSON(doc).IsNull());
}


TEST_F(OclLibTest, PrintListsPlatforms)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(OclPlatform::print());
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string count = std::to_string(OclPlatform::get().size());
    // `rfind(..., 0) == 0` checks that the output starts with the count line and a blank line.
    // Labels are padded to 28 characters, so the values line up.
    EXPECT_EQ(out.rfind(std::string("Number of platforms:        ") + count + "\n\n", 0), 0u) << out;
    EXPECT_NE(out.find("  Index:                    0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Name:                     Portable Computing Language\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Extensions:               "), std::string::npos) << out;
}


TEST_F(OclLibTest, DeviceWithoutAttributeQueries)
{
    OclPlatform platform;
    cl_device_id id = nullptr;
    ASSERT_NO_FATAL_FAILURE(findCpuDevice(platform, id));

    test::LogCapture log;
    // The device is built straight from the id, bypassing the backend's GPU-only listing.
    const OclDevice device(0, id, platform.id());

    EXPECT_FALSE(device.name().isEmpty());
    EXPECT_FALSE(device.extensions().isEmpty());
    EXPECT_GT(device.globalMemSize(), 0u);
    EXPECT_GT(device.maxMemAllocSize(), 0u);
    EXPECT_GE(device.computeUnits(), 1u);
    // `vendorId` is derived from the vendor string through `vendorOf`, so both paths must agree.
    EXPECT_EQ(device.vendorId(), OclDevice::vendorOf(device.vendor()));
    // With no board name and no bus id from the device, `board()` is empty and `busId()` reads
    // "n/a".
    EXPECT_TRUE(device.board().isEmpty());
    EXPECT_STREQ(device.busId().data(), "n/a");
    // `printableName` wraps the name in a bold green escape and a reset.
    EXPECT_EQ(std::string(device.printableName().data()), std::string("\x1b[1;32m") + device.name().data() + "\x1b[0m");

    rapidjson::Document doc;
    rapidjson::Value json(rapidjson::kObjectType);
    device.toJSON(json, doc);
    // In JSON, an empty board falls back to the device name.
    EXPECT_STREQ(json["board"].GetString(), device.name().data());
    EXPECT_STREQ(json["name"].GetString(), device.name().data());
    EXPECT_STREQ(json["bus_id"].GetString(), "n/a");
    EXPECT_EQ(json["cu"].GetUint(), device.computeUnits());
    EXPECT_EQ(json["global_mem"].GetUint64(), device.globalMemSize());

    // The AMD board-name query fails on this device without a message.
    char buffer[64];
    EXPECT_NE(OclLib::getDeviceInfo(id, 0x4038, sizeof(buffer), buffer), CL_SUCCESS);
    EXPECT_TRUE(OclLib::getDeviceString(id, 0x4038).isEmpty());
    // A failed query returns the caller's default, here 7, instead of an error.
    EXPECT_EQ(OclLib::getDeviceUint(id, 0x4038, 7), 7u);
    EXPECT_TRUE(log.plain().empty());

    // Any other rejected parameter is reported.
    EXPECT_EQ(OclLib::getDeviceUlong(id, 0x7777, 9), 9u);
    // The default 9 comes back, and exactly one line is logged, naming the status, the function
    // and the parameter in hex.
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_EQ(log.plain()[0], "Error CL_INVALID_VALUE when calling clGetDeviceInfo, param 0x7777");
}


TEST_F(OclLibTest, FailedCallsNameTheStatus)
{
    OclPlatform platform;
    cl_device_id id = nullptr;
    ASSERT_NO_FATAL_FAILURE(findCpuDevice(platform, id));

    OclContext context;
    // Buffer creation needs a context, so one is built over the CPU device.
    ASSERT_TRUE(context.init({ OclDevice(0, id, platform.id()) }));

    test::LogCapture log;

    // Releasing nothing calls nothing.
    EXPECT_EQ(OclLib::releaseMemObject(nullptr), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseProgram(nullptr), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseKernel(nullptr), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseCommandQueue(nullptr), CL_SUCCESS);
    // Retaining a null handle returns null without calling the library.
    EXPECT_EQ(OclLib::retain(static_cast<cl_mem>(nullptr)), nullptr);
    EXPECT_TRUE(log.plain().empty());

    cl_int status = CL_SUCCESS;
    // With a status pointer, the failure is reported there and the call returns null. It is still
    // logged, as the expected list shows.
    EXPECT_EQ(OclLib::createBuffer(context.ctx(), CL_MEM_READ_WRITE, 0, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_BUFFER_SIZE);

    try {
        // Without a status pointer, the failure is thrown as a `runtime_error` whose text is the
        // status name.
        OclLib::createBuffer(context.ctx(), CL_MEM_READ_WRITE, 0);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "CL_INVALID_BUFFER_SIZE");
    }

    cl_mem buffer = OclLib::createBuffer(context.ctx(), CL_MEM_READ_WRITE, 256);
    ASSERT_NE(buffer, nullptr);
    // Offset 128 plus size 512 ends at 640, past the 256-byte parent, so the sub-buffer is refused
    // with `CL_INVALID_VALUE`.
    EXPECT_EQ(OclLib::createSubBuffer(buffer, CL_MEM_READ_WRITE, 128, 512, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);
    EXPECT_EQ(OclLib::releaseMemObject(buffer), CL_SUCCESS);

    // A null program makes `createKernel` throw, and it is logged as `CL_INVALID_PROGRAM`.
    EXPECT_THROW(OclLib::createKernel(nullptr, "twice"), std::runtime_error);

    // Both buffer-size failures appear, one from each reporting style, and each message carries
    // the call's arguments.
    const std::vector<std::string> expected = {
        " opencl   error CL_INVALID_BUFFER_SIZE when calling clCreateBuffer with buffer size 0",
        " opencl   error CL_INVALID_BUFFER_SIZE when calling clCreateBuffer with buffer size 0",
        " opencl   error CL_INVALID_VALUE when calling clCreateSubBuffer with offset 128 and size 512",
        " opencl   error CL_INVALID_PROGRAM when calling clCreateKernel for kernel twice",
    };
    EXPECT_EQ(log.plain(), expected);
    ASSERT_FALSE(log.colored().empty());
    // The colored form shows "error" in red and the status in bold red.
    EXPECT_NE(log.colored()[0].find("\x1b[0;31merror \x1b[0m\x1b[1;31mCL_INVALID_BUFFER_SIZE\x1b[0m"), std::string::npos);
}


TEST_F(OclLibTest, ContextQueueProgramAndKernelRunThroughTheBinding)
{
    OclPlatform platform;
    cl_device_id id = nullptr;
    ASSERT_NO_FATAL_FAILURE(findCpuDevice(platform, id));

    const std::vector<OclDevice> devices = { OclDevice(0, id, platform.id()) };
    // Two launch entries receive the same context from a single `init`.
    std::vector<Launch> launches(2);

    OclContext context;
    ASSERT_TRUE(context.init(devices, launches));
    const cl_context ctx = context.ctx();
    EXPECT_EQ(launches[0].ctx, ctx);
    EXPECT_EQ(launches[1].ctx, ctx);

    std::vector<Launch> later(1);
    // A second `init`, even with no devices, keeps the first context and only fills in the new
    // entries.
    ASSERT_TRUE(context.init({}, later));   // the first context stays
    EXPECT_EQ(later[0].ctx, ctx);

    test::LogCapture log;

    cl_command_queue queue = OclLib::createCommandQueue(ctx, id);
    cl_int status          = CL_SUCCESS;
    cl_program program     = OclLib::createProgramWithSource(ctx, 1, &kSource, nullptr, &status);
    ASSERT_NE(program, nullptr);
    // If the build fails, the assertion message shows the build log.
    ASSERT_EQ(OclLib::buildProgram(program, 1, &id), CL_SUCCESS) << OclLib::getProgramBuildLog(program, id).data();
    // A successful build still yields a non-null log.
    EXPECT_FALSE(OclLib::getProgramBuildLog(program, id).isNull());

    // An unknown kernel name sets the status and logs the only line this test expects.
    EXPECT_EQ(OclLib::createKernel(program, "missing", &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_KERNEL_NAME);

    cl_kernel kernel = OclLib::createKernel(program, "twice");
    uint32_t data[64];
    for (uint32_t i = 0; i < 64; ++i) {
        data[i] = i + 1;
    }
    cl_mem buffer = OclLib::createBuffer(ctx, CL_MEM_READ_WRITE, sizeof(data));
    // `data` is 64 × 4 = 256 bytes, so this sub-buffer covers the first half, and `CL_MEM_SIZE`
    // reads back 128.
    cl_mem part   = OclLib::createSubBuffer(buffer, CL_MEM_READ_WRITE, 0, 128);
    EXPECT_EQ(OclLib::getMemObjectUlong(part, CL_MEM_SIZE), 128u);

    // Blocking writes and reads (`CL_TRUE`) let the host array be reused as soon as each call
    // returns.
    ASSERT_EQ(OclLib::enqueueWriteBuffer(queue, buffer, CL_TRUE, 0, sizeof(data), data), CL_SUCCESS);
    // Argument 0 takes the buffer handle by address, sized as a `cl_mem`.
    ASSERT_EQ(OclLib::setKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
    const size_t global = 64;
    // One dimension of 64 work-items, with no offset and the local size left to the runtime.
    ASSERT_EQ(OclLib::enqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr), CL_SUCCESS);
    // `finish` waits for the kernel before the read.
    ASSERT_EQ(OclLib::finish(queue), CL_SUCCESS);
    ASSERT_EQ(OclLib::enqueueReadBuffer(queue, buffer, CL_TRUE, 0, sizeof(data), data), CL_SUCCESS);
    for (uint32_t i = 0; i < 64; ++i) {
        // Element i held i+1, so it must now be 2(i+1); for example, index 63 goes from 64 to 128.
        EXPECT_EQ(data[i], 2 * (i + 1));
    }

    // Objects are released in reverse order of creation, the sub-buffer before its parent.
    EXPECT_EQ(OclLib::releaseMemObject(part), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseKernel(kernel), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseProgram(program), CL_SUCCESS);
    EXPECT_EQ(OclLib::releaseCommandQueue(queue), CL_SUCCESS);

    const std::vector<std::string> expected = {
        " opencl   error CL_INVALID_KERNEL_NAME when calling clCreateKernel for kernel missing",
    };
    EXPECT_EQ(log.plain(), expected);
}
