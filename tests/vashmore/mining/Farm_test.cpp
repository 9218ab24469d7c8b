// The farm with stand-in miners: nonce ranges, CPU re-check of solutions,
// accounting, the collection cycle, pause and restart, and the reboot script.

#include "vashmore/mining/Farm.h"
#include "vashmore/mining/ExecutableDir.h"
#include "vashmore/libdevcore/EventLoop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/error.hpp>

#include <chrono>
#include <fstream>
#include <thread>

using namespace dev;
using namespace dev::eth;

namespace
{
// A miner that never hashes. Device and epoch setup always succeed, and workLoop only sleeps in 5
// ms steps until asked to stop, so the farm's bookkeeping can be tested without hardware.
class StandInMiner : public Miner
{
public:
    explicit StandInMiner(unsigned index) : Miner("cl-", index) {}
    // Stops the worker thread while this class's workLoop override still exists.
    ~StandInMiner() override { stopWorking(); }
    EpochData epoch()
    {
        // m_epochContext is read under x_work, the same lock that guards the miner's work and
        // epoch data.
        std::lock_guard<std::mutex> lock(x_work);
        return m_epochContext;
    }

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

// Exposes the farm's protected collection and synchronous proof path. It replaces createMiner so
// each OpenCL device gets a StandInMiner.
class TestFarm : public Farm
{
public:
    using Farm::Farm;
    using Farm::collectData;
    using Farm::submitProofAsync;

protected:
    std::shared_ptr<Miner> createMiner(unsigned index, DeviceDescriptor&) override
    {
        return std::make_shared<StandInMiner>(index);
    }
};

// Builds one descriptor per subscription, all marked as OpenCL-detected, so only the subscription
// varies. Ids run "00:00.0", "01:00.0" and so on, which also fixes their map order.
DeviceMap devicesWith(std::initializer_list<DeviceSubscription> subs)
{
    DeviceMap m;
    int i = 0;
    for (DeviceSubscription s : subs)
    {
        DeviceDescriptor d;
        d.uniqueId = "0" + std::to_string(i++) + ":00.0";
        d.subscription = s;
        d.clDetected = true;
        m[d.uniqueId] = d;
    }
    return m;
}

// Block 1 of the main network, epoch 0.
const h256 block1Header("85913a3057ea8bec78cd916871ca73802e77724e014dda65add3405d02240eb7");
const uint64_t block1Nonce = 0x539bd4979fef1ec4ULL;
const char* const block1Final = "000000002bc095dd4de049873e6302c3f14a7f2e5b5a1f60cdf1f1798164d610";
const char* const block1Mix = "969b900de27b6ac6a67742365dd65f55a0526c41fd18e1b16f1a1215c2e66f59";

// Block 1 work for epoch 0. Only the boundary varies between tests.
WorkPackage block1Work(const char* boundary)
{
    WorkPackage wp;
    wp.header = block1Header;
    wp.boundary = h256(boundary);
    wp.epoch = 0;
    return wp;
}
}  // namespace

TEST(Farm, MinersOnlyForOpenClDevicesAndTheirNonceRanges)
{
    DeviceMap devices =
        devicesWith({DeviceSubscription::OpenCL, DeviceSubscription::None, DeviceSubscription::OpenCL});
    TestFarm farm(devices, FarmSettings(), CUSettings(), CLSettings(), CPSettings());
    // Constructing a farm registers it as the global FarmFace instance.
    EXPECT_EQ(FarmFace::m_this, &farm);
    ASSERT_TRUE(farm.start());
    // The device subscribed to None gets no miner, so three devices yield two miners.
    ASSERT_EQ(farm.minersCount(), 2u);
    ASSERT_EQ(farm.Telemetry().miners.size(), 2u);
    EXPECT_EQ(farm.Telemetry().miners[1].prefix, "cl");
    EXPECT_EQ(Miner::s_minersCount, 2u);

    // No extranonce: the scrambler is the base, miners 2^32 apart, wrapping.
    farm.set_nonce_scrambler(0xffffffff00000005ULL);
    WorkPackage wp = block1Work("00000000ffff0000000000000000000000000000000000000000000000000000");
    farm.setWork(wp);
    auto miners = farm.getMiners();
    // Worked: miner 1 starts 2^32 later, so 0xffffffff00000005 + 0x100000000 overflows 64 bits and
    // leaves 0x0000000000000005.
    EXPECT_EQ(miners[0]->work().startNonce, 0xffffffff00000005ULL);
    EXPECT_EQ(miners[1]->work().startNonce, 0x0000000000000005ULL);
    EXPECT_EQ(farm.get_segment_width(), 32u);
    // The epoch's sizes and light cache reach every miner.
    EpochData ec = static_cast<StandInMiner&>(*miners[1]).epoch();
    // These are epoch 0's dataset item count and light cache bytes (262139 × 64), the same numbers
    // the Ethash tests expect.
    EXPECT_EQ(ec.dagNumItems, 8388593);
    EXPECT_EQ(ec.lightSize, 262139u * 64);
    EXPECT_NE(ec.lightCache, nullptr);

    // A package of no known epoch is refused; an empty one idles the miners.
    WorkPackage unknown = wp;
    unknown.epoch = -1;
    unknown.header = h256(std::string(63, '0') + "1");
    // Epoch -1 with a nonzero header is refused, so the miners keep the previous package's header.
    farm.setWork(unknown);
    EXPECT_EQ(miners[0]->work().header, wp.header);
    // A default package has a zero header, and its work tests false on the miners.
    farm.setWork(WorkPackage());
    EXPECT_FALSE(miners[0]->work());
    farm.setWork(wp);
    EXPECT_EQ(miners[1]->work().startNonce, 0x0000000000000005ULL);

    // An extranonce of 4 hex digits fixes the leading 16 bits: width 47 for two miners.
    wp.exSizeBytes = 4;
    wp.startNonce = 0xabcd000000000000ULL;
    farm.setWork(wp);
    // 4 hex digits fix 16 bits, leaving 48. Splitting that between two miners takes 1 bit, so the
    // width is 47, and miner 1 starts 2^47 = 0x0000800000000000 above miner 0.
    EXPECT_EQ(farm.get_segment_width(), 47u);
    EXPECT_EQ(miners[0]->work().startNonce, 0xabcd000000000000ULL);
    EXPECT_EQ(miners[1]->work().startNonce, 0xabcd800000000000ULL);

    Json::Value json = farm.get_nonce_scrambler_json();
    // The JSON shows the scrambler set earlier, not the pool's start nonce, together with the
    // width from the last setWork.
    EXPECT_EQ(json["start_nonce"].asString(), "0xffffffff00000005");
    EXPECT_EQ(json["device_width"].asUInt(), 47u);
    EXPECT_EQ(json["device_count"].asUInt(), 2u);

    // Pause and resume reach every miner; a paused miner holds no work.
    farm.pause();
    EXPECT_TRUE(farm.paused());
    // A farm pause is recorded on each miner under the FarmPaused reason, and its work then reads
    // as empty.
    EXPECT_TRUE(miners[0]->pauseTest(MinerPauseEnum::FarmPaused));
    EXPECT_FALSE(miners[1]->work());
    farm.resume();
    EXPECT_FALSE(miners[1]->paused());

    // A restart through the handler makes fresh miners from index 0.
    farm.onMinerRestart([&farm] {
        farm.stop();
        farm.start();
    });
    farm.restart();
    EXPECT_TRUE(farm.isMining());
    ASSERT_EQ(farm.minersCount(), 2u);
    EXPECT_NE(farm.getMiner(0).get(), miners[0].get());
    EXPECT_EQ(farm.getMiner(1)->Index(), 1u);
    farm.stop();
    // Stopping the farm releases every miner.
    EXPECT_EQ(farm.minersCount(), 0u);
}

TEST(Farm, SegmentWidths)
{
    const struct
    {
        unsigned ex;
        size_t miners;
        unsigned width;
    } cases[] = {{4, 3, 46}, {4, 1, 48}, {4, 4, 46}, {2, 5, 53}, {6, 2, 39}};
    for (const auto& c : cases)
        EXPECT_EQ(segmentWidthFor(c.ex, c.miners), c.width) << c.ex << " " << c.miners;
}

TEST(Farm, SolutionsAreCheckedOnTheCpu)
{
    DeviceMap devices = devicesWith({DeviceSubscription::OpenCL});
    TestFarm farm(devices, FarmSettings(), CUSettings(), CLSettings(), CPSettings());
    farm.start();
    std::vector<Solution> delivered;
    farm.onSolutionFound([&](const Solution& s) { delivered.push_back(s); });

    // A final hash equal to the boundary is delivered, with the CPU's mix hash.
    Solution good{block1Nonce, h256(), block1Work(block1Final), std::chrono::steady_clock::now(), 0};
    farm.submitProofAsync(good);
    // submitProofAsync delivers on the calling thread, so the handler has run before it returns.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].mixHash.hex(), block1Mix);
    EXPECT_EQ(delivered[0].nonce, block1Nonce);

    // One below the final hash fails the check: counted, not delivered.
    Solution bad = good;
    // A boundary one below the final hash makes the final hash exceed it. The check fails and is
    // counted for the farm and for miner 0, the index the solution names.
    bad.work.boundary = h256("000000002bc095dd4de049873e6302c3f14a7f2e5b5a1f60cdf1f1798164d60f");
    farm.submitProofAsync(bad);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(farm.Telemetry().farm.solutions.failed, 1u);
    EXPECT_EQ(farm.Telemetry().miners[0].solutions.failed, 1u);

    farm.accountSolution(0, SolutionAccountingEnum::Accepted);
    farm.accountSolution(0, SolutionAccountingEnum::Rejected);
    // An unknown miner index still raises the farm's accepted total: 2 accepted in all against 1
    // on miner 0.
    farm.accountSolution(7, SolutionAccountingEnum::Accepted);  // no such miner: farm total only
    EXPECT_EQ(farm.Telemetry().farm.solutions.accepted, 2u);
    EXPECT_EQ(farm.Telemetry().miners[0].solutions.accepted, 1u);
    EXPECT_EQ(farm.Telemetry().miners[0].solutions.rejected, 1u);

    // submitProof hands over through the event loop.
    farm.submitProof(good);
    EXPECT_EQ(delivered.size(), 1u);
    // restart() is needed because the shared io_service may have stopped after an earlier run.
    // poll() then runs the queued hand-over without blocking.
    g_io_service.restart();
    g_io_service.poll();
    EXPECT_EQ(delivered.size(), 2u);
}

TEST(Farm, NoEvalPassesSolutionsUnchanged)
{
    DeviceMap devices = devicesWith({DeviceSubscription::OpenCL});
    FarmSettings settings;
    settings.noEval = true;
    TestFarm farm(devices, settings, CUSettings(), CLSettings(), CPSettings());
    std::vector<Solution> delivered;
    farm.onSolutionFound([&](const Solution& s) { delivered.push_back(s); });
    const h256 gpuMix(std::string(62, '0') + "11");
    // A zero boundary would fail any check.
    Solution wrong{1, gpuMix, block1Work("00"), std::chrono::steady_clock::now(), 0};
    farm.submitProofAsync(wrong);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].mixHash, gpuMix);
    EXPECT_EQ(farm.Telemetry().farm.solutions.failed, 0u);
}

