#include "corvex/mining/CpuBackend.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvex/backend/Benchmark.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IWorker.h"
#include "corvex/backend/MemoryBlock.h"
#include "corvex/backend/Workers.h"
#include "corvex/core/AppConfig.h"
#include "corvex/mining/CpuLaunchStatus.h"
#include "corvex/mining/CpuWorker.h"
#include "corvex/mining/IMiningController.h"
#include "corvex/mining/MiningCore.h"
#include "corvex/network/Job.h"
#include "corvex/randomx/argon2_impl.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"
#include "corvex/rx/Rx.h"

namespace corvex {

namespace {

const String kType("cpu");

std::mutex &backendMutex()
{
    static std::mutex mutex;
    return mutex;
}

uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}

} // namespace


struct CpuBackend::Private
{
    explicit Private(IMiningController *controller) :
        controller(controller),
        workers(createCpuWorker)
    {}

    const CpuConfig &cpu() const { return controller->appConfig()->cpu(); }

    // The dataset's figures for a RandomX launch plus the workers' blocks.
    HugePagesInfo hugePages() const
    {
        HugePagesInfo pages;
        if (algo.family() == Algorithm::FAMILY_RANDOM_X) {
            pages = Rx::hugePages();
        }
        std::lock_guard<std::mutex> lock(backendMutex());
        pages.hugePages += status.hugePages.hugePages;
        pages.total += status.hugePages.total;
        return pages;
    }

    rapidjson::Value hugePagesJSON(int version, rapidjson::Document &doc) const
    {
        const HugePagesInfo pages = hugePages();
        if (version < 2) {
            return rapidjson::Value(pages.hugePages == pages.total);
        }
        rapidjson::Value out(rapidjson::kArrayType);
        out.PushBack(pages.hugePages, doc.GetAllocator());
        out.PushBack(pages.total, doc.GetAllocator());
        return out;
    }

    Algorithm algo;
    IMiningController *controller;
    CpuLaunchStatus status;
    std::vector<CpuLaunchData> threads;
    String profileName;
    std::shared_ptr<Benchmark> benchmark;
    Workers<CpuLaunchData> workers;
};


CpuBackend::CpuBackend(IMiningController *controller) :
    d(new Private(controller))
{
    d->workers.setBackend(this);
}


CpuBackend::~CpuBackend()
{
    d->workers.stop();
}


bool CpuBackend::isEnabled() const
{
    return d->cpu().isEnabled();
}


bool CpuBackend::isEnabled(const Algorithm &algorithm) const
{
    return !d->cpu().threads().get(algorithm, false).isEmpty();
}


bool CpuBackend::tick(uint64_t ticks)
{
    return d->workers.tick(ticks);
}


const HashrateHistory *CpuBackend::hashrate() const
{
    return d->workers.hashrate();
}


const String &CpuBackend::profileName() const
{
    return d->profileName;
}


const String &CpuBackend::type() const
{
    return kType;
}


void CpuBackend::execCommand(char)
{
}


void CpuBackend::prepare(const Job &job)
{
    const Algorithm::Family family = job.algorithm().family();
    if ((family == Algorithm::FAMILY_RANDOM_X || family == Algorithm::FAMILY_ARGON2) && argon2::selectImpl()) {
        const String &name = argon2::implName();
        Logger::print(LogLevel::INFO, "%s use \x1b[1;37margon2\x1b[0m implementation \x1b[1;%dm%s", LogTag::cpu(),
                      name == "default" ? 33 : 32, name.data());
    }
}


void CpuBackend::printHashrate(bool details)
{
    const HashrateHistory *history = hashrate();
    if (!details || !history) {
        return;
    }

    char num[3][8];
    Logger::printRaw("\x1b[1;37m|    CPU # | AFFINITY | 10s H/s | 60s H/s | 15m H/s |");
    for (size_t i = 0; i < d->threads.size(); ++i) {
        Logger::printRaw("| %8zu | %8lld | %7s | %7s | %7s |", i, static_cast<long long>(d->threads[i].affinity),
                         HashrateHistory::format(num[0], sizeof(num[0]), history->calc(i + 1, HashrateHistory::kShortInterval)),
                         HashrateHistory::format(num[1], sizeof(num[1]), history->calc(i + 1, HashrateHistory::kMediumInterval)),
                         HashrateHistory::format(num[2], sizeof(num[2]), history->calc(i + 1, HashrateHistory::kLargeInterval)));
    }

    double total[3] = { history->calc(0, HashrateHistory::kShortInterval),
                        history->calc(0, HashrateHistory::kMediumInterval),
                        history->calc(0, HashrateHistory::kLargeInterval) };
    for (double &value : total) {
        value = std::isnormal(value) ? value : 0.0;
    }
    Logger::printRaw("\x1b[1;37m|        - |        - | %7s | %7s | %7s |", HashrateHistory::format(num[0], sizeof(num[0]), total[0]),
                     HashrateHistory::format(num[1], sizeof(num[1]), total[1]),
                     HashrateHistory::format(num[2], sizeof(num[2]), total[2]));
}


