/*
 * Owns the process's OpenCL miners and the work they share. setWork installs the epoch's light
 * context and hands each miner its own copy of the package with a separate start nonce. Solutions
 * are posted to the strand, checked on the CPU against the boundary, and passed on. A five-second
 * timer on the same strand gathers hash rates and, when enabled, NVML or ADL sensor readings, and
 * pauses hot devices. Changes to the miner list and work updates take x_minerWork. reboot runs a
 * script beside the executable in a detached process.
 */
#include "vashmore/mining/Farm.h"

#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/CLMiner.h"
#include "vashmore/mining/Ethash.h"
#include "vashmore/mining/EthashAux.h"
#include "vashmore/mining/ExecutableDir.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace dev
{
namespace eth
{
// Process-wide pointers to the live farm, set by the constructor and cleared by the destructor
// only if they still point to it.
FarmFace* FarmFace::m_this = nullptr;
Farm* Farm::m_this = nullptr;

// Width in bits of each miner's nonce segment: 64 less 4 bits per exSizeBytes unit, less
// ceil(log2(miners)). Example: exSizeBytes 2 and 3 miners give 56 - 2 = 54, so miner i starts at
// base + (i << 54). Zero or one miner subtracts nothing, and results below zero clamp to 0.
unsigned segmentWidthFor(unsigned exSizeBytes, size_t miners)
{
    int bits = 64 - 4 * static_cast<int>(exSizeBytes);
    if (bits < 0)
        bits = 0;
    int ceilLog2 = 0;
    while (ceilLog2 < 64 && (size_t(1) << ceilLog2) < miners)
        ++ceilLog2;
    return static_cast<unsigned>(bits > ceilLog2 ? bits - ceilLog2 : 0);
}

Farm::Farm(DeviceMap& devices, FarmSettings settings, CUSettings cuSettings, CLSettings clSettings,
    CPSettings cpSettings)
  : m_settings(std::move(settings)),
    m_CUSettings(std::move(cuSettings)),
    m_CLSettings(std::move(clSettings)),
    m_CPSettings(std::move(cpSettings)),
    m_io_strand(g_io_service),
    m_collectTimer(g_io_service),
    m_DevicesCollection(devices)
{
    FarmFace::m_this = this;
    m_this = this;
    m_telemetry.start = std::chrono::steady_clock::now();

    // A monitoring library loads only for vendors that some subscribed device needs: CUDA devices
    // or NVIDIA OpenCL platforms for NVML, AMD OpenCL platforms for ADL. A failed load leaves the
    // handle null and its map empty, so collectData skips those sensors.
    if (m_settings.hwMon)
    {
        m_telemetry.hwmon = true;
        bool wantNvidia = false, wantAmd = false;
        for (const auto& d : m_DevicesCollection)
        {
            const DeviceDescriptor& dd = d.second;
            if (dd.subscription == DeviceSubscription::Cuda ||
                (dd.subscription == DeviceSubscription::OpenCL && dd.clPlatformType == ClPlatformKind::Nvidia))
                wantNvidia = true;
            if (dd.subscription == DeviceSubscription::OpenCL && dd.clPlatformType == ClPlatformKind::Amd)
                wantAmd = true;
        }
        // Maps a PCI id such as 01:00.0, built from the low bytes of bus and device, to the
        // library's GPU index. Only indices covered by count and by both vectors are entered.
        auto fillMap = [](std::map<std::string, int>& map, const std::vector<unsigned>& bus,
                           const std::vector<unsigned>& dev, int count) {
            for (int i = 0; i < count && size_t(i) < bus.size() && size_t(i) < dev.size(); ++i)
            {
                char key[16];
                std::snprintf(key, sizeof(key), "%02x:%02x.0", bus[size_t(i)] & 0xff, dev[size_t(i)] & 0xff);
                map[key] = i;
            }
        };
        if (wantNvidia && (nvmlh = wrap_nvml_create()) != nullptr)
        {
            int count = 0;
            if (wrap_nvml_get_gpucount(nvmlh, &count) == 0 && count > 0)
                fillMap(map_nvml_handle, nvmlh->pciBus, nvmlh->pciDevice, count);
        }
        if (wantAmd && (adlh = wrap_adl_create()) != nullptr)
        {
            int count = 0;
            if (wrap_adl_get_gpucount(adlh, &count) == 0 && count > 0)
                fillMap(map_adl_handle, adlh->pciBus, adlh->pciDevice, count);
        }
    }

    // A random nonce base is drawn before the first collection timer is armed.
    shuffle();
    armCollectTimer();
}

Farm::~Farm()
{
    // Cleared first, so a timer completion still queued on the strand sees a dead farm and returns
    // without touching members.
    m_alive->store(false);
    m_collectTimer.cancel();
    if (nvmlh)
        wrap_nvml_destroy(nvmlh);
    if (adlh)
        wrap_adl_destroy(adlh);
    if (m_isMining)
        stop();
    if (m_this == this)
        m_this = nullptr;
    if (FarmFace::m_this == this)
        FarmFace::m_this = nullptr;
}

// Fires collectData after 5 seconds, and collectData re-arms it after each pass, so the period
// counts from the end of the previous pass.
void Farm::armCollectTimer()
{
    m_collectTimer.expires_from_now(boost::posix_time::seconds(5));
    m_collectTimer.async_wait(
        boost::asio::bind_executor(m_io_strand, [this, alive = m_alive](const boost::system::error_code& ec) {
            // A cancelled wait completes after the farm may be gone.
            if (ec || !alive->load())
                return;
            collectData(ec);
        }));
}

std::shared_ptr<Miner> Farm::createMiner(unsigned index, DeviceDescriptor& device)
{
    return std::make_shared<CLMiner>(index, m_CLSettings, device);
}

bool Farm::start()
{
    // Already running: nothing changes, and the flag is read without the lock.
    if (m_isMining)
        return true;
    std::lock_guard<std::mutex> lock(x_minerWork);
    if (m_miners.empty())
    {
        m_telemetry.miners.clear();
        for (auto& d : m_DevicesCollection)
        {
            // Only OpenCL-subscribed devices get a miner. Its index is its position in both
            // m_miners and the telemetry list, which collectData and accountSolution rely on.
            if (d.second.subscription != DeviceSubscription::OpenCL)
                continue;
            auto miner = createMiner(static_cast<unsigned>(m_miners.size()), d.second);
            miner->setEpoch(m_currentEc);
            m_miners.push_back(miner);
            TelemetryAccountType record;
            record.prefix = "cl";
            record.solutions.tstamp = std::chrono::steady_clock::now();
            m_telemetry.miners.push_back(record);
            miner->startWorking();
        }
        // Set after every miner exists, so s_minersCount matches the number created.
        Miner::s_dagLoadMode = m_settings.dagLoadMode;
        Miner::s_dagLoadIndex = 0;
        Miner::s_minersCount = static_cast<unsigned>(m_miners.size());
    }
    else
    {
        for (auto& miner : m_miners)
            miner->startWorking();
    }
    m_isMining = true;
    return m_isMining;
}

void Farm::stop()
{
    stopMiners(false);
}

void Farm::stopForExit()
{
    stopMiners(true);
}

void Farm::stopMiners(bool forExit)
{
    if (!m_isMining)
        return;
    std::lock_guard<std::mutex> lock(x_minerWork);
    // Every miner is told to stop and kicked before any wait, so they all wind down in parallel.
    for (auto& miner : m_miners)
    {
        miner->triggerStopWorking();
        miner->kick();
    }
    if (forExit)
    {
        // One deadline shared by all miners bounds the total exit wait to kExitWait. A miner still
        // busy is kept in m_leftBusy, so its object outlives the clear below.
        const auto deadline = std::chrono::steady_clock::now() + kExitWait;
        for (auto& miner : m_miners)
            if (!miner->stopWorkingUntil(deadline))
            {
                NoteLog() << miner->name() << " is still busy on its device; not waiting for it";
                m_leftBusy.push_back(miner);
            }
    }
    // The list is emptied on a normal stop too, so the next start creates fresh miners.
    m_miners.clear();
    m_isMining = false;
}

size_t Farm::busyMiners()
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    // Counts only miners left behind at exit that have not yet reached Stopped.
    return static_cast<size_t>(std::count_if(m_leftBusy.begin(), m_leftBusy.end(),
        [](const std::shared_ptr<Miner>& m) { return m->state() != WorkerState::Stopped; }));
}

void Farm::pause()
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    m_paused = true;
    for (auto& miner : m_miners)
        miner->pause(MinerPauseEnum::FarmPaused);
}

