/*
 * Drives the CUDA mining backend. CudaMiningBackendPrivate holds the config source, the probed
 * devices, the current launch records and a Workers pool that makes one CudaWorker per record. The
 * constructor loads the plug-in and prints the device summary. setJob reruns that init and asks
 * the config for the job's launch records; when these differ from the running set, or a thread has
 * ended, it stops the workers and starts new ones. start() is called for each worker, drives
 * readiness through GpuLaunchStatus and counts loops that return. The destructor stops the workers
 * before the plug-in is closed.
 */
#include "corvex/gpu/cuda/CudaMiningBackend.h"

#include <atomic>
#include <string>
#include <vector>

#include "corvex/backend/GpuBackendOutput.h"
#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IWorker.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/backend/Workers.h"
#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/cuda/CudaConfig.h"
#include "corvex/gpu/cuda/CudaDevice.h"
#include "corvex/gpu/cuda/CudaLaunchData.h"
#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/gpu/cuda/CudaWorker.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

const String kType("cuda");

#define CUDA_LABEL "\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m"


uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


// Device memory one thread needs: the DAG for KawPow, else the scratchpads.
size_t memoryMB(const CudaLaunchData &data, const Job &job)
{
    if (data.algorithm.family() == Algorithm::FAMILY_KAWPOW) {
        const uint64_t dag = KawPowCache::dagSize(static_cast<uint32_t>(job.height() / KawPowCache::kEpochLength));
        // Rounded up to whole MiB: a DAG one byte over 1 MiB shows as 2 MB.
        return static_cast<size_t>((dag + (1u << 20) - 1) >> 20);
    }
    // threads × blocks × scratchpad bytes, truncated to MiB: 32 × 60 × 2 MiB gives 3840.
    return static_cast<size_t>(data.thread.threads()) * static_cast<size_t>(data.thread.blocks()) *
           data.algorithm.l3() / (1u << 20);
}

} // namespace


class CudaMiningBackendPrivate
{
public:
    CudaMiningBackendPrivate(CudaMiningBackend *backend, CudaMiningBackend::ConfigSource config, const IMiner *miner) :
        config(std::move(config)),
        miner(miner),
        workers([](size_t index, const CudaLaunchData &data) -> IWorker * { return new CudaWorker(index, data); })
    {
        workers.setBackend(backend);
        // init runs only after the pool knows its backend, and reads the config through the stored
        // source.
        init(this->config());
    }

    // The summary lines; once the devices are known, nothing more is printed.
    void init(const CudaConfig &cfg)
    {
        if (!cfg.isEnabled()) {
            printGpuDisabled("CUDA", nullptr);
            return;
        }

        if (!CudaLib::init(cfg.loaderPath())) {
            printGpuDisabled("CUDA", (std::string(" (") + CudaLib::lastError() + ")").c_str());
            return;
        }

        runtimeVersion = CudaLib::runtimeVersion();
        driverVersion  = CudaLib::driverVersion();
        // A zero runtime or driver version counts as having no devices, like a device count of
        // zero.
        if (runtimeVersion == 0 || driverVersion == 0 || CudaLib::deviceCount() == 0) {
            printNoDevices();
            return;
        }

        // Devices are probed once; later calls from setJob re-check the plug-in and versions, then
        // return here without printing.
        if (!devices.empty()) {
            return;
        }

        devices = CudaLib::devices(static_cast<int32_t>(cfg.bfactorHint()), static_cast<int32_t>(cfg.bsleepHint()),
                                   cfg.devicesHint());
        if (devices.empty()) {
            printNoDevices();
            return;
        }

        const char *plugin = CudaLib::pluginVersion();
        Logger::printRaw(CUDA_LABEL "\x1b[1;37m%s\x1b[0m/\x1b[1;37m%s\x1b[0m/\x1b[0;37m%s\x1b[0m", "CUDA",
                         CudaLib::versionString(runtimeVersion).data(), CudaLib::versionString(driverVersion).data(),
                         plugin ? plugin : "");

        for (const CudaDevice &device : devices) {
            Logger::printRaw(CUDA_LABEL "\x1b[1;36m#%u\x1b[0m \x1b[0;33m%s\x1b[0m \x1b[1;32m%s\x1b[0m "
                                        "\x1b[1;37m%u/%u MHz\x1b[0m smx:\x1b[1;37m%u\x1b[0m arch:\x1b[1;37m%u%u\x1b[0m "
                                        "mem:\x1b[0;36m%zu/%zu\x1b[0m MB",
                             "CUDA GPU", device.index(), device.busId().data(), device.name().data(), device.clock(),
                             device.memoryClock(), device.smx(), device.computeCapability(true),
                             device.computeCapability(false), static_cast<size_t>(device.freeMemory() >> 20),
                             static_cast<size_t>(device.globalMemory() >> 20));
        }
    }

