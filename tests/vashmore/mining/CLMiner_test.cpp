// The OpenCL miner and its kernels on the POCL CPU device, through a test-only
// subclass that picks that device (the program itself takes GPUs only). A tiny
// artificial epoch keeps the dataset small; results are held against the CPU.

#include "vashmore/mining/CLMiner.h"
#include "vashmore/mining/Ethash.h"
#include "vashmore/mining/ExecutableDir.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/mining/FarmFace.h"
#include "vashmore/test_hex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

using namespace dev;
using namespace dev::eth;
using vashtest::hexOf;

namespace
{
const bool pocl_cache_ready = [] {
    std::string dir = std::string(QS_BINARY_DIR) + "/pocl-cache";
    ::mkdir(dir.c_str(), 0755);
    ::setenv("POCL_CACHE_DIR", dir.c_str(), 0);
    return true;
}();

constexpr int lightItems = 1031;
constexpr int dagItems = 4099;  // odd: the two dataset buffers differ in size

struct TinyEpoch
{
    std::vector<ethash_hash512> light;
    std::vector<ethash_hash1024> items;

    TinyEpoch() : light(lightItems), items(dagItems)
    {
        ethash_build_light_cache(light.data(), lightItems, ethash_calculate_epoch_seed(1));
        for (uint32_t k = 0; k < dagItems; ++k)
            items[k] = ethash::calculate_dataset_item_1024(light.data(), lightItems, k);
    }

    EpochData data() const
    {
        EpochData e;
        e.epochNumber = 1;
        e.lightNumItems = lightItems;
        e.lightSize = uint64_t(lightItems) * 64;
        e.lightCache = light.data();
        e.dagNumItems = dagItems;
        e.dagSize = uint64_t(dagItems) * 128;
        return e;
    }

    ethash::result hash(const h256& header, uint64_t nonce) const
    {
        ethash_hash256 h;
        std::memcpy(h.bytes, header.data(), 32);
        return ethash::hashimoto(h, nonce, dagItems, [this](uint32_t k) { return items[k]; });
    }
};

const TinyEpoch& tinyEpoch()
{
    static const TinyEpoch epoch;
    return epoch;
}

// Collects what the miner hands to the farm.
class CollectingFarm : public FarmFace
{
public:
    CollectingFarm() { m_this = this; }
    ~CollectingFarm() override { m_this = nullptr; }

    unsigned get_tstart() override { return 0; }
    unsigned get_tstop() override { return 0; }
    unsigned get_ergodicity() override { return 0; }
    uint64_t get_nonce_scrambler() override { return 0; }
    unsigned get_segment_width() override { return 32; }
    void accountSolution(unsigned, SolutionAccountingEnum) override {}
    void submitProof(const Solution& s) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        solutions.push_back(s);
        cv.notify_all();
    }

    // Waits until pred(solutions) holds or the time is up.
    template <class Pred>
    bool waitFor(Pred pred, int seconds = 45)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(solutions); });
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Solution> solutions;
};

// The miner on the first CPU device of any platform.
class PoclMiner : public CLMiner
{
public:
    PoclMiner(CLSettings settings, DeviceDescriptor& d, bool binaries = false)
      : CLMiner(0, settings, d), m_binaries(binaries)
    {
    }
    ~PoclMiner() override { stopWorking(); }

    bool initDevice() override
    {
        std::vector<cl::Platform> platforms;
        cl::Platform::get(&platforms);
        for (auto& p : platforms)
        {
            std::vector<cl::Device> devices;
            try
            {
                p.getDevices(CL_DEVICE_TYPE_CPU, &devices);
            }
            catch (const cl::Error&)
            {
                continue;
            }
            if (devices.empty())
                continue;
            m_device = devices[0];
            m_deviceDescriptor.clPlatformType = ClPlatformKind::Intel;
            m_deviceDescriptor.totalMemory = m_device.getInfo<CL_DEVICE_GLOBAL_MEM_SIZE>();
            m_settings.noBinary = !m_binaries;
            return true;
        }
        return false;
    }