TEST(Farm, CollectionWithoutMonitorsReadsZeroAndNeverOverheats)
{
    DeviceMap devices = devicesWith({DeviceSubscription::OpenCL, DeviceSubscription::OpenCL});
    // The first device in map order is marked as an AMD platform.
    devices.begin()->second.clPlatformType = ClPlatformKind::Amd;
    FarmSettings settings;
    settings.hwMon = 1;
    // With readings of 0 C, the stop temperature of 30 is never reached, so no miner is paused for
    // overheating.
    settings.tempStop = 30;
    settings.tempStart = 40;
    TestFarm farm(devices, settings, CUSettings(), CLSettings(), CPSettings());
    farm.start();
    // Miner 1 is paused before collection, so its telemetry shows paused with a hashrate of 0.
    farm.getMiner(1)->pause(MinerPauseEnum::ApiRequest);

    farm.collectData(boost::system::error_code());
    const TelemetryType& t = farm.Telemetry();
    EXPECT_TRUE(t.hwmon);
    ASSERT_EQ(t.miners.size(), 2u);
    EXPECT_EQ(t.miners[0].sensors.str(), "0C 0%");
    EXPECT_TRUE(t.miners[1].paused);
    EXPECT_EQ(t.miners[1].hashrate, 0.0f);
    EXPECT_FALSE(farm.getMiner(0)->pauseTest(MinerPauseEnum::Overheating));

    // A cancelled timer ends the cycle and changes nothing.
    farm.getMiner(1)->resume(MinerPauseEnum::ApiRequest);
    // With operation_aborted, collectData returns without refreshing, so miner 1 still reads
    // paused after being resumed.
    farm.collectData(boost::asio::error::operation_aborted);
    EXPECT_TRUE(farm.Telemetry().miners[1].paused);
    farm.stop();
}

