// Probing and describing the plug-in's devices, against the stand-in plug-in
// loaded once for the whole program.
#include "corvex/gpu/cuda/CudaDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "FakeCuda.h"
#include "corvex/gpu/cuda/CudaLib.h"

using namespace corvex;

namespace {

class CudaDevices : public test::FakeCudaTest
{
protected:
    static std::vector<uint32_t> indexes(const std::vector<CudaDevice> &devices)
    {
        std::vector<uint32_t> out;
        for (const CudaDevice &device : devices) {
            out.push_back(device.index());
        }
        return out;
    }
};

} // namespace


// Without hints every index below the count is probed; with hints, those at or above the count are
// dropped, while the order and any repeats of the rest are kept, and a count of zero probes
// nothing.
TEST_F(CudaDevices, ProbesEveryIndexOrTheHintsBelowTheCount)
{
    struct Case
    {
        uint32_t count;
        std::vector<uint32_t> hints;
        std::vector<uint32_t> probed;
    };
    const Case cases[] = {
        { 3, {}, { 0, 1, 2 } },
        { 3, { 5, 1 }, { 1 } },
        { 3, { 0, 2 }, { 0, 2 } },
        { 3, { 2, 0, 2 }, { 2, 0, 2 } },
        { 3, { 3 }, {} },
        { 0, {}, {} },
    };
    for (const Case &c : cases) {
        control().deviceCount = c.count;
        EXPECT_EQ(indexes(CudaLib::devices(0, 0, c.hints)), c.probed) << c.count << " devices, " << c.hints.size()
                                                                     << " hints";
    }
}


TEST_F(CudaDevices, OnlyTheHintedDeviceIsAskedAndMovingLeavesANullContext)
{
    control().deviceCount = 3;
    {
        // Hint 5 is at or above the count of 3, so only device 1 is probed, and alloc gets the
        // bfactor and bsleep arguments 6 and 25.
        const std::vector<CudaDevice> devices = CudaLib::devices(6, 25, { 5, 1 });
        ASSERT_EQ(devices.size(), 1u);
        // The release(null) comes from the moved-from record as the device goes into the vector;
        // the context itself stays with the moved copy.
        EXPECT_EQ(fake().log(), "deviceCount alloc(1,6,25) deviceInfo(1,0,0,-,-1) deviceName(1) deviceUint(1,13) "
                               "deviceUint(1,14) release(null) ");
        // Cleared inside the scope so the log checked after it holds only what the vector's
        // destruction does: release of device 1's context.
        fake().clearLog();
    }
    EXPECT_EQ(fake().log(), "release(1) ");
}


// Device 0's probe fails after alloc and deviceInfo, so it is never named and only device 1 is
// returned.
TEST_F(CudaDevices, AFailedProbeCostsOneAllocAndOneRelease)
{
    control().deviceCount           = 2;
    control().devices[0].probeFails = 1;

    const std::vector<CudaDevice> devices = CudaLib::devices(0, 0, {});
    EXPECT_EQ(indexes(devices), std::vector<uint32_t>{ 1 });
    const std::string log = fake().log();
    // The refused record releases its context at once; its destruction then releases null.
    EXPECT_NE(log.find("deviceCount alloc(0,0,0) deviceInfo(0,0,0,-,-1) release(0) release(null) alloc(1,0,0)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("deviceName(0)"), std::string::npos) << log;

    // Built directly, device 0 still fails its probe, is invalid and reports "n/a" as its bus id.
    CudaDevice invalid(0, 0, 0);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_STREQ(invalid.busId().data(), "n/a");
}


TEST_F(CudaDevices, ReadingsAndDescription)
{
    FakeCudaDevice &fakeDevice = control().devices[0];
    fakeDevice.bus            = 0x0b;
    fakeDevice.device         = 0;
    fakeDevice.major          = 8;
    fakeDevice.minor          = 6;
    fakeDevice.clockKHz       = 1695000;
    fakeDevice.memoryClockKHz = 999;
    fakeDevice.smx            = 28;
    fakeDevice.globalMemory   = 8589934592ull;
    fakeDevice.freeMemory     = 7516192768ull;

    CudaDevice device(0, 0, 0);
    ASSERT_TRUE(device.isValid());
    // Bus and device are printed as two hex digits each, followed by ".0".
    EXPECT_STREQ(device.busId().data(), "0b:00.0");
    EXPECT_STREQ(device.name().data(), "Fake GPU 0");
    // The clock is read in kHz and shown in MHz: 1695000 / 1000 = 1695.
    EXPECT_EQ(device.clock(), 1695u);
    EXPECT_EQ(device.memoryClock(), 0u);   // below 1000 kHz

    fakeDevice.bus    = 0x65;
    fakeDevice.device = 0x1f;
    // A new device reads the changed bus and device numbers, while the device built earlier still
    // shows 0b:00.0 in its JSON below, so readings are taken when a device is built.
    EXPECT_STREQ(CudaDevice(0, 0, 0).busId().data(), "65:1f.0");

    rapidjson::Document doc(rapidjson::kObjectType);
    rapidjson::Value out(rapidjson::kObjectType);
    device.toJSON(out, doc);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    out.Accept(writer);
    // arch is 86 from major 8 and minor 6; global_mem is the byte count as set, and the free
    // memory set above does not appear.
    EXPECT_STREQ(buffer.GetString(), R"({"name":"Fake GPU 0","bus_id":"0b:00.0","smx":28,"arch":86,)"
                                     R"("global_mem":8589934592,"clock":1695,"memory_clock":0})");
}
