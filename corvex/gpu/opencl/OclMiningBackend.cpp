#include "corvex/gpu/opencl/OclMiningBackend.h"

#include <cmath>
#include <mutex>
#include <string>

#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IWorker.h"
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

const String kType("opencl");
std::mutex startMutex;

constexpr const char *kLabel = "\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m";


uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


void printDisabled(const char *reason)
{
    Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;31mdisabled\x1b[0m%s%s%s", "OPENCL",
                     reason ? "\x1b[0;31m" : "", reason ? reason : "", reason ? "\x1b[0m" : "");
}


size_t scratchpad(const Algorithm &algorithm)
{
    return algorithm.l3();
}

} // namespace


class OclMiningBackendPrivate
{
public:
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
        if (!cfg.isEnabled()) {
            printDisabled(nullptr);
            return;
        }

        if (!OclLib::init(cfg.loader().isEmpty() ? nullptr : cfg.loader().data())) {
            printDisabled(" (failed to load OpenCL runtime)");
            return;
        }

        if (platform.isValid()) {
            return;
        }

        const OclPlatform found = OclConfig::platform();
        if (!found.isValid()) {
            printDisabled(" (selected OpenCL platform NOT found)");
            return;
        }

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
        return cfg.isEnabled() && platform.isValid() && !devices.empty();
    }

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
        Logger::print(LogLevel::INFO,
                      "%s use profile \x1b[1;37;44m %s \x1b[0m (\x1b[1;36m%zu\x1b[0m thread%s) scratchpad "
                      "\x1b[1;36m%zu KB\x1b[0m",
                      LogTag::opencl(), profileName.data(), launches.size(), launches.size() == 1 ? "" : "s",
                      size / 1024);

        Logger::printRaw("\x1b[1;37m|  # | GPU |  BUS ID | INTENSITY | WSIZE | MEMORY | NAME\x1b[0m");
        const size_t kawpowMemory = memory(job);
        for (size_t i = 0; i < launches.size(); ++i) {
            const OclLaunchData &data = launches[i];
            const size_t bytes = kawpowMemory ? kawpowMemory : size_t(data.thread.intensity()) * size;
            Logger::printRaw("|\x1b[1;36m%3zu\x1b[0m |\x1b[1;36m%4u\x1b[0m |\x1b[0;33m %7s\x1b[0m |\x1b[1;36m%10u\x1b[0m "
                             "|\x1b[1;36m%6u\x1b[0m |\x1b[0;36m%7zu\x1b[0m | %s",
                             i, data.thread.index(), data.device.busId().data(), data.thread.intensity(),
                             data.thread.worksize(), bytes / 1024 / 1024, data.device.printableName().data());
        }

        OclSharedData::build(launches, job);

        {
            std::lock_guard<std::mutex> lock(startMutex);
            failed    = 0;
            started   = 0;
            total     = launches.size();
            startTime = nowMs();
        }
        OclWorker::setReady(false);

        workers.start(launches);
    }

    void stop()
    {
        if (launches.empty()) {
            return;
        }

        const uint64_t t0 = nowMs();
        workers.stop();
        launches.clear();
        OclSharedData::release();

        Logger::print(LogLevel::INFO, "%s\x1b[0;33m stopped\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m", LogTag::opencl(),
                      static_cast<unsigned long long>(nowMs() - t0));
    }

    Algorithm algorithm;
    OclMiningBackend::ConfigSource config;
    const IMiner *miner;
    OclContext context;
    size_t failed      = 0;
    size_t started     = 0;
    size_t total       = 0;
    uint64_t startTime = 0;
    OclPlatform platform;
    std::vector<OclDevice> devices;
    std::vector<OclLaunchData> launches;
    String profileName;
    Workers<OclLaunchData> workers;
};


OclMiningBackend::OclMiningBackend(ConfigSource config, const IMiner *miner) :
    d_ptr(new OclMiningBackendPrivate(this, std::move(config), miner))
{
}


OclMiningBackend::~OclMiningBackend()
{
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
    d_ptr->workers.jobEarlyNotification(job);
}


