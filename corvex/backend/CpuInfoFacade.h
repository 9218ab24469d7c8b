#pragma once

#include <rapidjson/document.h>

namespace corvex {

class ICpuInfo;

// The process-wide CPU information. The first info() call makes a
// TopologyCpuInfo of the machine, once even when several threads ask at the
// same moment; it lives until release(). info() is safe from any thread;
// release() and replace() delete the instance and so REQUIRE that no other
// thread still uses a pointer info() returned.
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