TEST(Farm, RebootScript)
{
    DeviceMap devices;
    TestFarm farm(devices, FarmSettings(), CUSettings(), CLSettings(), CPSettings());
    const std::string script = Farm::rebootScriptPath();
    ASSERT_EQ(script, executableDirectory() + "/reboot.sh");
    // The marker sits in the build directory, and the script receives its path as its third
    // argument.
    const std::string marker = std::string(QS_BINARY_DIR) + "/farm-reboot-marker";
    ::unlink(script.c_str());
    ::unlink(marker.c_str());

    EXPECT_FALSE(farm.reboot({}));  // missing

    std::ofstream(script).close();
    ::chmod(script.c_str(), 0755);
    // An empty script counts as a failure even though it is executable.
    EXPECT_FALSE(farm.reboot({}));  // empty

    std::ofstream(script) << "#!/bin/sh\necho \"$1 $2\" > \"$3\"\n";
    // The arguments are passed separately, so "two words" arrives as $2 whole and the marker reads
    // "first two words".
    EXPECT_TRUE(farm.reboot({"first", "two words", marker}));
    std::string text;
    // The marker may not exist yet when reboot returns, so the test polls up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && text.empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(marker);
        std::getline(in, text);
    }
    EXPECT_EQ(text, "first two words");

    ::chmod(script.c_str(), 0644);  // cannot be started
    EXPECT_FALSE(farm.reboot({}));
    ::unlink(script.c_str());
    ::unlink(marker.c_str());
}