    static void printNoDevices()
    {
        printGpuDisabled("CUDA", " (no devices)");
    }

    bool isEnabled() const
    {
        // CudaLib::isInitialized() is true even after a failed init, but devices then stays empty,
        // so this still answers false.
        return config().isEnabled() && CudaLib::isInitialized() && !devices.empty();
    }

    void start(const Job &job)
    {
        printGpuProfile(LogTag::nvidia(), profileName.data(), threads.size(), algorithm.l3());

        Logger::printRaw("\x1b[1;37m|  # | GPU |  BUS ID | INTENSITY | THREADS | BLOCKS | BF |  BS | MEMORY | NAME\x1b[0m");
        for (size_t i = 0; i < threads.size(); ++i) {
            const CudaLaunchData &data = threads[i];
            const CudaThread &thread   = data.thread;
            // The intensity column is threads × blocks, for example 32 × 60 = 1920.
            Logger::printRaw("|\x1b[1;36m%3zu\x1b[0m |\x1b[1;36m%4u\x1b[0m |\x1b[0;33m %7s\x1b[0m |\x1b[1;36m%10d\x1b[0m "
                             "|\x1b[1;36m%8d\x1b[0m |\x1b[1;36m%7d\x1b[0m |\x1b[1;36m%3d\x1b[0m |\x1b[1;36m%4d\x1b[0m "
                             "|\x1b[0;36m%7zu\x1b[0m |\x1b[0;32m %s\x1b[0m",
                             i, data.device->index(), data.device->busId().data(), thread.threads() * thread.blocks(),
                             thread.threads(), thread.blocks(), static_cast<int>(thread.bfactor()),
                             static_cast<int>(thread.bsleep()), memoryMB(data, job), data.device->name().data());
        }

        // The status learns how many threads to expect before any worker starts, and the failure
        // count restarts at zero for the new launch.
        status.start(threads.size());
        ended = 0;
        // Workers stay unready until status.report() answers true in start().
        CudaWorker::setReady(false);
        workers.start(threads);
    }

    void stop()
    {
        // With no running launch there is nothing to stop and no stop line is printed.
        if (threads.empty()) {
            return;
        }

        const uint64_t t0 = nowMs();
        // Workers are stopped before their launch records are cleared; the time printed covers
        // both steps.
        workers.stop();
        threads.clear();
        printGpuStopped(LogTag::nvidia(), nowMs() - t0);
    }

    Algorithm algorithm;
    CudaMiningBackend::ConfigSource config;
    const IMiner *miner;
    GpuLaunchStatus status;
    std::vector<CudaDevice> devices;
    std::vector<CudaLaunchData> threads;
    String profileName;
    uint32_t driverVersion  = 0;
    uint32_t runtimeVersion = 0;
    Workers<CudaLaunchData> workers;
    std::atomic<size_t> ended{ 0 };   // threads of the running launch whose loop ended on a failure
};


CudaMiningBackend::CudaMiningBackend(ConfigSource config, const IMiner *miner) :
    d(new CudaMiningBackendPrivate(this, std::move(config), miner))
{
}


CudaMiningBackend::~CudaMiningBackend()
{
    // Workers stop before the private part is freed and the plug-in closed, so no worker calls
    // into an unloaded library.
    d->stop();
    d.reset();
    CudaLib::close();
}


bool CudaMiningBackend::isEnabled() const
{
    return d->isEnabled();
}


bool CudaMiningBackend::isEnabled(const Algorithm &algorithm) const
{
    const Threads<CudaThreads> &threads = d->config().threads();
    // Depends only on the config having a non-empty thread list under the algorithm's profile;
    // devices and plug-in state are not checked.
    return !threads.get(threads.profileName(algorithm, false)).isEmpty();
}


bool CudaMiningBackend::tick(uint64_t ticks)
{
    return d->workers.tick(ticks);
}


const HashrateHistory *CudaMiningBackend::hashrate() const
{
    return d->workers.hashrate();
}


const String &CudaMiningBackend::profileName() const
{
    return d->profileName;
}


const String &CudaMiningBackend::type() const
{
    return kType;
}


void CudaMiningBackend::execCommand(char)
{
}


void CudaMiningBackend::prepare(const Job &job)
{
    d->workers.jobEarlyNotification(job);
}


