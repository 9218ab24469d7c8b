#include "corvex/mining/CpuLaunchStatus.h"

#include <algorithm>

#include "corvex/backend/IWorker.h"
#include "corvex/backend/MemoryBlock.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

void CpuLaunchStatus::reset(const Algorithm &algorithm, size_t entries, uint64_t now)
{
    memories.clear();
    hugePages = HugePagesInfo();
    errors    = 0;
    memory    = Algorithm::l3(algorithm.id());
    started   = 0;
    threads   = 0;
    total     = entries;
    ways      = 0;
    startTime = now;
}


void CpuLaunchStatus::report(const IWorker *worker, bool ready)
{
    if (!ready) {
        ++errors;
        return;
    }

    ++started;
    threads += worker->threads();
    ways += worker->intensity();
    const MemoryBlock *block = worker->memory();
    if (block && memories.insert(block).second) {
        hugePages += block->hugePages();
    }
}


void CpuLaunchStatus::printReady(uint64_t now) const
{
    if (started == 0) {
        Logger::print(LogLevel::ERR, "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (failed to start threads)\x1b[0m", LogTag::cpu());
        return;
    }

    const char *colour = hugePages.hugePages == hugePages.total ? "\x1b[1;32m"
                         : hugePages.hugePages > 0              ? "\x1b[1;33m"
                                                                : "\x1b[1;31m";
    Logger::print(LogLevel::INFO,
                  "%s\x1b[1;32m READY\x1b[0m threads %s%zu/%zu (%zu)\x1b[0m huge pages %s%1.0f%% %zu/%zu\x1b[0m memory "
                  "\x1b[1;36m%zu KB\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                  LogTag::cpu(), errors == 0 ? "\x1b[1;36m" : "\x1b[1;33m", threads, std::max(threads, total), ways, colour,
                  hugePages.percent(), static_cast<size_t>(hugePages.hugePages), static_cast<size_t>(hugePages.total),
                  ways * memory / 1024, static_cast<unsigned long long>(now - startTime));
}

} // namespace corvex