void Farm::resume()
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    m_paused = false;
    for (auto& miner : m_miners)
        miner->resume(MinerPauseEnum::FarmPaused);
}

void Farm::setWork(const WorkPackage& wp)
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    // A package without work (zero header) only idles the miners.
    if (wp && wp.epoch != m_currentWp.epoch)
    {
        // Only an epoch change fetches a context. A missing context drops the package before
        // m_currentWp changes, so the miners keep their previous work.
        ethash::epoch_context_ptr ec = ethash::get_global_epoch_context(wp.epoch);
        if (!ec)
        {
            WarnLog() << "No Ethash context for epoch " << std::to_string(wp.epoch) << ": work ignored";
            return;
        }
        m_currentEc.epochNumber = wp.epoch;
        m_currentEc.lightNumItems = ec->light_cache_num_items;
        // Byte sizes come from item counts: 64 bytes per light item and 128 per dataset item. For
        // example, 1000 light items give 64000 bytes.
        m_currentEc.lightSize = uint64_t(ec->light_cache_num_items) * 64;
        m_currentEc.lightCache = ec->light_cache;
        m_currentEc.dagNumItems = ec->full_dataset_num_items;
        m_currentEc.dagSize = uint64_t(ec->full_dataset_num_items) * 128;
        // Holding the shared pointer keeps the light cache alive while miners use the raw
        // lightCache pointer copied above.
        m_currentEc.lightHolder = ec;
        for (auto& miner : m_miners)
            miner->setEpoch(m_currentEc);
    }
    m_currentWp = wp;
    // With ergodicity 2, each package without an extranonce gets a fresh random base.
    if (m_settings.ergodicity == 2 && m_currentWp.exSizeBytes == 0)
        shuffle();
    distributeWork(m_currentWp);
}