void CudaMiningBackend::printHashrate(bool details)
{
    const HashrateHistory *history = hashrate();
    if (!details || !history) {
        return;
    }

    std::vector<GpuHashrateRow> rows;
    std::vector<String> busIds;
    // busIds keeps each bus id alive for the rows' char pointers, and the reserve stops push_back
    // from reallocating under earlier pointers.
    busIds.reserve(d->threads.size());
    for (const CudaLaunchData &data : d->threads) {
        busIds.push_back(data.device->busId());
        rows.push_back({ data.affinity, data.device->index(), busIds.back().data(), data.device->name().data() });
    }
    printGpuHashrate("CUDA", *history, rows, "\x1b[0;32m");
}


void CudaMiningBackend::printHealth()
{
}


void CudaMiningBackend::setJob(const Job &job)
{
    const CudaConfig &cfg = d->config();
    // Rerunning init lets a plug-in enabled later in the config be loaded; once devices are known
    // it only reads the versions again.
    if (cfg.isEnabled()) {
        d->init(cfg);
    }

    if (!isEnabled()) {
        stop();
        return;
    }

    // Threads that ended on a failure while mining are started again.
    std::vector<CudaLaunchData> threads = cfg.get(d->miner, job.algorithm(), d->devices);
    // An equal launch (same family, memory size and thread per record) with no ended thread keeps
    // the running workers.
    if (!d->threads.empty() && threads == d->threads && d->ended.load() == 0) {
        return;
    }

    d->algorithm   = job.algorithm();
    d->profileName = cfg.threads().profileName(job.algorithm(), false);

    // An empty profile name or thread list ends mining for this job.
    if (d->profileName.isEmpty() || threads.empty()) {
        printGpuJobDisabled(LogTag::nvidia(), "no suitable configuration found");
        stop();
        return;
    }

    // The old workers stop before the new records replace them.
    stop();
    d->threads = std::move(threads);
    d->start(job);
}


void CudaMiningBackend::start(IWorker *worker, bool ready)
{
    // Once status.report() answers true, all CUDA workers are marked ready.
    if (d->status.report(ready, LogTag::nvidia())) {
        CudaWorker::setReady(true);
    }
    if (ready && worker) {
        worker->start();
        // The loop ends by itself only on a failure (reported by the runner).
        if (NonceAllocator::sequence(NonceAllocator::CUDA) != 0) {
            ++d->ended;
        }
    }
}


void CudaMiningBackend::stop()
{
    d->stop();
}


rapidjson::Value CudaMiningBackend::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember("type", kType.toJSON(), allocator);
    out.AddMember("enabled", isEnabled(), allocator);
    out.AddMember("algo", d->algorithm.toJSON(), allocator);
    // An empty profile is written as JSON null.
    out.AddMember("profile", d->profileName.isEmpty() ? rapidjson::Value() : d->profileName.toJSON(doc), allocator);

    // Versions are listed only when the plug-in is ready, since the wrappers answer 0 or null
    // otherwise.
    if (CudaLib::isReady()) {
        rapidjson::Value versions(rapidjson::kObjectType);
        const char *plugin = CudaLib::pluginVersion();
        versions.AddMember("cuda-runtime", CudaLib::versionString(d->runtimeVersion).toJSON(doc), allocator);
        versions.AddMember("cuda-driver", CudaLib::versionString(d->driverVersion).toJSON(doc), allocator);
        versions.AddMember("plugin", rapidjson::Value(plugin ? plugin : "", allocator), allocator);
        out.AddMember("versions", versions, allocator);
    }

    const HashrateHistory *history = hashrate();
    // Without a running launch or a hashrate history, the object has no hashrate or threads keys.
    if (d->threads.empty() || !history) {
        return out;
    }

    out.AddMember("hashrate", history->toJSON(doc), allocator);

    rapidjson::Value threads(rapidjson::kArrayType);
    for (size_t i = 0; i < d->threads.size(); ++i) {
        const CudaLaunchData &data = d->threads[i];
        rapidjson::Value thread    = data.thread.toJSON(doc);
        // Each thread's hashrate is read by its index i, the same order as the launch records.
        thread.AddMember("hashrate", history->toJSON(i, doc), allocator);
        data.device->toJSON(thread, doc);
        threads.PushBack(thread, allocator);
    }
    out.AddMember("threads", threads, allocator);

    return out;
}


void CudaMiningBackend::handleRequest(ApiCall &)
{
}


Benchmark *CudaMiningBackend::benchmark() const
{
    // This backend has no benchmark; callers always get null.
    return nullptr;
}


void CudaMiningBackend::printBenchProgress() const
{
}

} // namespace corvex
