#pragma once

#include <functional>

#include <rapidjson/document.h>

#include "corvex/core/RuntimeConfig.h"

namespace corvex {
namespace test {

// The configuration object of kernel tests: the runtime members only.
class TestConfig : public RuntimeConfig
{
public:
    void toJSON(rapidjson::Document &doc) const override { addRuntimeMembers(doc); }
};

// Runs the default loop until the condition holds or the time is up.
bool runUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace test
} // namespace corvex
