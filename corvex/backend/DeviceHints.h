#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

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

} // namespace corvex
