/*
 * Copies the command line into Strings, splitting "--name=value" entries, and looks options up by
 * exact name. The first object hands argv to the event library and keeps the pointer it returns.
 */
#include "corvex/runtime/ProcessArguments.h"

#include <cstring>
#include <uv.h>

namespace corvex {

ProcessArguments::ProcessArguments(int argc, char **argv) :
    m_argc(argc),
    m_argv(argv)
{
    // The event library takes the process's arguments once (it copies them
    // and keeps the copy); later objects, such as in tests, keep their own.
    static bool registered = false;
    // Only the first object with a real argv registers, so argv() of every later object is the
    // pointer it was given.
    if (!registered && argc > 0 && argv) {
        registered = true;
        m_argv     = uv_setup_args(argc, argv);
    }

    for (int i = 0; i < m_argc; ++i) {
        const char *arg = m_argv[i];
        // Null entries are skipped, so data() indices can differ from argv indices.
        if (!arg) {
            continue;
        }
        const size_t size = strlen(arg);
        // Splits at the first '=': "--pool=a=b" gives "--pool" and "a=b". "--=x" has only 4
        // characters and stays whole, and so does "-d=x".
        const char *eq    = size > 4 && arg[0] == '-' && arg[1] == '-' ? strchr(arg, '=') : nullptr;
        if (eq) {
            m_data.emplace_back(arg, static_cast<size_t>(eq - arg));
            m_data.emplace_back(eq + 1);
        }
        else {
            m_data.emplace_back(arg);
        }
    }
}

bool ProcessArguments::has(const char *name) const
{
    if (!name) {
        return false;
    }
    // Starts at 1 so that the program path never counts as an option.
    for (size_t i = 1; i < m_data.size(); ++i) {
        if (m_data[i] == name) {
            return true;
        }
    }
    return false;
}

const char *ProcessArguments::value(const char *name, const char *alternative) const
{
    // Fewer than three entries cannot hold the path, a name and its value.
    if (m_data.size() < 3 || !name) {
        return nullptr;
    }
    for (size_t i = 1; i + 1 < m_data.size(); ++i) {
        if (m_data[i] == name || (alternative && m_data[i] == alternative)) {
            // Points into m_data and stays valid while this object lives. Example: entries
            // "miner", "-d" and "/srv" with value("--data-dir", "-d") give "/srv".
            return m_data[i + 1].data();
        }
    }
    return nullptr;
}

} // namespace corvex
