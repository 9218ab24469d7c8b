#pragma once

#include <rapidjson/document.h>

namespace corvex {

class ICpuInfo;

// The process-wide CPU information. The first info() call (at start-up,
// while the configuration is read, before any other thread exists) makes a
// TopologyCpuInfo of the machine; it lives until release().
class CpuInfoFacade
{
public:
    static ICpuInfo *info();
    static rapidjson::Value toJSON(rapidjson::Document &doc);
    static void release();
    // Puts info in place of the instance (deleting the previous one) and
    // takes ownership: how tests describe another machine. Null releases.
    static void replace(ICpuInfo *info);
};

} // namespace corvex
