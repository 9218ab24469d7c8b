// The API's views and changing methods against a farm of stand-in miners.

#include "vashmore/api/ApiSession.h"
#include "vashmore/api/ApiStats.h"

#include <gtest/gtest.h>

#include <thread>

#include "vashmore/mining/Farm.h"
#include "vashmore/mining/Miner.h"

using namespace dev;
using namespace dev::eth;

namespace
{
// A miner whose setup hooks succeed at once and whose work loop only sleeps in 5 ms steps until it
// is told to stop, so the farm has running miners that produce no hashes.
class IdleMiner : public Miner
{
public:
    // The descriptor is copied into the inherited field, where the API's views read the device
    // name, PCI id and mode.
    IdleMiner(unsigned index, const DeviceDescriptor& d) : Miner("cl-", index) { m_deviceDescriptor = d; }
    // Stopping in the destructor ends the worker thread before the miner's own members are
    // destroyed.
    ~IdleMiner() override { stopWorking(); }

protected:
    void kick_miner() override {}
    bool initDevice() override { return true; }
    bool initEpoch_internal() override { return true; }
    void workLoop() override
    {
        while (!shouldStop())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

class TwoMinerFarm : public Farm
{
public:
    using Farm::Farm;

protected:
    // Makes the Farm build an IdleMiner for each device it is given.
    std::shared_ptr<Miner> createMiner(unsigned index, DeviceDescriptor& d) override
    {
        return std::make_shared<IdleMiner>(index, d);
    }
};

// Two OpenCL GPUs with ids "00:00.0" and "01:00.0". The angle brackets in the names let the HTML
// page's escaping be checked, and 8 << 30 bytes is shown as "8.00 GB".
DeviceMap twoGpus()
{
    DeviceMap m;
    for (int i = 0; i < 2; ++i)
    {
        DeviceDescriptor d;
        d.uniqueId = "0" + std::to_string(i) + ":00.0";
        d.subscription = DeviceSubscription::OpenCL;
        d.kind = DeviceKind::Gpu;
        d.clDetected = true;
        d.clName = "Card<" + std::to_string(i) + ">";
        d.totalMemory = 8ULL << 30;
        m[d.uniqueId] = d;
    }
    return m;
}

class ApiStatsTest : public ::testing::Test
{
protected:
    // devices is declared before farm, so it is filled before the farm's constructor reads it.
    ApiStatsTest() : farm(devices, FarmSettings(), CUSettings(), CLSettings(), CPSettings()) {}
    void SetUp() override { ASSERT_TRUE(farm.start()); }
    void TearDown() override { farm.stop(); }

    // Each call uses a fresh session with no password, so no state carries over between calls;
    // params is left out entirely when it is null.
    Json::Value call(const std::string& method, const Json::Value& params = Json::Value(), bool readOnly = false)
    {
        ApiSession c(readOnly, "");
        Json::Value request, reply;
        request["id"] = 1;
        request["jsonrpc"] = "2.0";
        request["method"] = method;
        if (!params.isNull())
            request["params"] = params;
        c.processRequest(request, reply);
        return reply;
    }
    static Json::Value parse(const std::string& text)
    {
        Json::Value v;
        std::istringstream(text) >> v;
        return v;
    }

    DeviceMap devices = twoGpus();
    TwoMinerFarm farm;
};
}  // namespace

TEST_F(ApiStatsTest, DetailShowsDevicesSegmentsAndPause)
{
    // With scrambler 0 and width 32, device 1's segment runs from 1 << 32 to 2 << 32, the values
    // checked below.
    farm.set_nonce_scrambler(0);
    farm.set_nonce_segment_width(32);
    Json::Value j = call("miner_getstatdetail")["result"];
    ASSERT_EQ(j["devices"].size(), 2u);
    Json::Value d1 = j["devices"][1];
    EXPECT_EQ(d1["_index"].asUInt(), 1u);
    EXPECT_EQ(d1["_mode"].asString(), "OpenCL");
    EXPECT_EQ(d1["hardware"]["name"].asString(), "Card<1> 8.00 GB");
    EXPECT_EQ(d1["hardware"]["pci"].asString(), "01:00.0");
    EXPECT_EQ(d1["hardware"]["type"].asString(), "GPU");
    EXPECT_EQ(d1["mining"]["segment"][0].asString(), "0x0000000100000000");
    EXPECT_EQ(d1["mining"]["segment"][1].asString(), "0x0000000200000000");
    EXPECT_TRUE(d1["mining"]["pause_reason"].isNull());
    EXPECT_TRUE(j["monitors"].isNull());
    EXPECT_EQ(j["mining"]["hashrate"].asString(), "0x00000000");

    // Only indexes 0 and 1 exist, so index 2 is out of bounds.
    EXPECT_EQ(call("miner_pausegpu", parse(R"({"index":1,"pause":true})"))["result"], true);
    EXPECT_EQ(call("miner_pausegpu", parse(R"({"index":2,"pause":true})"))["error"]["message"], "Index out of bounds");
    d1 = call("miner_getstatdetail")["result"]["devices"][1];
    EXPECT_TRUE(d1["mining"]["paused"].asBool());
    EXPECT_EQ(d1["mining"]["pause_reason"].asString(), "Api request");

    std::string page = getHttpMinerStatDetail();
    // The paused device's row gets class bg-red, its name is HTML-escaped, and the pause reason
    // fills the fourth cell.
    EXPECT_NE(page.find("<tr class=bg-red><td>01:00.0</td><td>Card&lt;1&gt; 8.00 GB</td><td>OpenCL</td><td>Api request</td>"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr><td>00:00.0</td><td>Card&lt;0&gt; 8.00 GB</td><td>OpenCL</td><td>No</td>"),
        std::string::npos);
    EXPECT_EQ(call("miner_pausegpu", parse(R"({"index":1,"pause":false})"))["result"], true);
    EXPECT_FALSE(farm.getMiners()[1]->paused());

    // With two miners, each per-miner field of getstat1 lists both values joined by ';'.
    Json::Value stat = call("miner_getstat1")["result"];
    ASSERT_EQ(stat.size(), 9u);
    EXPECT_EQ(stat[3].asString(), "0;0");
    EXPECT_EQ(stat[5].asString(), "off;off");
    EXPECT_EQ(stat[6].asString(), "0;0;0;0");
    EXPECT_EQ(stat[8].asString(), "0;0;0;0");
}

TEST_F(ApiStatsTest, SetScramblerInfo)
{
    struct Case
    {
        const char* params;
        uint64_t scrambler;
        unsigned width;
        const char* error;
    };
    // Widths of 5 and 51 come back as 10 and 40, while 50 is kept. A scrambler is accepted as a
    // hex string or a number but not as a decimal string. A failed call leaves both values at 7
    // and 24.
    const Case cases[] = {
        {R"({"segmentwidth":5})", 7, 10, nullptr},
        {R"({"segmentwidth":50})", 7, 50, nullptr},
        {R"({"segmentwidth":51})", 7, 40, nullptr},
        {R"({"noncescrambler":"0x1f"})", 31, 24, nullptr},
        {R"({"noncescrambler":31})", 31, 24, nullptr},
        {R"({"noncescrambler":"31"})", 7, 24, "Bad value in 'noncescrambler'"},
        {R"({"noncescrambler":"0x10000000000000000"})", 7, 24, "Invalid nonce"},
        {R"({"noncescrambler":null})", 7, 24, "Empty 'noncescrambler'"},
        {R"({"other":1})", 7, 24, "Missing parameters"},
    };
    for (const Case& c : cases)
    {
        // Both values are reset before each row, so every row starts from scrambler 7 and width
        // 24.
        farm.set_nonce_scrambler(7);
        farm.set_nonce_segment_width(24);
        Json::Value reply = call("miner_setscramblerinfo", parse(c.params));
        if (c.error)
            EXPECT_EQ(reply["error"]["message"].asString(), c.error) << c.params;
        else
            EXPECT_EQ(reply["result"], true) << c.params;
        EXPECT_EQ(farm.get_nonce_scrambler(), c.scrambler) << c.params;
        EXPECT_EQ(farm.get_segment_width(), c.width) << c.params;
    }
    // A read-only session answers -32601 for this changing method.
    EXPECT_EQ(call("miner_setscramblerinfo", parse(R"({"segmentwidth":20})"), true)["error"]["code"], -32601);

    // While the pool fixes an extranonce, the width follows it and only the scrambler changes.
    WorkPackage wp;
    wp.header = h256(std::string(64, '1'));
    wp.epoch = 0;
    // Four extranonce bytes in the work package fix the segment width that the farm then uses.
    wp.exSizeBytes = 4;
    wp.startNonce = 0x1234000000000000;
    farm.setWork(wp);
    const unsigned width = farm.get_segment_width();
    EXPECT_EQ(width, segmentWidthFor(4, 2));
    // The requested width of 20 is ignored while the extranonce fixes it; only the scrambler takes
    // the new value.
    EXPECT_EQ(call("miner_setscramblerinfo", parse(R"({"noncescrambler":"0x1f","segmentwidth":20})"))["result"], true);
    EXPECT_EQ(farm.get_nonce_scrambler(), 31u);
    EXPECT_EQ(farm.get_segment_width(), width);
}