    using CLMiner::initEpoch_internal;
    void setTotalMemory(uint64_t bytes) { m_deviceDescriptor.totalMemory = bytes; }

    // The device binary of the program the search kernel came from.
    std::vector<unsigned char> searchBinary()
    {
        cl::Program p = m_searchKernel.getInfo<CL_KERNEL_PROGRAM>();
        return p.getInfo<CL_PROGRAM_BINARIES>().at(0);
    }

    bool searchFromOwnProgram()
    {
        return m_searchKernel.getInfo<CL_KERNEL_PROGRAM>()() != m_dagKernel.getInfo<CL_KERNEL_PROGRAM>()();
    }

    // Item k of the generated dataset, read back from its buffer.
    ethash_hash1024 dagItem(uint32_t k)
    {
        cl::CommandQueue q(m_context[0], m_device);
        ethash_hash1024 item;
        q.enqueueReadBuffer(m_dag[k % 2], CL_TRUE, size_t(k / 2) * 128, 128, item.bytes);
        return item;
    }

private:
    bool m_binaries;
};

DeviceDescriptor descriptor()
{
    DeviceDescriptor d;
    d.uniqueId = "pocl";
    d.clName = "cpu";
    d.clPlatformType = ClPlatformKind::Intel;
    return d;
}

CLSettings smallDispatch(bool noExit)
{
    CLSettings s;
    s.localWorkSize = 64;
    s.globalWorkSizeMultiplier = 64;  // 4096 nonces per dispatch
    s.noExit = noExit;
    return s;
}

uint64_t prefix(const uint8_t* bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | bytes[i];
    return v;
}
}  // namespace

TEST(CLMinerSettings, WorkSizes)
{
    DeviceDescriptor d = descriptor();
    CLSettings s;
    s.localWorkSize = 100;
    s.globalWorkSize = 12345;  // replaced
    CLMiner miner(0, s, d);
    EXPECT_EQ(miner.settings().localWorkSize, 104u);
    EXPECT_EQ(miner.settings().globalWorkSize, 6815744u);
    EXPECT_EQ(miner.name(), "cl-0");

    EXPECT_EQ(CLMiner::adjustedGlobalWorkSize(40, 8388608, 128), 9320704u);
    EXPECT_EQ(9320704u / 128, 72818u);
    EXPECT_EQ(CLMiner::adjustedGlobalWorkSize(36, 8388608, 128), 8388608u);
}

