#pragma once
// Errors: none; plain records.
//
// The pool side's settings, filled once from the command line and passed by value.

#include "vashmore/pool/URI.h"

#include <memory>
#include <string>
#include <vector>

namespace dev
{
namespace eth
{
struct PoolSettings
{
    std::vector<std::shared_ptr<URI>> pools;
    unsigned farmRecheck = 500;     // ms, getwork polling
    unsigned workTimeout = 180;     // s
    unsigned responseTimeout = 2;   // s
    unsigned failoverTimeout = 0;   // min, 0 = never go back
    bool reportHashrate = false;
    unsigned hashrateInterval = 60; // s
    std::string hashrateId;         // "0x" + 64 hex digits, made at start
    unsigned farmRetries = 3;
    unsigned retryDelay = 0;        // s
    unsigned benchmarkBlock = 0;
};
}  // namespace eth
}  // namespace dev
