#pragma once

// Program identity shared by the banner, the user agent and the placeholders.
// The version can be set at build time with -DCORVEX_APP_VERSION="x.y.z".
#define CORVEX_APP_NAME "Corvex"
#define CORVEX_APP_KIND "miner"
#ifndef CORVEX_APP_VERSION
#define CORVEX_APP_VERSION "1.0.0"
#endif

namespace corvex {

// What this build has, as the API's summary lists it and --version prints it.
constexpr const char *kBuildFeatures[] = { "api", "http", "hwloc", "tls", "opencl", "cuda" };

} // namespace corvex