void CpuBackend::printHealth()
{
}


void CpuBackend::setJob(const Job &job)
{
    if (!isEnabled()) {
        stop();
        return;
    }

    std::vector<CpuLaunchData> threads = d->cpu().get(d->controller->core(), job.algorithm());
    if (!d->threads.empty() && d->threads.size() == threads.size() &&
        std::equal(threads.begin(), threads.end(), d->threads.begin())) {
        return;
    }

    d->algo        = job.algorithm();
    d->profileName = d->cpu().threads().profileName(job.algorithm(), false);

    if (d->profileName.isEmpty() || threads.empty()) {
        Logger::print(LogLevel::WARNING, "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (no suitable configuration found)\x1b[0m",
                      LogTag::cpu());
        stop();
        // A benchmark of such a job would never end.
        const std::string reason =
            std::string("cpu disabled for ") + d->algo.name() + " (no suitable configuration found)";
        BenchmarkSession::fail(reason.c_str());
        return;
    }

    stop();
    d->threads = std::move(threads);

    Logger::print(LogLevel::INFO,
                  "%s use profile \x1b[44m\x1b[1;37m %s \x1b[0m\x1b[1;37m (\x1b[1;36m%zu\x1b[0m\x1b[1;37m thread%s)\x1b[0m "
                  "scratchpad \x1b[1;36m%zu KB\x1b[0m",
                  LogTag::cpu(), d->profileName.data(), d->threads.size(), d->threads.size() > 1 ? "s" : "",
                  Algorithm::l3(d->algo.id()) / 1024);

    d->status.reset(d->algo, d->threads.size(), nowMs());
    d->benchmark = BenchmarkSession::size() != 0 ? std::make_shared<Benchmark>(d->threads.size(), this) : nullptr;
    d->workers.start(d->threads, d->benchmark);
}


void CpuBackend::start(IWorker *worker, bool ready)
{
    {
        std::lock_guard<std::mutex> lock(backendMutex());
        d->status.report(worker, ready);
        if (d->status.isComplete()) {
            d->status.printReady(nowMs());
            if (d->status.started == 0) {
                BenchmarkSession::fail("cpu disabled (failed to start threads)");
            }
        }
    }

    if (ready) {
        worker->start();
    }
}


void CpuBackend::stop()
{
    if (d->threads.empty()) {
        return;
    }

    const uint64_t start = nowMs();
    d->workers.stop();
    d->threads.clear();
    d->benchmark.reset();

    Logger::print(LogLevel::INFO, "%s\x1b[0;33m stopped\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m", LogTag::cpu(),
                  static_cast<unsigned long long>(nowMs() - start));
}


rapidjson::Value CpuBackend::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    const CpuConfig &cpu = d->cpu();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember("type", kType.toJSON(), allocator);
    out.AddMember("enabled", isEnabled(), allocator);
    out.AddMember("algo", d->algo.toJSON(), allocator);
    out.AddMember("profile", d->profileName.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : d->profileName.toJSON(doc),
                  allocator);
    out.AddMember("hw-aes", cpu.isHwAES(), allocator);
    out.AddMember("priority", cpu.priority(), allocator);
    out.AddMember("msr", false, allocator);
    out.AddMember("asm", false, allocator);
    const String &impl = argon2::implName();
    out.AddMember("argon2-impl", impl.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : impl.toJSON(doc), allocator);
    out.AddMember("hugepages", d->hugePagesJSON(2, doc), allocator);

    uint64_t memory = 0;
    if (d->algo.isValid() && d->algo.family() != Algorithm::FAMILY_UNKNOWN) {
        std::lock_guard<std::mutex> lock(backendMutex());
        memory = d->status.ways * Algorithm::l3(d->algo.id());
    }
    out.AddMember("memory", memory, allocator);

    const HashrateHistory *history = hashrate();
    if (d->threads.empty() || !history) {
        return out;
    }

    out.AddMember("hashrate", history->toJSON(doc), allocator);
    rapidjson::Value threads(rapidjson::kArrayType);
    for (size_t i = 0; i < d->threads.size(); ++i) {
        const CpuLaunchData &data = d->threads[i];
        rapidjson::Value thread(rapidjson::kObjectType);
        thread.AddMember("intensity", data.intensity, allocator);
        thread.AddMember("affinity", data.affinity, allocator);
        thread.AddMember("av", data.av(), allocator);
        thread.AddMember("hashrate", history->toJSON(i, doc), allocator);
        threads.PushBack(thread, allocator);
    }
    out.AddMember("threads", threads, allocator);
    return out;
}


void CpuBackend::handleRequest(ApiCall &call)
{
    if (call.type() == ApiCall::TYPE_SUMMARY) {
        call.replyValue().AddMember("hugepages", d->hugePagesJSON(call.version(), call.reply()),
                                    call.reply().GetAllocator());
    }
}


Benchmark *CpuBackend::benchmark() const
{
    return d->benchmark.get();
}


void CpuBackend::printBenchProgress() const
{
    if (d->benchmark) {
        d->benchmark->printProgress();
    }
}

} // namespace corvex
