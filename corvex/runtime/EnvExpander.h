#pragma once

#include "corvex/runtime/String.h"

namespace corvex {

// Replaces ${NAME} placeholders with the built-in CORVEX_* variables (taken
// once, at the first lookup) or else the environment. Placeholders whose
// value is missing or empty stay as written.
class EnvExpander
{
public:
    static String expand(const char *text);
    static String lookup(const char *name);   // empty when neither has it
    static String hostName();                 // empty when it cannot be read
};

} // namespace corvex
