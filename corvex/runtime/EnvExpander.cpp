/*
 * Expands ${NAME} placeholders from a built-in table of process facts, and otherwise from the
 * environment. expand() finds every placeholder, looks each distinct one up once, then replaces
 * every occurrence of each that has a non-empty value. Placeholders with no value, or an empty
 * one, are left as written.
 */
#include "corvex/runtime/EnvExpander.h"

#include "corvex/runtime/ProcessInfo.h"
#include "corvex/runtime/Version.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <uv.h>
#include <vector>

namespace corvex {

namespace {

using Table = std::vector<std::pair<std::string, String>>;

const Table &builtins()
{
    // The function-local static is built once, on first use, so later changes to the working
    // directory or the environment do not show in these entries.
    static const Table table = [] {
        Table t;
        t.emplace_back("CORVEX_VERSION", CORVEX_APP_VERSION);
        t.emplace_back("CORVEX_KIND", CORVEX_APP_KIND);
        t.emplace_back("CORVEX_HOSTNAME", EnvExpander::hostName());
        t.emplace_back("CORVEX_EXE", ProcessInfo::exePath());
        t.emplace_back("CORVEX_EXE_DIR", ProcessInfo::location(ProcessInfo::ExeDir));
        t.emplace_back("CORVEX_CWD", ProcessInfo::location(ProcessInfo::WorkDir));
        t.emplace_back("CORVEX_HOME_DIR", ProcessInfo::location(ProcessInfo::HomeDir));
        t.emplace_back("CORVEX_TEMP_DIR", ProcessInfo::location(ProcessInfo::TempDir));
        t.emplace_back("CORVEX_DATA_DIR", ProcessInfo::location(ProcessInfo::DataDir));
        // HOSTNAME is added only when the environment lacks it; otherwise lookup() skips the table
        // and returns the environment's value.
        if (!getenv("HOSTNAME")) {
            t.emplace_back("HOSTNAME", EnvExpander::hostName());
        }
        return t;
    }();
    return table;
}

// Every match of \$\{([^}]+)\}, left to right, without overlap: (start, length).
std::vector<std::pair<size_t, size_t>> placeholders(const std::string &text)
{
    std::vector<std::pair<size_t, size_t>> found;
    // An empty name like "${}" is no match, and an opening with no closing brace is passed over
    // byte by byte. Example: "x${A}y${B}" gives (1,4) and (6,4).
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            const size_t close = text.find('}', i + 2);
            if (close != std::string::npos && close > i + 2) {
                found.emplace_back(i, close - i + 1);
                i = close + 1;
                continue;
            }
        }
        ++i;
    }
    return found;
}

} // namespace

String EnvExpander::hostName()
{
    // There is room for a 256-byte name plus the terminator. On success size holds the length
    // without the terminator; on any error, including a longer name, the result is empty.
    char buf[257];
    size_t size = sizeof(buf);
    if (uv_os_gethostname(buf, &size) < 0) {
        return {};
    }
    return String(buf, size);
}

String EnvExpander::lookup(const char *name)
{
    if (!name) {
        return {};
    }
    for (const auto &entry : builtins()) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    const char *value = getenv(name);
    return value ? String(value) : String();
}

String EnvExpander::expand(const char *text)
{
    if (!text) {
        return {};
    }
    std::string out(text);
    // A placeholder needs at least four bytes ("${X}"), so anything shorter is returned as it is.
    if (out.size() <= 3) {
        return String(out.data(), out.size());
    }

    // Distinct placeholders, ordered by their bytes; each looked up once.
    std::map<std::string, String> values;
    for (const auto &match : placeholders(out)) {
        std::string whole = out.substr(match.first, match.second);
        if (values.count(whole)) {
            continue;
        }
        const std::string name = whole.substr(2, whole.size() - 3);
        values.emplace(std::move(whole), lookup(name.c_str()));
    }

    // Entries are applied in map order. The search resumes past each inserted value, so a value is
    // not rescanned for its own placeholder, but a later entry can still replace a placeholder
    // that an earlier value brought in.
    for (const auto &entry : values) {
        if (entry.second.isEmpty()) {
            continue;
        }
        const std::string value(entry.second.data(), entry.second.size());
        size_t pos = 0;
        while ((pos = out.find(entry.first, pos)) != std::string::npos) {
            out.replace(pos, entry.first.size(), value);
            pos += value.size();
        }
    }

    return String(out.data(), out.size());
}

} // namespace corvex