unsigned Farm::get_extranonce_size()
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    return m_currentWp.exSizeBytes;
}

void Farm::distributeWork(const WorkPackage& wp)
{
    uint64_t base;
    // With an extranonce, the pool's startNonce is the base and the width is recomputed for the
    // current miner count. Otherwise the random scrambler is the base and the last width stays.
    if (wp.exSizeBytes > 0)
    {
        base = wp.startNonce;
        if (!m_miners.empty())
            m_nonce_segment_with = segmentWidthFor(wp.exSizeBytes, m_miners.size());
    }
    else
        base = m_nonce_scrambler;

    for (size_t i = 0; i < m_miners.size(); ++i)
    {
        WorkPackage minerWp = wp;
        // A width of 64 or more would make the shift undefined, so every miner then starts at the
        // base itself.
        const uint64_t offset = m_nonce_segment_with >= 64 ? 0 : (uint64_t(i) << m_nonce_segment_with);
        minerWp.startNonce = base + offset;
        m_miners[i]->setWork(minerWp);
    }
}

void Farm::shuffle()
{
    // One random device for the process, created on the first call; each call draws a full 64-bit
    // value.
    static std::random_device engine("/dev/urandom");
    std::uniform_int_distribution<uint64_t> dist;
    m_nonce_scrambler = dist(engine);
}

void Farm::restart()
{
    if (m_onMinerRestart)
        m_onMinerRestart();
}

void Farm::restart_async()
{
    // Runs the restart callback on the strand instead of on the caller's thread.
    boost::asio::post(m_io_strand, [this] { restart(); });
}

std::string Farm::rebootScriptPath()
{
    return executableDirectory() + "/reboot.sh";
}

