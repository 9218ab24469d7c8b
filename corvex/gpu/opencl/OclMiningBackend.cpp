/*
 * Runs mining on OpenCL GPUs through a private object that holds the chosen platform, its devices,
 * the running launch list and a worker pool. The constructor calls init, which loads the OpenCL
 * library, picks a platform and prints the start-up summary. Each setJob calls init again, skips
 * RandomX jobs in light mode, asks the config for launch entries, and restarts the workers only
 * when that list changed or a thread's loop ended on a failure. Starting prints a per-thread
 * table, builds the per-device shared records, and only then hands the launches to the Workers
 * pool. Stopping stops the workers before it releases those records; start(worker, ready) is
 * entered by each worker thread and counts loops that returned.
 */
#include "corvex/gpu/opencl/OclMiningBackend.h"

#include <atomic>
#include <string>

#include "corvex/backend/GpuBackendOutput.h"
#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IWorker.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/backend/Workers.h"
#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclContext.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/gpu/opencl/OclWorker.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// Returned by type() and written as "type" in toJSON.
const String kType("opencl");

constexpr const char *kLabel = "\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m";


// Steady-clock milliseconds; used only to time how long stop takes.
uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


void printDisabled(const char *reason)
{
    printGpuDisabled("OPENCL", reason);
}


// The algorithm's per-hash scratchpad in bytes; start multiplies it by each thread's intensity for
// the memory column.
size_t scratchpad(const Algorithm &algorithm)
{
    return algorithm.l3();
}

} // namespace


class OclMiningBackendPrivate
{
public:
    // The Workers factory makes one OclWorker per launch entry, keyed by its position. init reads
    // this->config rather than the parameter, which has already been moved into the member.
    OclMiningBackendPrivate(OclMiningBackend *backend, OclMiningBackend::ConfigSource config, const IMiner *miner) :
        config(std::move(config)),
        miner(miner),
        workers([](size_t index, const OclLaunchData &data) -> IWorker * { return new OclWorker(index, data); })
    {
        workers.setBackend(backend);
        init(this->config());
    }

    // The start-up check and summary: once a platform is found, nothing more
    // is printed.
    void init(const OclConfig &cfg)
    {
        // When disabled, init returns before the library is loaded, so nothing from OpenCL is
        // touched.
        if (!cfg.isEnabled()) {
            printDisabled(nullptr);
            return;
        }

        // An empty loader setting passes null rather than an empty path.
        if (!OclLib::init(cfg.loader().isEmpty() ? nullptr : cfg.loader().data())) {
            printDisabled(" (failed to load OpenCL runtime)");
            return;
        }

        // setJob calls init on every job; once a platform is stored, this returns quietly, so the
        // summary prints once and the device list is not read again.
        if (platform.isValid()) {
            return;
        }

        const OclPlatform found = OclConfig::platform();
        if (!found.isValid()) {
            printDisabled(" (selected OpenCL platform NOT found)");
            return;
        }

        // The platform is stored before the device check. With no devices, isEnabled stays false,
        // and later calls stop at the check above without printing again.
        platform = found;
        devices  = platform.devices();
        if (devices.empty()) {
            printDisabled(" (no devices)");
            return;
        }

        Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;36m#%zu \x1b[0m\x1b[1;37m%s\x1b[0m/"
                         "\x1b[1;37m%s\x1b[0m",
                         "OPENCL", platform.index(), platform.name().data(), platform.version().data());

