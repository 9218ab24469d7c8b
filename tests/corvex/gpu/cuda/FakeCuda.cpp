#include "FakeCuda.h"

#include <dlfcn.h>
#include <stdexcept>

namespace corvex {
namespace test {

namespace {

template<typename T>
T symbol(void *handle, const char *name)
{
    void *p = dlsym(handle, name);
    if (!p) {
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


bool isLoaded(const char *path)
{
    void *handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

} // namespace test
} // namespace corvex