bool Farm::reboot(const std::vector<std::string>& args)
{
    try
    {
        const std::string path = rebootScriptPath();
        struct stat st;
        // Only a nonempty regular file counts; anything else returns false without forking.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            return false;

        // Everything the child needs is prepared before fork.
        std::vector<std::string> argStore;
        argStore.push_back(path);
        argStore.insert(argStore.end(), args.begin(), args.end());
        // After fork, a child of a threaded process may only make async-signal-safe calls, so all
        // strings and the argv array are built here.
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        // The pipe reports exec failures. O_CLOEXEC closes the grandchild's write end on a
        // successful exec, so the parent sees end of file; a failure sends errno instead.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return false;
        pid_t child = ::fork();
        if (child < 0)
        {
            ::close(report[0]);
            ::close(report[1]);
            return false;
        }
        if (child == 0)
        {
            // Intermediate child: the grandchild is re-parented and never waited for.
            ::close(report[0]);
            // The grandchild starts its own session and runs the script. If execv returns, it
            // sends errno up the pipe and exits with 127.
            pid_t grandchild = ::fork();
            if (grandchild == 0)
            {
                ::setsid();
                ::signal(SIGCHLD, SIG_IGN);
                ::execv(argv[0], argv.data());
                int err = errno;
                (void)!::write(report[1], &err, sizeof(err));
                ::_exit(127);
            }
            if (grandchild < 0)
            {
                int err = errno;
                (void)!::write(report[1], &err, sizeof(err));
            }
            ::_exit(0);
        }
        ::close(report[1]);
        int status = 0;
        // Reaps the intermediate child, which exits right after its own fork, and retries when a
        // signal interrupts the wait.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        int err = 0;
        ssize_t n;
        // The read waits until every write end is closed or an errno arrives. The parent closed
        // its own copy above, so end of file can arrive.
        while ((n = ::read(report[0], &err, sizeof(err))) < 0 && errno == EINTR)
        {
        }
        ::close(report[0]);
        // True only on end of file, meaning the script was executed. An errno from a child or a
        // read error gives false.
        return n == 0;
    }
    catch (...)
    {
        // Any exception while preparing, such as a failed allocation, counts as failure.
        return false;
    }
}

void Farm::submitProof(const Solution& s)
{
    // The handler gets its own copy, so the caller's object need not outlive the call.
    Solution copy = s;
    boost::asio::post(m_io_strand, [this, copy] { submitProofAsync(copy); });
}

void Farm::submitProofAsync(const Solution& s)
{
    // With noEval, the solution is forwarded unchecked and keeps the GPU's mix hash.
    if (m_settings.noEval)
    {
        if (m_onSolutionFound)
            m_onSolutionFound(s);
        return;
    }
    Result r;
    try
    {
        // The CPU recomputes the hash. An epoch without a context is logged and the solution
        // dropped without counting it.
        r = EthashAux::eval(s.work.epoch, s.work.header, s.nonce);
    }
    catch (const std::exception& e)
    {
        WarnLog() << "Could not check the solution of GPU " << std::to_string(s.midx) << ": " << e.what();
        return;
    }
    // Accepted when the final hash does not exceed the boundary. The forwarded solution carries
    // the CPU's mix hash, not the GPU's.
    if (!(s.work.boundary < r.value))
    {
        if (m_onSolutionFound)
            m_onSolutionFound(Solution{s.nonce, r.mixHash, s.work, s.tstamp, s.midx});
        return;
    }
    accountSolution(s.midx, SolutionAccountingEnum::Failed);
    WarnLog() << "GPU " << std::to_string(s.midx)
              << " gave incorrect result. Lower overclocking values if it happens frequently.";
}

void Farm::accountSolution(unsigned minerIdx, SolutionAccountingEnum account)
{
    auto bump = [account](SolutionAccountType& s) {
        switch (account)
        {
        case SolutionAccountingEnum::Accepted:
            s.accepted++;
            break;
        case SolutionAccountingEnum::Rejected:
            s.rejected++;
            break;
        case SolutionAccountingEnum::Wasted:
            s.wasted++;
            break;
        case SolutionAccountingEnum::Failed:
            s.failed++;
            break;
        default:
            // Unknown kinds return early, leaving both the counters and the timestamp untouched.
            return;
        }
        s.tstamp = std::chrono::steady_clock::now();
    };
    bump(m_telemetry.farm.solutions);
    // The farm total always changes; the per-miner record changes only when the index is within
    // the telemetry list.
    if (minerIdx < m_telemetry.miners.size())
        bump(m_telemetry.miners[minerIdx].solutions);
}

