// The backend's summary while OpenCL is off or its library fails to load.
// The library is loaded at most once per process, so this binary never has one.

#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclMiningBackend.h"
#include "corvex/network/Job.h"

#include "corvex/network/LogCapture.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

using namespace corvex;

namespace {

OclConfig section(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    OclConfig config;
    config.read(doc);
    return config;
}

} // namespace


TEST(OclBackendDisabled, SummaryGivesTheReason)
{
    test::LogCapture log;
    OclConfig config = section("false");

    {
        OclMiningBackend backend([&config]() -> const OclConfig & { return config; }, nullptr);
        EXPECT_FALSE(backend.isEnabled());
        EXPECT_EQ(log.plain(), std::vector<std::string>{ " * OPENCL       disabled" });

        Job job(false, Algorithm::CN_0, String("client"));
        backend.setJob(job);
        EXPECT_EQ(log.plain().size(), 1u);      // stop() on a stopped backend says nothing
        EXPECT_TRUE(OclLib::loader().isEmpty());   // never loaded

        rapidjson::Document doc(rapidjson::kObjectType);
        const rapidjson::Value json = backend.toJSON(doc);
        EXPECT_FALSE(json["enabled"].GetBool());
        EXPECT_TRUE(json["algo"].IsNull());
        EXPECT_TRUE(json["profile"].IsNull());
        EXPECT_TRUE(json["platform"].IsNull());
        EXPECT_FALSE(json.HasMember("threads"));

        // Enabled later with a library that cannot be loaded: the reason at each job.
        config = section("{\"enabled\":true,\"loader\":\"/nonexistent/libOpenCL.so\"}");
        backend.setJob(job);
        backend.setJob(job);
    }

    EXPECT_EQ(log.plain(), (std::vector<std::string>{ " * OPENCL       disabled",
                                                      " * OPENCL       disabled (failed to load OpenCL runtime)",
                                                      " * OPENCL       disabled (failed to load OpenCL runtime)" }));
}
