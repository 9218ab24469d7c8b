// The compiled-program cache: its key, and the file it keeps per key under
// ./.cache of the working directory.

#include "corvex/backend/NonceAllocator.h"
#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclCache.h"
#include "corvex/gpu/opencl/OclLib.h"

#include "corvex/network/LogCapture.h"
#include "FakeGpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvex;
using test::FakeGpu;

namespace {

const char *kSource = "__kernel void twice(__global uint *d) { d[get_global_id(0)] *= 2u; }";


// A runner of a tiny program with its own options.
class TinyRunner : public OclBaseRunner
{
public:
    TinyRunner(const OclLaunchData &data, const char *options) : OclBaseRunner(0, data) { m_options = options; }

    const char *source() const override { return kSource; }
    void run(uint32_t, uint32_t *) override {}
    void set(const Job &, uint8_t *) override {}
};


std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


class OclCacheTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FakeGpu::load()); }

    void SetUp() override
    {
        char pattern[] = "/tmp/ocl_cache_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ASSERT_NE(getcwd(m_previous, sizeof(m_previous)), nullptr);
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }

    void TearDown() override
    {
        ASSERT_EQ(chdir(m_previous), 0);
        [[maybe_unused]] const int rc = std::system(("rm -rf " + m_dir).c_str());
    }

    // Builds a program for a runner; true when it compiled (rather than loaded).
    static bool compiles(const OclLaunchData &data, const char *options, bool expectProgram = true)
    {
        test::LogCapture log;
        TinyRunner runner(data, options);
        cl_program program = OclCache::build(&runner);
        EXPECT_EQ(program != nullptr, expectProgram);
        OclLib::releaseProgram(program);

        bool compiled = false;
        for (const std::string &line : log.plain()) {
            compiled = compiled || line == " opencl   GPU #0 compiling...";
        }
        return compiled;
    }

    std::string m_dir;
    char m_previous[4096] = {};
};

} // namespace


TEST(OclCacheKey, KeccakOfSourceOptionsAndDevice)
{
    // Base32 of the first 12 bytes of Keccak-256, as an independent Keccak gives it.
    EXPECT_EQ(OclCache::getKey("dev:OpenCL 3.0:drv:64", " -DX=1", kSource), "VRS4CHLRQNDQT47E7UBA");
    EXPECT_EQ(OclCache::getKey("", "", ""), "YXJEMAMG64RTZET6PWZA");
}


TEST_F(OclCacheTest, CompilesOnceThenLoads)
{
    const OclLaunchData data = FakeGpu::launch(Algorithm::CN_0, OclThread(), FakeGpu::kAmd, true);
    TinyRunner probe(data, " -DX=1");
    const std::string path = "./.cache/" + OclCache::getKey(probe.deviceKey(), " -DX=1", kSource) + ".bin";

    EXPECT_TRUE(compiles(data, " -DX=1"));
    const std::string binary = readFile(path);
    EXPECT_FALSE(binary.empty());

    EXPECT_FALSE(compiles(data, " -DX=1"));   // the file is loaded
    EXPECT_TRUE(compiles(data, " -DX=2"));    // other options, another key

    // A damaged file is compiled over and rewritten.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a program";
    EXPECT_TRUE(compiles(data, " -DX=1"));
    EXPECT_EQ(readFile(path), binary);
}


TEST_F(OclCacheTest, WithoutCacheOrFolderEveryStartCompiles)
{
    const OclLaunchData off = FakeGpu::launch(Algorithm::CN_0, OclThread(), FakeGpu::kAmd, false);
    EXPECT_TRUE(compiles(off, ""));
    EXPECT_TRUE(compiles(off, ""));
    struct stat info;
    EXPECT_NE(stat("./.cache", &info), 0);

    // ".cache" taken by a plain file: nothing can be saved, mining goes on.
    std::ofstream("./.cache") << "x";
    const OclLaunchData on = FakeGpu::launch(Algorithm::CN_0, OclThread(), FakeGpu::kAmd, true);
    EXPECT_TRUE(compiles(on, ""));
    EXPECT_TRUE(compiles(on, ""));
}


TEST_F(OclCacheTest, NothingIsBuiltWhileTheBackendStops)
{
    const OclLaunchData data = FakeGpu::launch(Algorithm::CN_0, OclThread(), FakeGpu::kAmd, true);
    NonceAllocator::stopBackend(NonceAllocator::OPENCL);
    EXPECT_FALSE(compiles(data, "", false));
    NonceAllocator::touch(NonceAllocator::OPENCL);

    // A source that does not compile prints its build log and gives nothing.
    class Broken : public TinyRunner
    {
    public:
        using TinyRunner::TinyRunner;
        const char *source() const override { return "__kernel void broken( {"; }
    };
    Broken broken(data, "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OclCache::build(&broken), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("BUILD LOG:\n", 0), 0u);
}
