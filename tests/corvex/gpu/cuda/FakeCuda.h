#pragma once

#include <string>

#include <gtest/gtest.h>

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

// Tests over the stand-in plug-in (its API 4 form), which CudaLib loads
// once for the whole program; every test starts from the plug-in's own
// devices and an empty call log.
class FakeCudaTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    static FakeCuda &fake()                 { return *s_fake; }
    static FakeCudaControl &control()       { return s_fake->control(); }

private:
    static FakeCuda *s_fake;
    static FakeCudaControl s_defaults;
};

// True when the file is mapped into this process.
bool isLoaded(const char *path);

} // namespace test
} // namespace corvex