Json::Value Farm::get_nonce_scrambler_json()
{
    Json::Value res(Json::objectValue);
    res["start_nonce"] = toHex(m_nonce_scrambler, HexPrefix::Add, 16);
    res["device_width"] = m_nonce_segment_with;
    res["device_count"] = static_cast<Json::UInt64>(minersCount());
    return res;
}

std::vector<std::shared_ptr<Miner>> Farm::getMiners()
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    // Returns a copy of the list, so callers can iterate without holding the lock.
    return m_miners;
}

std::shared_ptr<Miner> Farm::getMiner(unsigned index)
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    return index < m_miners.size() ? m_miners[index] : nullptr;
}

size_t Farm::minersCount()
{
    std::lock_guard<std::mutex> lock(x_minerWork);
    return m_miners.size();
}

void Farm::collectData(const boost::system::error_code& ec)
{
    if (ec)
        return;

    float farmRate = 0.0f;
    {
        // The pass runs under x_minerWork, so the miner list cannot change while rates and sensors
        // are read.
        std::lock_guard<std::mutex> lock(x_minerWork);
        for (auto& miner : m_miners)
        {
            const unsigned i = miner->Index();
            const bool paused = miner->paused();
            const float rate = paused ? 0.0f : miner->RetrieveHashRate();
            // Grows the telemetry list when a miner's index lies past its end.
            if (i >= m_telemetry.miners.size())
                m_telemetry.miners.resize(i + 1);
            TelemetryAccountType& record = m_telemetry.miners[i];
            record.hashrate = rate;
            record.paused = paused;

            if (m_settings.hwMon)
            {
                HwMonitorBinding hw = miner->hwmonInfo();
                unsigned tempC = 0, fanpcnt = 0, powerW = 0;
                // Looks up the device's PCI id once. -1 means not yet resolved and -2 records that
                // the library has no such device. The result is stored on the miner, so later
                // passes skip the lookup.
                auto resolve = [&](std::map<std::string, int>& map) {
                    if (hw.monitorIndex == -1 && !hw.pciId.empty())
                    {
                        auto it = map.find(hw.pciId);
                        hw.monitorIndex = it == map.end() ? -2 : it->second;
                        miner->setHwmonDeviceIndex(hw.monitorIndex);
                    }
                };
                if (hw.kind == HwMonitorKind::Amd && adlh)
                {
                    resolve(map_adl_handle);
                    if (hw.monitorIndex >= 0)
                    {
                        wrap_adl_get_tempC(adlh, hw.monitorIndex, &tempC);
                        wrap_adl_get_fanpcnt(adlh, hw.monitorIndex, &fanpcnt);
                        if (m_settings.hwMon == 2)
                            wrap_adl_get_power_usage(adlh, hw.monitorIndex, &powerW);
                    }
                }
                else if (hw.kind == HwMonitorKind::Nvidia && nvmlh)
                {
                    resolve(map_nvml_handle);
                    if (hw.monitorIndex >= 0)
                    {
                        wrap_nvml_get_tempC(nvmlh, hw.monitorIndex, &tempC);
                        wrap_nvml_get_fanpcnt(nvmlh, hw.monitorIndex, &fanpcnt);
                        if (m_settings.hwMon == 2)
                            wrap_nvml_get_power_usage(nvmlh, hw.monitorIndex, &powerW);
                    }
                }

                // Hysteresis: a running miner pauses at tempStop or above, and an overheated one
                // resumes only once the reading is at or below tempStart.
                if (m_settings.tempStop)
                {
                    if (miner->pauseTest(MinerPauseEnum::Overheating))
                    {
                        if (m_settings.tempStart >= tempC)
                            miner->resume(MinerPauseEnum::Overheating);
                    }
                    else if (tempC >= m_settings.tempStop)
                        miner->pause(MinerPauseEnum::Overheating);
                }
                record.sensors.tempC = static_cast<int>(tempC);
                record.sensors.fanP = static_cast<int>(fanpcnt);
                record.sensors.powerW = powerW / 1000.0;
            }

            farmRate += rate;
            miner->TriggerHashRateUpdate();
        }
    }
    // The farm rate is the sum of this pass's rates, with paused miners adding 0.
    m_telemetry.farm.hashrate = farmRate;
    // Re-armed only after a full pass; an error code returns early above and ends the cycle.
    armCollectTimer();
}

}  // namespace eth
}  // namespace dev
