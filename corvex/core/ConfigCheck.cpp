#include "corvex/core/ConfigCheck.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "corvex/benchmark/BenchmarkOptions.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/PoolList.h"
#include "corvex/network/PoolUrl.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/PortText.h"

namespace corvex {

namespace {

using rapidjson::Value;

// The root keys, from the tables of the classes that read them.
const ConfigShape *const kRootShapes[] = { &RuntimeConfig::kShape, &PoolList::kShape, &AppConfig::kShape };

constexpr size_t kShownDigits = 20;
constexpr size_t kLongestSuggested = 64;   // longer unknown names get no suggestion

// The characters of a key name as a misspelling compares them: case and
// the choice of "-" or "_" do not count.
char folded(char c)
{
    if (c == '_') {
        return '-';
    }
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}


// Edits (insert, delete, replace, swap two neighbours) that turn a into b,
// or more than limit when that is all it tells.
size_t editDistance(const char *a, size_t aSize, const char *b, size_t limit)
{
    const size_t bSize = strlen(b);
    if ((aSize > bSize ? aSize - bSize : bSize - aSize) > limit) {
        return limit + 1;
    }

    std::vector<size_t> before(bSize + 1), last(bSize + 1), row(bSize + 1);
    for (size_t j = 0; j <= bSize; ++j) {
        last[j] = j;
    }
    for (size_t i = 1; i <= aSize; ++i) {
        row[0] = i;
        for (size_t j = 1; j <= bSize; ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            row[j]          = std::min({ last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1) });
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[bSize];
}


// The known key whose name is closest to an unknown one, when it is close:
// one edit away for names of up to four characters, two for longer ones.
// The first of equally close keys wins; null when none is close.
const char *nearestKey(const std::string &name, const std::vector<const ConfigShape *> &shapes)
{
    if (name.size() > kLongestSuggested) {
        return nullptr;
    }

    const size_t limit = name.size() <= 4 ? 1 : 2;
    const char *best   = nullptr;
    size_t distance    = limit + 1;
    for (const ConfigShape *shape : shapes) {
        for (const ConfigKey &key : *shape) {
            const size_t d = editDistance(name.data(), name.size(), key.name, limit);
            if (d < distance) {
                best     = key.name;
                distance = d;
            }
        }
    }
    return best;
}


// Whether any of the shapes reads a member of that name and value. An open
// shape (a backend section) also reads thread profiles (arrays, objects)
// and, by an algorithm's name, a switch or an alias.
bool isRead(const std::string &name, const Value &value, const std::vector<const ConfigShape *> &shapes)
{
    for (const ConfigShape *shape : shapes) {
        if (shape->key(name.c_str())) {
            return true;
        }
        if (shape->open && (value.IsArray() || value.IsObject() || Algorithm(name.c_str()).isValid())) {
            return true;
        }
    }
    return false;
}

const ConfigKey &rootKey(const char *name)
{
    for (const ConfigShape *shape : kRootShapes) {
        if (const ConfigKey *key = shape->key(name)) {
            return *key;
        }
    }
    static const ConfigKey none = ConfigKey::make(name, 0, "");
    return none;
}


class Lines
{
public:
    explicit Lines(const ConfigChain &chain) : m_chain(chain) {}

    size_t count() const { return m_count; }

    bool isCommandLine(size_t index) const { return m_chain.origin(index).isEmpty(); }

    // Where a document came from, as it reads after "in" or "on".
    std::string where(size_t index) const
    {
        return isCommandLine(index) ? std::string("on the command line")
                                    : "in " + ConfigKey::quote(m_chain.origin(index).data());
    }

    std::string describe(const Value &value, size_t index) const
    {
        return ConfigKey::describe(value, isCommandLine(index));
    }

    void warn(const std::string &text)
    {
        Logger::print(LogLevel::WARNING, "%s \x1b[0;33m%s\x1b[0m", LogTag::config(), text.c_str());
        ++m_count;
    }

    void error(const std::string &text)
    {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31m%s\x1b[0m", LogTag::config(), text.c_str());
        ++m_count;
    }

    // One line for each member of the object that none of the shapes reads
    // (a null one changes nothing and is passed over); owner names the
    // object. Unknown keys stay allowed: the line says they are not used.
    void unknownKeys(const Value &object, const std::vector<const ConfigShape *> &shapes, const std::string &owner)
    {
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
            const std::string name(it->name.GetString(), it->name.GetStringLength());
            if (it->value.IsNull() || isRead(name, it->value, shapes)) {
                continue;
            }
            const std::string quoted = ConfigKey::quote(name.data(), name.size());
            const char *nearest      = nearestKey(name, shapes);
            warn(owner + ": unknown key " + quoted +
                 (nearest ? ", did you mean \"" + std::string(nearest) + "\"? it is not used" : "; it is not used"));
        }
    }

    // The document as the owner of its root keys.
    std::string origin(size_t index) const
    {
        return isCommandLine(index) ? std::string("the command line") : ConfigKey::quote(m_chain.origin(index).data());
    }

    void notice(const std::string &text)
    {
        Logger::print(LogLevel::NOTICE, "%s %s", LogTag::config(), text.c_str());
    }

    // "<subject> is <value>, expected <what>; <what is used>", as a warning,
    // or an error when the value leaves something out.
    void value(const std::string &subject, const Value &value, size_t index, const ConfigKey &key, const std::string &used)
    {
        const std::string text = subject + " is " + describe(value, index) + ", expected " + key.expectation() + "; " + used;
        if (key.vital) {
            error(text);
        }
        else {
            warn(text);
        }
    }

    // Every key of the shape in the object that its reader does not take as
    // written; the vital keys first, and when one of them fails only those.
    // subject names a key. False when a vital key fails.
    bool members(const Value &object, const ConfigShape &shape, size_t index,
                 const std::function<std::string(const ConfigKey &key)> &subject)
    {
        bool usable = true;
        for (int pass = 0; pass < 2; ++pass) {
            for (const ConfigKey &key : shape) {
                if (key.vital != (pass == 0)) {
                    continue;
                }
                const Value *member = JsonFields::find(object, key.name);
                if (!member || member->IsNull()) {
                    continue;
                }
                if (!key.takes(*member)) {
                    value(subject(key), *member, index, key, key.fallback);
                    usable = usable && !key.vital;
                }
                else if (key.isClamped(*member)) {
                    value(subject(key), *member, index, key, key.above);
                }
            }
            if (!usable) {
                return false;
            }
        }
        return true;
    }

    // How a key of an object is named: its option on the command line, else
    // its path and where it came from.
    std::string subject(const std::string &path, const ConfigKey &key, size_t index) const
    {
        if (isCommandLine(index) && key.option) {
            return key.option;
        }
        return path + "\"" + key.name + "\" " + where(index);
    }

    // The document whose member of the key the chain reads.
    bool resolve(const ConfigKey &key, size_t &index) const
    {
        for (size_t i = m_chain.size(); i-- > 0;) {
            const Value *value = JsonFields::find(m_chain.document(i), key.name);
            if (value && key.takes(*value)) {
                index = i;
                return true;
            }
        }
        return false;
    }

    const ConfigChain &chain() const { return m_chain; }

private:
    const ConfigChain &m_chain;
    size_t m_count = 0;
};


// Root keys of every document, and the members of each section in use.
void checkRoot(Lines &lines)
{
    const ConfigChain &chain = lines.chain();
    for (size_t i = 0; i < chain.size(); ++i) {
        const Value &doc = chain.document(i);
        for (const ConfigShape *shape : kRootShapes) {
            for (const ConfigKey &key : *shape) {
                const Value *value = JsonFields::find(doc, key.name);
                if (!value || value->IsNull()) {
                    continue;
                }
                if (key.isClamped(*value)) {
                    lines.value(lines.subject("", key, i), *value, i, key, key.above);
                    continue;
                }
                if (key.takes(*value)) {
                    continue;
                }
                size_t used = 0;
                const std::string instead = lines.resolve(key, used)
                                                ? lines.describe(*JsonFields::find(chain.document(used), key.name), used) +
                                                      " " + lines.where(used) + " is used"
                                                : std::string(key.fallback);
                lines.value(lines.subject("", key, i), *value, i, key, instead);
            }
        }
        lines.unknownKeys(doc, { std::begin(kRootShapes), std::end(kRootShapes) }, lines.origin(i));
    }

    for (const ConfigShape *shape : kRootShapes) {
        for (const ConfigKey &key : *shape) {
            size_t index = 0;
            if (!key.members || (key.kinds & ConfigKey::Array) || !lines.resolve(key, index)) {
                continue;
            }
            const Value &section = *JsonFields::find(chain.document(index), key.name);
            if (!section.IsObject()) {
                continue;
            }
            const std::string path = "\"" + std::string(key.name) + "\" ";
            lines.members(section, *key.members, index,
                          [&](const ConfigKey &member) { return lines.subject(path, member, index); });
            lines.unknownKeys(section, { key.members }, path + lines.where(index));
        }
    }
}


// The port text of an address after its scheme and host, or null when the
// address gives none; false when the address has no host at all.
bool splitPort(const char *url, const char *&port)
{
    const char *rest   = url;
    const char *scheme = strstr(url, "://");
    if (scheme) {
        rest = scheme + 3;
    }
    port = nullptr;
    if (*rest == '[') {
        const char *close = strchr(rest, ']');
        const char *colon = close ? strchr(close, ':') : nullptr;
        if (!close || close == rest + 1) {
            return false;
        }
        port = colon ? colon + 1 : nullptr;
        return true;
    }
    const char *colon = strchr(rest, ':');
    if (colon == rest || *rest == '\0' || *rest == '/') {
        return false;
    }
    port = colon ? colon + 1 : nullptr;
    return true;
}


std::string shownDigits(const char *port)
{
    const size_t digits = static_cast<size_t>(PortText::digitsEnd(port) - port);
    return digits > kShownDigits ? std::string(port, kShownDigits) + "..." : std::string(port, digits);
}


// The "url" of a pool object; false when the pool is left out for it.
bool checkUrl(Lines &lines, const Value &pool, const std::string &name)
{
    const Value *urlValue = JsonFields::find(pool, "url");
    if (!urlValue || !urlValue->IsString()) {
        lines.error(name + " has no \"url\" (give one with -o/--url); it is left out");
        return false;
    }

    const char *url          = urlValue->GetString();
    const std::string quoted = ConfigKey::quote(url, urlValue->GetStringLength());
    const char *port         = nullptr;
    PoolUrl parsed;
    if (!parsed.parse(url) || !splitPort(url, port)) {
        lines.error(name + ": \"url\" " + quoted +
                    " is not a pool address, expected [stratum+tcp:// or stratum+ssl:// or daemon+http(s)://]host:port; "
                    "it is left out");
        return false;
    }

    if (!port) {
        lines.notice(name + ": \"url\" " + quoted + " gives no port; port 3333 is used");
        return true;
    }

    switch (PortText::read(port)) {
    case PortText::kValid:
        return true;
    case PortText::kNoDigits:
        lines.error(name + ": \"url\" " + quoted + ": the port is not a number, expected 1 to 65535; it is left out");
        return false;
    case PortText::kOutOfRange:
        lines.error(name + ": \"url\" " + quoted + ": port " + shownDigits(port) +
                    " is out of range, expected 1 to 65535; it is left out");
        return false;
    case PortText::kTrailing:
        lines.error(name + ": \"url\" " + quoted + ": the port is " + ConfigKey::quote(port) +
                    ", expected digits alone from 1 to 65535; it is left out");
        return false;
    }
    return false;
}


// The "benchmark" object in use; true when it makes a benchmark run. asked
// tells whether it asks for one (a size or a verify id), usable or not.
bool checkBenchmark(Lines &lines, bool &asked)
{
    size_t index = 0;
    if (!lines.resolve(rootKey("benchmark"), index)) {
        return false;
    }
    const Value &object = *JsonFields::find(lines.chain().document(index), "benchmark");
    const Value *size   = JsonFields::find(object, "size");
    const Value *verify = JsonFields::find(object, "verify");
    asked               = (size && !size->IsNull()) || (verify && !verify->IsNull());
    if (!asked) {
        return false;
    }

    lines.members(object, BenchmarkOptions::kShape, index,
                  [&](const ConfigKey &key) { return lines.subject("\"benchmark\" ", key, index); });
    lines.unknownKeys(object, { &BenchmarkOptions::kShape }, "\"benchmark\" " + lines.where(index));
    return BenchmarkOptions::create(object, true) != nullptr;
}


void checkPools(Lines &lines, bool usable, bool asked)
{
    size_t index = 0;
    if (!lines.resolve(rootKey("pools"), index)) {
        if (!usable && !asked) {
            lines.error("no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array");
        }
        return;
    }

    const Value &pools   = *JsonFields::find(lines.chain().document(index), "pools");
    const std::string in = lines.where(index);
    size_t left          = 0;
    size_t disabled      = 0;
    for (size_t i = 0; i < pools.Size(); ++i) {
        const Value &pool      = pools[i];
        const std::string name = "pool " + std::to_string(i + 1) + " " + in;
        if (!pool.IsObject()) {
            lines.error(name + " is " + lines.describe(pool, index) + ", expected an object with a \"url\"; it is left out");
            continue;
        }
        const bool kept = checkUrl(lines, pool, name);
        if (kept) {
            lines.members(pool, PoolEntry::kShape, index, [&](const ConfigKey &key) {
                return name + ": " + (lines.isCommandLine(index) && key.option ? key.option : "\"" + std::string(key.name) + "\"");
            });
        }
        lines.unknownKeys(pool, { &PoolEntry::kShape }, name);
        if (!kept) {
            continue;
        }

        const PoolEntry entry(pool);
        if (entry.isValid()) {
            ++left;
            disabled += entry.isEnabled() ? 0 : 1;
        }
    }

    if (!usable && pools.Size() == 0) {
        lines.error("\"pools\" " + in + " is empty: no pool is given");
    }
    else if (!usable && left > 0 && left == disabled) {
        lines.error("every pool " + in + " is disabled (\"enabled\": false)");
    }
}

} // namespace


size_t ConfigCheck::report(const ConfigChain &chain, bool usable)
{
    Lines lines(chain);
    checkRoot(lines);

    bool asked = false;
    if (!checkBenchmark(lines, asked)) {
        checkPools(lines, usable, asked);   // a benchmark run reads no pools
    }
    return lines.count();
}


void ConfigCheck::printNoConfig(const char *wizardUrl)
{
    if (wizardUrl && *wizardUrl) {
        Logger::print(LogLevel::EMERG, "no valid configuration found, try %s", wizardUrl);
        return;
    }
    Logger::print(LogLevel::EMERG, "no valid configuration found, see corvex --help for the options");
}

} // namespace corvex
