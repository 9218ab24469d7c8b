/*
 * Opens the fake CUDA plug-in with dlopen and reaches its control block, call log and log reset
 * through symbols it exports, looked up again at each call. The test fixture opens the plug-in
 * once per process before CudaLib::init loads the same path. Before every test it puts back the
 * control values read at that first opening and empties the call log, so no test sees another's
 * devices or calls.
 */
#include "FakeCuda.h"

#include <dlfcn.h>

#include "corvex/gpu/cuda/CudaLib.h"
#include <stdexcept>

namespace corvex {
namespace test {

namespace {

template<typename T>
T symbol(void *handle, const char *name)
{
    void *p = dlsym(handle, name);
    if (!p) {
        // A plug-in built without one of the three exports fails here, with the missing symbol's
        // name in the message.
        throw std::runtime_error(std::string("fake plug-in without ") + name);
    }
    return reinterpret_cast<T>(p);
}

} // namespace


FakeCuda::FakeCuda(const char *path) :
    m_handle(dlopen(path, RTLD_LAZY))
{
    if (!m_handle) {
        throw std::runtime_error(dlerror());
    }
}


FakeCuda::~FakeCuda()
{
    dlclose(m_handle);
}


FakeCudaControl &FakeCuda::control()
{
    return *symbol<FakeCudaControlFn>(m_handle, "fakeCudaControl")();
}


std::string FakeCuda::log() const
{
    return symbol<FakeCudaLogFn>(m_handle, "fakeCudaLog")();
}


void FakeCuda::clearLog()
{
    symbol<FakeCudaClearLogFn>(m_handle, "fakeCudaClearLog")();
}


FakeCuda *FakeCudaTest::s_fake = nullptr;
FakeCudaControl FakeCudaTest::s_defaults;


void FakeCudaTest::SetUpTestSuite()
{
    // The FakeCuda is made once and never deleted, so later suites reuse it, and s_defaults keeps
    // the control values read before any test changed them.
    if (!s_fake) {
        s_fake     = new FakeCuda(QS_CORVEX_FAKE_CUDA);   // kept: CudaLib holds the same copy
        s_defaults = s_fake->control();
    }
    ASSERT_TRUE(CudaLib::init(QS_CORVEX_FAKE_CUDA)) << CudaLib::lastError();
}


void FakeCudaTest::SetUp()
{
    control() = s_defaults;
    fake().clearLog();
}


bool isLoaded(const char *path)
{
    // RTLD_NOLOAD returns a handle only when the file is already mapped, and maps nothing
    // otherwise; a returned handle adds a reference, so it is closed at once.
    void *handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

} // namespace test
} // namespace corvex
