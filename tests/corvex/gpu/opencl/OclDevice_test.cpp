#include "corvex/gpu/opencl/OclDevice.h"

#include <gtest/gtest.h>

using namespace corvex;

TEST(OclDevice, VendorFromDeviceVendorText)
{
    const struct { const char *text; OclVendor vendor; } cases[] = {
        { "Advanced Micro Devices, Inc.", OclVendor::Amd },
        { "AMD", OclVendor::Amd },
        { "NVIDIA Corporation", OclVendor::Nvidia },
        { "Intel(R) Corporation", OclVendor::Intel },
        { "Apple", OclVendor::Apple },
        { "GenuineIntel", OclVendor::Intel },
        { "AuthenticAMD", OclVendor::Amd },
        { "pocl", OclVendor::Unknown },
        { nullptr, OclVendor::Unknown },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OclDevice::vendorOf(String(c.text)), c.vendor) << (c.text ? c.text : "(null)");
    }
}


TEST(OclDevice, PlatformVendorFromExtensionsThenVendorText)
{
    const struct { const char *extensions; const char *platform; OclVendor vendor; } cases[] = {
        { "cl_khr_fp64 cl_amd_media_ops", "Apple", OclVendor::Amd },
        { "cl_khr_fp64 cl_APPLE_gl_sharing", "Apple", OclVendor::Apple },
        { "cl_khr_fp64", "Apple", OclVendor::Apple },
        { "cl_nv_device_attribute_query", "Apple", OclVendor::Nvidia },
        { "cl_khr_fp64", "NVIDIA Corporation", OclVendor::Nvidia },
        { "cl_intel_subgroups", "", OclVendor::Intel },
        { "", "Advanced Micro Devices, Inc.", OclVendor::Amd },
        { "cl_khr_fp64", "The pocl project", OclVendor::Unknown },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OclDevice::platformVendorOf(String(c.extensions), String(c.platform)), c.vendor)
            << c.extensions << " / " << c.platform;
    }
}


TEST(OclDevice, ModelFromName)
{
    const auto apple = OclVendor::Apple;
    const auto amd   = OclVendor::Amd;
    const struct { const char *name; OclVendor platform; OclDevice::Type type; } cases[] = {
        { "AMD Radeon Pro 5500M Compute Engine", apple, OclDevice::Gfx1012 },
        { "AMD Radeon Pro Vega 20 Compute Engine", apple, OclDevice::Gfx906 },
        { "AMD Radeon Pro Vega 56 Compute Engine", apple, OclDevice::Gfx900 },
        { "AMD Radeon RX Vega 64X Compute Engine", apple, OclDevice::Gfx900 },
        { "AMD Radeon Pro Vega II Compute Engine", apple, OclDevice::Gfx906 },
        { "AMD Radeon Pro 5500M", apple, OclDevice::Unknown },           // no blank after the number
        { "AMD Radeon Pro Vega 10 Compute Engine", apple, OclDevice::Unknown },
        { "AMD Radeon RX 580 Series", amd, OclDevice::Unknown },         // Apple table only on Apple platforms
        { "AMD Radeon RX 580 Compute Engine", apple, OclDevice::Ellesmere },
        { "AMD Radeon Pro 460 Compute Engine", apple, OclDevice::Baffin },
        { "AMD Radeon Pro 455 Compute Engine", apple, OclDevice::Baffin },
        { "AMD Radeon Pro 560X Compute Engine", apple, OclDevice::Polaris },
        { "AMD Radeon Pro 555 Compute Engine", apple, OclDevice::Polaris },
        { "AMD Radeon Pro W5700X Compute Engine", apple, OclDevice::Gfx1010 },
        { "AMD Radeon Pro 5600M Compute Engine", apple, OclDevice::Gfx1011 },
        { "AMD Radeon Pro W6900X Compute Engine", apple, OclDevice::Gfx1030 },
        { "Radeon Pro 580 Compute Engine", apple, OclDevice::Unknown },  // not an "AMD Radeon" name
        { "gfx900", amd, OclDevice::Gfx900 },
        { "gfx901", amd, OclDevice::Gfx900 },
        { "gfx903", amd, OclDevice::Gfx902 },
        { "gfx907", amd, OclDevice::Gfx906 },
        { "gfx1010", amd, OclDevice::Gfx1010 },
        { "gfx1011", amd, OclDevice::Gfx1011 },
        { "gfx1012", amd, OclDevice::Gfx1012 },
        { "gfx1030", amd, OclDevice::Gfx1030 },
        { "gfx804", amd, OclDevice::Gfx804 },
        { "gfx803", amd, OclDevice::Polaris },
        { "Baffin", amd, OclDevice::Baffin },
        { "Ellesmere XT", amd, OclDevice::Ellesmere },
        { "AMD polaris10", amd, OclDevice::Polaris },
        { "Polaris10", amd, OclDevice::Unknown },                         // the search is case-sensitive
        { "gfx900:xnack-", amd, OclDevice::Unknown },                     // whole-name comparison
        { "", amd, OclDevice::Unknown },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OclDevice::typeOf(String(c.name), c.platform), c.type) << c.name;
    }
}
