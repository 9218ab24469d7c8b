#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// A GPU section's "devices-hint": device indexes as decimal numbers
// separated by commas, in order; empty pieces are dropped. Null gives none.
inline std::vector<uint32_t> parseDeviceHints(const char *text)
{
    std::vector<uint32_t> hints;
    if (!text) {
        return hints;
    }
    for (const String &piece : String(text).split(',')) {
        if (!piece.isEmpty()) {
            hints.push_back(static_cast<uint32_t>(strtoul(piece.data(), nullptr, 10)));
        }
    }
    return hints;
}

// A "devices-hint" text whose pieces are all decimal numbers.
inline bool isDeviceHintList(const rapidjson::Value &value)
{
    for (const char *p = value.GetString(); *p; ++p) {
        if (*p != ',' && (*p < '0' || *p > '9')) {
            return false;
        }
    }
    return true;
}

} // namespace corvex