TEST(CLMinerSettings, ErrorNames)
{
    const std::pair<int, const char*> cases[] = {{0, "CL_SUCCESS"}, {-5, "CL_OUT_OF_RESOURCES"},
        {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"}, {-20, "Unknown CL error encountered"},
        {-29, "Unknown CL error encountered"}, {-30, "CL_INVALID_VALUE"},
        {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"}, {-69, "Unknown CL error encountered"},
        {1, "Unknown CL error encountered"}};
    for (const auto& c : cases)
        EXPECT_STREQ(clErrorName(c.first), c.second) << c.first;
    EXPECT_EQ(ethCLErrorHelper("OpenCL Error", cl::Error(-38, "clEnqueueReadBuffer")),
        "OpenCL Error: clEnqueueReadBuffer: CL_INVALID_MEM_OBJECT (-38)");
}

TEST(CLMinerPocl, GeneratedDatasetMatchesCpu)
{
    const TinyEpoch& epoch = tinyEpoch();
    DeviceDescriptor d = descriptor();
    PoclMiner miner(smallDispatch(true), d);
    ASSERT_TRUE(miner.initDevice()) << "no OpenCL CPU device";
    miner.setEpoch(epoch.data());
    ASSERT_TRUE(miner.initEpoch_internal());
    ASSERT_FALSE(miner.paused()) << miner.pausedString();

    for (uint32_t k : {0u, 1u, 2u, 777u, 2048u, uint32_t(dagItems - 2), uint32_t(dagItems - 1)})
    {
        ethash_hash1024 gpu = miner.dagItem(k);
        EXPECT_EQ(hexOf(gpu), hexOf(epoch.items[k])) << "item " << k;
    }
}

// Binary search kernels beside the executable: a missing or unbuildable file
// falls back to the source kernel; a good one is used for the search only.
TEST(CLMinerPocl, BinaryKernelFileAndFallback)
{
    const std::string dir = executableDirectory() + "/kernels";
    const std::string path = dir + "/ethash_cpu_lws64_exit.bin";  // clName "cpu", fast exit
    ::mkdir(dir.c_str(), 0755);
    ::unlink(path.c_str());

    DeviceDescriptor d = descriptor();
    PoclMiner miner(smallDispatch(false), d, true);
    ASSERT_TRUE(miner.initDevice());
    miner.setEpoch(tinyEpoch().data());

    EXPECT_TRUE(miner.initEpoch_internal());  // missing file
    EXPECT_FALSE(miner.paused());
    EXPECT_FALSE(miner.searchFromOwnProgram());
    const std::vector<unsigned char> binary = miner.searchBinary();
    ASSERT_FALSE(binary.empty());

    std::ofstream(path, std::ios::binary) << "not a device binary";
    EXPECT_TRUE(miner.initEpoch_internal());
    EXPECT_FALSE(miner.paused());
    EXPECT_FALSE(miner.searchFromOwnProgram());

    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(binary.data()), binary.size());
    EXPECT_TRUE(miner.initEpoch_internal());
    EXPECT_FALSE(miner.paused());
    EXPECT_TRUE(miner.searchFromOwnProgram());
    EXPECT_EQ(hexOf(miner.dagItem(5)), hexOf(tinyEpoch().items[5]));

    // The loaded binary searches like the source kernel.
    CollectingFarm farm;
    miner.startWorking();
    WorkPackage wp;
    wp.header = h256("ffeeddccbbaa9988776655443322110000112233445566778899aabbccddeeff");
    wp.boundary = h256("0040000000000000000000000000000000000000000000000000000000000000");
    wp.epoch = 1;
    miner.setWork(wp);
    ASSERT_TRUE(farm.waitFor([](const std::vector<Solution>& all) { return !all.empty(); }));
    miner.stopWorking();
    EXPECT_TRUE(miner.searchFromOwnProgram());
    {
        std::lock_guard<std::mutex> lock(farm.mutex);
        const Solution& s = farm.solutions.front();
        EXPECT_EQ(s.mixHash.hex(), hexOf(tinyEpoch().hash(wp.header, s.nonce).mix_hash));
    }
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

TEST(CLMinerPocl, DatasetLargerThanTheDeviceMemoryPauses)
{
    DeviceDescriptor d = descriptor();
    PoclMiner miner(smallDispatch(true), d);
    ASSERT_TRUE(miner.initDevice());
    miner.setTotalMemory(uint64_t(dagItems) * 128 - 1);
    miner.setEpoch(tinyEpoch().data());
    EXPECT_TRUE(miner.initEpoch_internal());  // the loop keeps idling
    EXPECT_TRUE(miner.pauseTest(MinerPauseEnum::InsufficientMemory));
    EXPECT_EQ(miner.pausedString(), "Insufficient GPU memory");

    // The next preparation clears the reason first.
    miner.setTotalMemory(uint64_t(dagItems) * 128);
    EXPECT_TRUE(miner.initEpoch_internal());
    EXPECT_FALSE(miner.paused()) << miner.pausedString();
}

// Without fast exit every candidate of a dispatch is found: the boundary is set
// to the final hash of the rank-th best nonce of the first dispatch, so exactly
// rank candidates exist (the last one equal to the target). Only four records
// exist, so a dispatch with more candidates reports four of them.
TEST(CLMinerPocl, SearchFindsTheCpuCandidates)
{
    const TinyEpoch& epoch = tinyEpoch();
    const h256 header("ffeeddccbbaa9988776655443322110000112233445566778899aabbccddeeff");
    const uint64_t start = 0xfffffffffffff800ULL;  // the range wraps past 2^64
    const unsigned dispatch = 4096;

    std::vector<std::pair<std::string, uint64_t>> ranked;
    std::map<uint64_t, ethash::result> cpu;
    for (unsigned i = 0; i < dispatch; ++i)
    {
        uint64_t nonce = start + i;
        cpu[nonce] = epoch.hash(header, nonce);
        ranked.emplace_back(hexOf(cpu[nonce].final_hash), nonce);
    }
    std::sort(ranked.begin(), ranked.end());

    for (size_t rank : {3u, 9u})
    {
        SCOPED_TRACE(rank);
        CollectingFarm farm;
        DeviceDescriptor d = descriptor();
        PoclMiner miner(smallDispatch(true), d);
        miner.setEpoch(epoch.data());
        miner.startWorking();

        WorkPackage wp;
        wp.header = header;
        wp.boundary = h256(ranked[rank - 1].first);
        wp.epoch = 1;
        wp.startNonce = start;
        miner.setWork(wp);

        std::set<uint64_t> expected;
        for (size_t i = 0; i < rank; ++i)
            expected.insert(ranked[i].second);
        const size_t want = std::min<size_t>(rank, 4);
        auto inFirst = [&](const std::vector<Solution>& all) {
            std::set<uint64_t> seen;
            for (const Solution& s : all)
                if (s.nonce - start < dispatch)
                    seen.insert(s.nonce);
            return seen;
        };
        ASSERT_TRUE(farm.waitFor([&](const std::vector<Solution>& all) { return inFirst(all).size() >= want; }));
        miner.stopWorking();

        std::lock_guard<std::mutex> lock(farm.mutex);
        std::set<uint64_t> seen = inFirst(farm.solutions);
        EXPECT_EQ(seen.size(), want);
        for (const Solution& s : farm.solutions)
        {
            if (s.nonce - start >= dispatch)
                continue;
            EXPECT_TRUE(expected.count(s.nonce)) << std::hex << s.nonce;
            EXPECT_EQ(s.mixHash.hex(), hexOf(cpu[s.nonce].mix_hash));
            EXPECT_EQ(s.work.header, header);
            EXPECT_EQ(s.midx, 0u);
        }
    }
}

// With fast exit the first finding work group stops the others; whatever is
// reported must still be a true candidate with the CPU's mix hash.
TEST(CLMinerPocl, FastExitReportsOnlyTrueCandidates)
{
    const TinyEpoch& epoch = tinyEpoch();
    const h256 header("85913a3057ea8bec78cd916871ca73802e77724e014dda65add3405d02240eb7");
    CollectingFarm farm;
    DeviceDescriptor d = descriptor();
    PoclMiner miner(smallDispatch(false), d);
    miner.setEpoch(epoch.data());
    miner.startWorking();

    WorkPackage wp;
    wp.header = header;
    wp.boundary = h256("0010000000000000000000000000000000000000000000000000000000000000");
    wp.epoch = 1;
    wp.startNonce = 1000;
    miner.setWork(wp);

    ASSERT_TRUE(farm.waitFor([](const std::vector<Solution>& all) { return all.size() >= 3; }));
    miner.stopWorking();

    std::lock_guard<std::mutex> lock(farm.mutex);
    std::set<uint64_t> nonces;
    for (const Solution& s : farm.solutions)
    {
        const ethash::result r = epoch.hash(header, s.nonce);
        EXPECT_LE(prefix(r.final_hash.bytes), 0x0010000000000000ULL) << s.nonce;
        EXPECT_EQ(s.mixHash.hex(), hexOf(r.mix_hash));
        EXPECT_GE(s.nonce, 1000u);
        EXPECT_TRUE(nonces.insert(s.nonce).second) << "submitted twice: " << s.nonce;
    }
}

TEST(CLMinerPocl, ZeroHeaderIdlesAndNewWorkIsTaken)
{
    const TinyEpoch& epoch = tinyEpoch();
    CollectingFarm farm;
    DeviceDescriptor d = descriptor();
    PoclMiner miner(smallDispatch(true), d);
    miner.setEpoch(epoch.data());
    miner.startWorking();

    // No work: nothing is dispatched or found.
    EXPECT_FALSE(farm.waitFor([](const std::vector<Solution>& all) { return !all.empty(); }, 1));

    WorkPackage wp;
    wp.header = h256("0000000000000000000000000000000000000000000000000000000000000001");
    wp.boundary = h256("0100000000000000000000000000000000000000000000000000000000000000");
    wp.epoch = 1;
    miner.setWork(wp);
    ASSERT_TRUE(farm.waitFor([](const std::vector<Solution>& all) { return !all.empty(); }));

    // Paused: the header is zeroed and the loop idles.
    miner.pause(MinerPauseEnum::FarmPaused);
    EXPECT_FALSE(miner.work());
    miner.stopWorking();
}

namespace
{
// A farm of one POCL miner whose dispatches take minutes (no fast exit), as
// on a slow device; epochReady is set once the tiny dataset is built.
class SlowRoundFarm : public Farm
{
public:
    class Miner : public PoclMiner
    {
    public:
        Miner(CLSettings settings, DeviceDescriptor& d, std::atomic<bool>& ready) : PoclMiner(settings, d), m_ready(ready)
        {
        }

    protected:
        bool initEpoch_internal() override
        {
            const bool ok = PoclMiner::initEpoch_internal();
            m_ready = true;
            return ok;
        }

    private:
        std::atomic<bool>& m_ready;
    };

    SlowRoundFarm(DeviceMap& devices, std::atomic<bool>& ready)
      : Farm(devices, FarmSettings(), CUSettings(), CLSettings(), CPSettings()), m_ready(ready)
    {
    }

protected:
    std::shared_ptr<dev::eth::Miner> createMiner(unsigned, DeviceDescriptor& device) override
    {
        CLSettings s = smallDispatch(true);
        s.globalWorkSizeMultiplier = 1u << 22;  // 2^28 nonces per dispatch
        return std::make_shared<Miner>(s, device, m_ready);
    }

private:
    std::atomic<bool>& m_ready;
};

// Runs in a process of its own and ends it without destructors: the dispatch
// is still running on the device when the process ends.
[[noreturn]] void stopForExitDuringALongDispatch()
{
    DeviceMap devices;
    DeviceDescriptor d = descriptor();
    d.subscription = DeviceSubscription::OpenCL;
    devices[d.uniqueId] = d;
    std::atomic<bool> ready{false};
    SlowRoundFarm farm(devices, ready);
    farm.start();
    std::shared_ptr<dev::eth::Miner> miner = farm.getMiner(0);
    miner->setEpoch(tinyEpoch().data());
    WorkPackage wp;
    wp.header = h256("0000000000000000000000000000000000000000000000000000000000000001");
    wp.boundary = h256("0000000000000000000000000000000000000000000000000000000000000001");
    wp.epoch = 1;
    miner->setWork(wp);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ready)
    {
        std::fprintf(stderr, "the dataset was not built\n");
        std::_Exit(2);
    }
    // The first dispatch follows at once; its results are then awaited on the device.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    miner.reset();  // the farm holds the only reference, as in the program

    const auto asked = std::chrono::steady_clock::now();
    std::thread([] {
        std::this_thread::sleep_for(Farm::kExitWait + std::chrono::seconds(20));
        std::fprintf(stderr, "stopForExit has not returned after 22 s\n");
        std::_Exit(3);
    }).detach();
    farm.stopForExit();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    const size_t busy = farm.busyMiners();
    std::fprintf(stderr, "stopForExit took %lld ms, %zu miner(s) left busy\n", static_cast<long long>(took), busy);
    const bool ok = took < Farm::kExitWait.count() + 1000 && busy == 1 && !farm.isMining();
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}
}  // namespace

// At the end of the program the farm waits a bounded time for a miner whose
// dispatch cannot be cut short, and leaves it to the process's end.
TEST(CLMinerPocl, StopForExitDoesNotWaitForALongDispatch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopForExitDuringALongDispatch(), testing::ExitedWithCode(0), "left busy");
}
