#pragma once

#include "corvex/runtime/String.h"

#include <vector>

namespace corvex {

// The process's arguments. Entry 0 is the program path; "--name=value"
// (longer than 4 characters) is split into "--name" and "value".
class ProcessArguments
{
public:
    ProcessArguments(int argc, char **argv);

    int argc() const { return m_argc; }
    char **argv() const { return m_argv; }
    const std::vector<String> &data() const { return m_data; }

    // An entry after entry 0 equals the name exactly.
    bool has(const char *name) const;
    // The entry following the first entry (after entry 0) equal to either
    // name; null when none matches or the match is the last entry.
    const char *value(const char *name, const char *alternative = nullptr) const;

private:
    int m_argc;
    char **m_argv;
    std::vector<String> m_data;
};

} // namespace corvex
