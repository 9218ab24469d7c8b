#pragma once

#include <rapidjson/document.h>

namespace corvex {

// What the configuration routes of the API may show and change. Secrets
// (pool passwords, spend keys, the access token, the benchmark service's
// token) leave only as a fixed mask, and a mask sent back keeps the secret
// in force only while it would go where it went before. An update may not
// set the paths the program later loads or writes (the log file, the
// OpenCL and CUDA loaders, the TLS files) to anything but their current
// values. Pure functions over documents; any thread.
class ApiConfigGuard
{
public:
    static constexpr const char *kMask = "********";

    // Replaces every secret of a configuration document that is set.
    static void mask(rapidjson::Value &config);

    // The first path key (as "section/key") that the body would change
    // from the current configuration document, or null when none.
    static const char *changedPath(const rapidjson::Value &body, const rapidjson::Value &current);

    // Where the body carries the mask for a secret, the current value takes
    // its place: the access token; a pool's secrets from the pool at the same
    // position with the same "url", "socks5", "tls" and "daemon" (absent,
    // null, false and "" count as one); the benchmark token while "service"
    // stays. Any other mask becomes null, so no secret is sent elsewhere.
    static void unmask(rapidjson::Value &body, const rapidjson::Value &current, rapidjson::Document::AllocatorType &allocator);
};

} // namespace corvex
