#pragma once

#include <string>

#include "fixtures/fake_cuda.h"

namespace corvex {
namespace test {

// A handle on a stand-in plug-in file: opening it gives the same copy that
// CudaLib opens (same path), so tests can set up its devices before and
// after CudaLib::init and read the calls it received.
class FakeCuda
{
public:
    explicit FakeCuda(const char *path);
    ~FakeCuda();

    FakeCuda(const FakeCuda &)            = delete;
    FakeCuda &operator=(const FakeCuda &) = delete;

    FakeCudaControl &control();
    // Every call so far as "name(args) ".
    std::string log() const;
    void clearLog();

private:
    void *m_handle;
};

// True when the file is mapped into this process.
bool isLoaded(const char *path);

} // namespace test
} // namespace corvex
