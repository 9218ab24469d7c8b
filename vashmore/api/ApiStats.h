#pragma once
// What the monitoring interface reports: the farm's and pool manager's state
// as the getstat1 array, the getstatdetail object and the HTML status page.
// Reads Farm::m_this and PoolManager::m_this; either may be null, which
// reports no devices and no connection. Errors: thrown only by the JSON
// library and the farm (std::exception).

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "vashmore/libdevcore/CommonData.h"

namespace dev
{
std::string toString(int64_t value);

namespace eth
{
// The project name with its version, as the build records it.
const char* apiNameWithVersion();

Json::Value getMinerStat1();
Json::Value getMinerStatDetail();
// The status page: getMinerStatDetail as an HTML table, every text escaped.
std::string getHttpMinerStatDetail();
}  // namespace eth
}  // namespace dev
