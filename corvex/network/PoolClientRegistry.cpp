/*
 * Keeps a process-wide table from integer keys to clients, held in a function-local static map.
 * Keys come from a counter that starts at 1 and is never reset. A removed key is therefore not
 * handed out again while the process runs.
 */
#include "corvex/network/PoolClientRegistry.h"

namespace corvex {

namespace {

std::map<int64_t, IPoolClient *> &clients()
{
    static std::map<int64_t, IPoolClient *> map;
    return map;
}

int64_t nextKey = 0;

} // namespace


int64_t PoolClientRegistry::add(IPoolClient *client)
{
    const int64_t key = ++nextKey;
    clients()[key] = client;

    return key;
}


IPoolClient *PoolClientRegistry::find(int64_t key)
{
    const auto it = clients().find(key);

    return it == clients().end() ? nullptr : it->second;
}


IPoolClient *PoolClientRegistry::remove(int64_t key)
{
    const auto it = clients().find(key);
    // A key that maps to null stays in the table.
    if (it == clients().end() || !it->second) {
        return nullptr;
    }

    IPoolClient *client = it->second;
    clients().erase(it);

    return client;
}


size_t PoolClientRegistry::size()
{
    return clients().size();
}

} // namespace corvex
