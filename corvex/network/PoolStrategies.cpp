/*
 * Supplies the strategy factory that PoolList::createStrategy() calls once
 * registerPoolStrategies() has installed it.
 */
#include "corvex/network/PoolStrategies.h"

#include "corvex/network/FailoverPoolStrategy.h"
#include "corvex/network/FixedPoolStrategy.h"
#include "corvex/network/PoolList.h"

namespace corvex {

namespace {

IPoolStrategy *createStrategy(PoolList::StrategyKind kind, const std::vector<PoolEntry> &entries, int retryPause,
                              int retries, IPoolStrategyListener *listener)
{
    // A fixed strategy needs exactly one entry. Any other case, including an empty list, gets a
    // failover strategy over the entries in order.
    if (kind == PoolList::STRATEGY_FIXED && entries.size() == 1) {
        return new FixedPoolStrategy(entries.front(), retryPause, retries, listener);
    }

    auto *strategy = new FailoverPoolStrategy(retryPause, retries, listener);
    for (const auto &entry : entries) {
        strategy->add(entry);
    }

    return strategy;
}

} // namespace


void registerPoolStrategies()
{
    PoolList::setStrategyFactory(createStrategy);
}


} // namespace corvex
