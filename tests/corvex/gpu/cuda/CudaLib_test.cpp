// Loading the plug-in: its first outcome is final for the process, so every
// case runs in a child process of its own.
#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/gpu/cuda/CudaDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "FakeCuda.h"

using namespace corvex;
using corvex::test::FakeCuda;

namespace {

struct LoadCase
{
    const char *name;
    const char *loader;     // as configured
    const char *path;       // as opened (for the fake's log and the error text)
    bool ok;
    const char *error;      // "" for none; otherwise what follows "<path>: ", or null for the loader's own text
    const char *log;        // the fake's calls, when the file exists
};


std::string dirOf(const char *path)
{
    const std::string p(path);
    return p.substr(0, p.rfind('/'));
}


// Runs in the child: loads, checks, tries a second load with another file,
// and exits 0 when everything was as expected.
void loadAndCheck(const LoadCase &c)
{
    std::string problems;
    auto expect = [&](bool condition, const std::string &what) {
        if (!condition) {
            problems += what + "\n";
        }
    };

    std::unique_ptr<FakeCuda> fake;
    if (access(c.path, F_OK) == 0) {
        fake.reset(new FakeCuda(c.path));
    }

    expect(!CudaLib::isInitialized(), "initialised before init");
    const bool ok = CudaLib::init(c.loader);
    const std::string error = CudaLib::lastError();
    expect(ok == c.ok, "init gave " + std::to_string(ok));
    expect(CudaLib::isInitialized() && CudaLib::isReady() == ok, "flags");
    expect(std::string(CudaLib::loader().data()) == c.path, std::string("loader ") + CudaLib::loader().data());
    if (c.error == nullptr) {
        expect(error.find(c.path) != std::string::npos, "loader error " + error);
    }
    else if (*c.error == '\0') {
        expect(error.empty(), "error " + error);
    }
    else {
        expect(error == std::string(c.path) + ": " + c.error, "error " + error);
    }
    if (fake) {
        expect(fake->log() == c.log, "calls " + fake->log());
    }

    // The first outcome stays, whatever the second loader is.
    const char *other = ok ? QS_CORVEX_FAKE_CUDA_API5 : QS_CORVEX_FAKE_CUDA;
    expect(CudaLib::init(other) == ok, "second init");
    expect(!corvex::test::isLoaded(other), "second init opened a file");
    expect(std::string(CudaLib::lastError()) == error, "second error");

    // After close (the backend's end) the next init opens the plug-in again.
    CudaLib::close();
    expect(!CudaLib::isInitialized() && !CudaLib::isReady(), "flags after close");
    expect(CudaLib::init(QS_CORVEX_FAKE_CUDA) && CudaLib::isReady(), "init after close");
    CudaLib::close();

    fprintf(stderr, "%s", problems.c_str());
    _exit(problems.empty() ? 0 : 1);
}

} // namespace


TEST(CudaLibDeathTest, FirstLoadDecides)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QS_CUDA_FAKE_DIR", dirOf(QS_CORVEX_FAKE_CUDA).c_str(), 1);
    const std::string expanded = dirOf(QS_CORVEX_FAKE_CUDA) + "/libcorvex_fake_cuda.so";

    const LoadCase cases[] = {
        { "api 4", QS_CORVEX_FAKE_CUDA, QS_CORVEX_FAKE_CUDA, true, "", "version(0) init " },
        { "api 3", QS_CORVEX_FAKE_CUDA3, QS_CORVEX_FAKE_CUDA3, true, "", "version(0) init " },
        { "placeholder", "${QS_CUDA_FAKE_DIR}/libcorvex_fake_cuda.so", expanded.c_str(), true, "",
          "version(0) init " },
        { "api 2", QS_CORVEX_FAKE_CUDA_API2, QS_CORVEX_FAKE_CUDA_API2, false, "API version mismatch", "version(0) " },
        { "api 5", QS_CORVEX_FAKE_CUDA_API5, QS_CORVEX_FAKE_CUDA_API5, false, "API version mismatch", "version(0) " },
        { "api 3 without setJob_v2", QS_CORVEX_FAKE_CUDA3_NOSETJOB, QS_CORVEX_FAKE_CUDA3_NOSETJOB, false,
          "symbol not found: setJob_v2", "version(0) " },
        { "without kawPowStopHash", QS_CORVEX_FAKE_CUDA_NOSTOP, QS_CORVEX_FAKE_CUDA_NOSTOP, false,
          "symbol not found: kawPowStopHash", "version(0) " },
        { "no file", "/nonexistent-folder/libcorvex-cuda.so", "/nonexistent-folder/libcorvex-cuda.so", false, nullptr,
          "" },
        { "default name", nullptr, "libcorvex-cuda.so", false, nullptr, "" },
    };

    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(loadAndCheck(c), ::testing::ExitedWithCode(0), "^$");
    }
}


TEST(CudaLib, VersionText)
{
    const std::pair<uint32_t, const char *> cases[] = {
        { 11040, "11.4" }, { 12020, "12.2" }, { 10000, "10.0" }, { 9020, "9.2" }, { 0, "0.0" }, { 12345, "12.34" },
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(CudaLib::versionString(c.first).data(), c.second) << c.first;
    }
}


TEST(CudaLib, WrappersBeforeInitAnswerNothing)
{
    EXPECT_EQ(CudaLib::deviceCount(), 0u);
    EXPECT_EQ(CudaLib::alloc(0, 0, 0), nullptr);
    EXPECT_TRUE(CudaLib::devices(0, 0, {}).empty());
    CudaLib::release(nullptr);
    CudaLib::kawPowStopHash(nullptr);
}