        for (const OclDevice &device : devices) {
            const uint64_t global = device.globalMemSize();
            // The clamp keeps the first figure from exceeding the second: a 6144 MB allocation
            // limit on a 4096 MB card prints as 4096/4096.
            const uint64_t alloc  = std::min(device.maxMemAllocSize(), global);
            Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;36m#%u\x1b[0m\x1b[0;33m %s\x1b[0m %s "
                             "\x1b[1;37m%u MHz\x1b[0m cu:\x1b[1;37m%u\x1b[0m mem:\x1b[0;36m%zu/%zu\x1b[0m MB",
                             "OPENCL GPU", device.index(), device.busId().data(), device.printableName().data(),
                             device.clock(), device.computeUnits(), static_cast<size_t>(alloc / 1024 / 1024),
                             static_cast<size_t>(global / 1024 / 1024));
        }
    }

    bool isEnabled(const OclConfig &cfg) const
    {
        // All three are needed: the section turned on, a platform found, and at least one GPU on
        // it.
        return cfg.isEnabled() && platform.isValid() && !devices.empty();
    }

    // Only KawPow has a per-job size: the light cache plus the DAG of the job's epoch (height
    // divided by the epoch length). Every other family returns 0, which makes start fall back to
    // intensity times scratchpad.
    size_t memory(const Job &job) const
    {
        if (algorithm.family() == Algorithm::FAMILY_KAWPOW) {
            const uint32_t epoch = static_cast<uint32_t>(job.height() / KawPowCache::kEpochLength);
            return static_cast<size_t>(KawPowCache::lightCacheSize(epoch) + KawPowCache::dagSize(epoch));
        }
        return 0;
    }

    void start(const Job &job)
    {
        const size_t size = scratchpad(algorithm);
        printGpuProfile(LogTag::opencl(), profileName.data(), launches.size(), size);

        Logger::printRaw("\x1b[1;37m|  # | GPU |  BUS ID | INTENSITY | WSIZE | MEMORY | NAME\x1b[0m");
        const size_t kawpowMemory = memory(job);
        for (size_t i = 0; i < launches.size(); ++i) {
            const OclLaunchData &data = launches[i];
            // Example: intensity 1024 with a 2097152-byte scratchpad gives 2147483648 bytes,
            // printed as 2048 MB.
            const size_t bytes = kawpowMemory ? kawpowMemory : size_t(data.thread.intensity()) * size;
            Logger::printRaw("|\x1b[1;36m%3zu\x1b[0m |\x1b[1;36m%4u\x1b[0m |\x1b[0;33m %7s\x1b[0m |\x1b[1;36m%10u\x1b[0m "
                             "|\x1b[1;36m%6u\x1b[0m |\x1b[0;36m%7zu\x1b[0m | %s",
                             i, data.thread.index(), data.device.busId().data(), data.thread.intensity(),
                             data.thread.worksize(), bytes / 1024 / 1024, data.device.printableName().data());
        }

        // The records are built before any worker starts, so each device's thread count and
        // dataset buffer already exist when the workers read them.
        OclSharedData::build(launches, job);

        // ended is reset so that failures from the previous launch do not force another restart.
        // The ready flag stays false until start() sees status.report return true.
        status.start(launches.size());
        ended = 0;
        OclWorker::setReady(false);

        workers.start(launches);
    }

    void stop()
    {
        // When nothing is running, this returns, so repeated stops neither print nor release
        // anything.
        if (launches.empty()) {
            return;
        }

        const uint64_t t0 = nowMs();
        // Workers are stopped first because their threads may still use the shared buffers that
        // OclSharedData::release frees.
        workers.stop();
        launches.clear();
        OclSharedData::release();

        printGpuStopped(LogTag::opencl(), nowMs() - t0);
    }

    // The algorithm of the last launch setJob accepted; reported by toJSON.
    Algorithm algorithm;
    OclMiningBackend::ConfigSource config;
    const IMiner *miner;
    OclContext context;
    GpuLaunchStatus status;
    OclPlatform platform;
    std::vector<OclDevice> devices;
    // The running launch list; empty means stopped, and stop tests exactly that.
    std::vector<OclLaunchData> launches;
    String profileName;
    Workers<OclLaunchData> workers;
    std::atomic<size_t> ended{ 0 };   // threads of the running launch whose loop ended on a failure
    bool lightMode = false;           // the light-mode line was printed
};


OclMiningBackend::OclMiningBackend(ConfigSource config, const IMiner *miner) :
    d_ptr(new OclMiningBackendPrivate(this, std::move(config), miner))
{
}


OclMiningBackend::~OclMiningBackend()
{
    // The order matters: workers and device buffers go first, then the private object, and the
    // OpenCL library is closed last.
    d_ptr->stop();
    d_ptr.reset();
    OclLib::close();
}


const char *OclMiningBackend::tag()
{
    return LogTag::opencl();
}


bool OclMiningBackend::isEnabled() const
{
    return d_ptr->isEnabled(d_ptr->config());
}


bool OclMiningBackend::isEnabled(const Algorithm &algorithm) const
{
    const OclConfig &cfg = d_ptr->config();
    // Checks only that the algorithm's profile has threads configured; it does not check for a
    // platform or devices.
    return !cfg.threads().get(cfg.threads().profileName(algorithm, false)).isEmpty();
}


bool OclMiningBackend::tick(uint64_t ticks)
{
    return d_ptr->workers.tick(ticks);
}


const HashrateHistory *OclMiningBackend::hashrate() const
{
    return d_ptr->workers.hashrate();
}


const String &OclMiningBackend::profileName() const
{
    return d_ptr->profileName;
}


const String &OclMiningBackend::type() const
{
    return kType;
}


void OclMiningBackend::execCommand(char)
{
}


void OclMiningBackend::prepare(const Job &job)
{
    // Passes the job to the workers before setJob, as an early notice.
    d_ptr->workers.jobEarlyNotification(job);
}


void OclMiningBackend::printHashrate(bool details)
{
    const HashrateHistory *history = hashrate();
    if (!details || !history) {
        return;
    }

    std::vector<GpuHashrateRow> rows;
    std::vector<String> texts;   // bus id and name of each row
    // Two strings per launch are reserved, so push_back never reallocates. The data() pointers
    // stored in earlier rows stay valid.
    texts.reserve(2 * d_ptr->launches.size());
    for (const OclLaunchData &data : d_ptr->launches) {
        texts.push_back(data.device.busId());
        texts.push_back(data.device.printableName());
        // The row points at the two strings just pushed: the bus id second to last, the name last.
        rows.push_back({ data.affinity, data.device.index(), texts[texts.size() - 2].data(), texts.back().data() });
    }
    printGpuHashrate("OPENCL", *history, rows, "");
}