void OclMiningBackend::printHashrate(bool details)
{
    const HashrateHistory *history = hashrate();
    if (!details || !history) {
        return;
    }

    double totals[3] = { history->calc(0, HashrateHistory::kShortInterval),
                         history->calc(0, HashrateHistory::kMediumInterval),
                         history->calc(0, HashrateHistory::kLargeInterval) };
    bool mega = false;
    for (double &value : totals) {
        if (!std::isnormal(value)) {
            value = 0.0;
        }
        mega = mega || value >= 1000000.0;
    }
    const char *unit   = mega ? "MH/s" : " H/s";
    const double scale = mega ? 1e-6 : 1.0;

    Logger::printRaw("\x1b[1;37m| OPENCL # | AFFINITY | 10s %s | 60s %s | 15m %s |\x1b[0m", unit, unit, unit);

    char a[16], b[16], c[16];
    for (size_t i = 0; i < d_ptr->launches.size(); ++i) {
        const OclLaunchData &data = d_ptr->launches[i];
        Logger::printRaw("| %8zu | %8lld | %8s | %8s | %8s |\x1b[1;36m #%u\x1b[0m\x1b[0;33m %s\x1b[0m %s", i,
                         static_cast<long long>(data.affinity),
                         HashrateHistory::format(a, sizeof(a), history->calc(i + 1, HashrateHistory::kShortInterval) * scale),
                         HashrateHistory::format(b, sizeof(b), history->calc(i + 1, HashrateHistory::kMediumInterval) * scale),
                         HashrateHistory::format(c, sizeof(c), history->calc(i + 1, HashrateHistory::kLargeInterval) * scale),
                         data.device.index(), data.device.busId().data(), data.device.printableName().data());
    }

    Logger::printRaw("\x1b[1;37m|        - |        - | %8s | %8s | %8s |\x1b[0m",
                     HashrateHistory::format(a, sizeof(a), totals[0] * scale),
                     HashrateHistory::format(b, sizeof(b), totals[1] * scale),
                     HashrateHistory::format(c, sizeof(c), totals[2] * scale));
}


void OclMiningBackend::printHealth()
{
}


void OclMiningBackend::setJob(const Job &job)
{
    const OclConfig &cfg = d_ptr->config();
    if (cfg.isEnabled()) {
        d_ptr->init(cfg);
    }

    if (!isEnabled()) {
        stop();
        return;
    }

    std::vector<OclLaunchData> launches = cfg.get(d_ptr->miner, job.algorithm(), d_ptr->platform, d_ptr->devices);
    if (!d_ptr->launches.empty() && launches == d_ptr->launches) {
        return;
    }

    d_ptr->algorithm   = job.algorithm();
    d_ptr->profileName = cfg.threads().profileName(job.algorithm(), false);

    if (d_ptr->profileName.isEmpty() || launches.empty()) {
        Logger::print(LogLevel::WARNING,
                      "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (no suitable configuration found)\x1b[0m", tag());
        stop();
        return;
    }

    if (!d_ptr->context.init(d_ptr->devices, launches)) {
        Logger::print(LogLevel::WARNING, "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (OpenCL context unavailable)\x1b[0m",
                      tag());
        stop();
        return;
    }

    stop();
    d_ptr->launches = std::move(launches);
    d_ptr->start(job);
}


void OclMiningBackend::start(IWorker *worker, bool ready)
{
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(startMutex);
        if (ready) {
            ++d_ptr->started;
        }
        else {
            ++d_ptr->failed;
        }

        if (d_ptr->started + d_ptr->failed == d_ptr->total) {
            done = true;
            const unsigned long long elapsed = nowMs() - d_ptr->startTime;
            if (d_ptr->started > 0) {
                Logger::print(LogLevel::INFO, "%s\x1b[1;32m READY\x1b[0m threads %s%zu/%zu\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                              tag(), d_ptr->failed > 0 ? "\x1b[1;33m" : "\x1b[1;36m", d_ptr->started, d_ptr->total,
                              elapsed);
            }
            else {
                Logger::print(LogLevel::ERR, "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (failed to start threads)\x1b[0m",
                              tag());
            }
        }
    }

    if (done) {
        OclWorker::setReady(true);
    }

    if (ready && worker) {
        worker->start();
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
    out.AddMember("profile", d_ptr->profileName.isEmpty() ? rapidjson::Value() : d_ptr->profileName.toJSON(doc),
                  allocator);
    out.AddMember("platform", d_ptr->platform.toJSON(doc), allocator);

    const HashrateHistory *history = hashrate();
    if (d_ptr->launches.empty() || !history) {
        return out;
    }

    out.AddMember("hashrate", history->toJSON(doc), allocator);

    rapidjson::Value threads(rapidjson::kArrayType);
    for (size_t i = 0; i < d_ptr->launches.size(); ++i) {
        const OclLaunchData &data = d_ptr->launches[i];
        rapidjson::Value thread   = data.thread.toJSON(doc);
        thread.AddMember("affinity", data.affinity, allocator);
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