void OclMiningBackend::printHealth()
{
}


void OclMiningBackend::setJob(const Job &job)
{
    const OclConfig &cfg = d_ptr->config();
    // Calling init again lets a platform be found on a later job if none was found at start-up.
    if (cfg.isEnabled()) {
        d_ptr->init(cfg);
    }

    if (!isEnabled()) {
        stop();
        return;
    }

    // Light mode leaves the RandomX dataset unmade: the kernels have nothing
    // to read. Said once while it lasts.
    if (job.algorithm().family() == Algorithm::FAMILY_RANDOM_X) {
        // datasetView acquires and lets go at once. A view that is ready but has no memory means
        // light mode.
        const OclSharedData::DatasetView view = OclSharedData::datasetView(job);
        if (view.ready && !view.memory) {
            // lightMode makes the message print once per stretch of light-mode jobs. It is cleared
            // as soon as a RandomX job is not in light mode, including one whose dataset is not
            // ready yet.
            if (!d_ptr->lightMode) {
                d_ptr->lightMode = true;
                printGpuJobDisabled(tag(), "RandomX light mode: the GPU needs the full dataset");
            }
            stop();
            return;
        }
        d_ptr->lightMode = false;
    }

    // Threads that ended on a failure while mining are started again.
    std::vector<OclLaunchData> launches = cfg.get(d_ptr->miner, job.algorithm(), d_ptr->platform, d_ptr->devices);
    // An unchanged list with no failed loops keeps the threads running. Any count in ended forces
    // a full restart, even when the list is the same.
    if (!d_ptr->launches.empty() && launches == d_ptr->launches && d_ptr->ended.load() == 0) {
        return;
    }

    d_ptr->algorithm   = job.algorithm();
    d_ptr->profileName = cfg.threads().profileName(job.algorithm(), false);

    if (d_ptr->profileName.isEmpty() || launches.empty()) {
        printGpuJobDisabled(tag(), "no suitable configuration found");
        stop();
        return;
    }

    // If the context cannot be set up for these devices and launches, the old threads are stopped
    // as well.
    if (!d_ptr->context.init(d_ptr->devices, launches)) {
        printGpuJobDisabled(tag(), "OpenCL context unavailable");
        stop();
        return;
    }

    // stop must run before the move, because it works from d_ptr->launches; after the move it
    // would see the new list, not the running one.
    stop();
    d_ptr->launches = std::move(launches);
    d_ptr->start(job);
}


void OclMiningBackend::start(IWorker *worker, bool ready)
{
    // The first time status.report returns true, every worker's shared ready flag is set.
    if (d_ptr->status.report(ready, tag())) {
        OclWorker::setReady(true);
    }
    if (ready && worker) {
        // The worker's mining loop runs on this calling thread, so this line returns only when the
        // loop ends.
        worker->start();
        // The loop ends by itself only on a failure (logged by the worker).
        if (NonceAllocator::sequence(NonceAllocator::OPENCL) != 0) {
            ++d_ptr->ended;
        }
    }
}


void OclMiningBackend::stop()
{
    d_ptr->stop();
}


rapidjson::Value OclMiningBackend::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember("type", kType.toJSON(), allocator);
    out.AddMember("enabled", isEnabled(), allocator);
    out.AddMember("algo", d_ptr->algorithm.toJSON(), allocator);
    // An empty profile name is written as JSON null.
    out.AddMember("profile", d_ptr->profileName.isEmpty() ? rapidjson::Value() : d_ptr->profileName.toJSON(doc),
                  allocator);
    out.AddMember("platform", d_ptr->platform.toJSON(doc), allocator);

    const HashrateHistory *history = hashrate();
    // With nothing running or no hashrate history, only the summary fields are returned.
    if (d_ptr->launches.empty() || !history) {
        return out;
    }

    out.AddMember("hashrate", history->toJSON(doc), allocator);

    rapidjson::Value threads(rapidjson::kArrayType);
    for (size_t i = 0; i < d_ptr->launches.size(); ++i) {
        const OclLaunchData &data = d_ptr->launches[i];
        rapidjson::Value thread   = data.thread.toJSON(doc);
        thread.AddMember("affinity", data.affinity, allocator);
        // Per-thread hashrate is read by launch position i, the same index the worker factory was
        // given.
        thread.AddMember("hashrate", history->toJSON(i, doc), allocator);
        data.device.toJSON(thread, doc);
        threads.PushBack(thread, allocator);
    }
    out.AddMember("threads", threads, allocator);

    return out;
}


void OclMiningBackend::handleRequest(ApiCall &)
{
}


Benchmark *OclMiningBackend::benchmark() const
{
    return nullptr;
}


void OclMiningBackend::printBenchProgress() const
{
}

} // namespace corvex
