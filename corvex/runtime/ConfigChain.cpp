/*
 * Resolves configuration keys over a stack of JSON documents and loads those documents from files.
 * Every typed getter passes a kind test to the private find(), which walks from the newest
 * document to the oldest and returns the first member that passes. A member of the wrong type
 * therefore falls through to older documents instead of hiding them. add() stores each document on
 * the heap with its origin at the same index. addFile() reads a file and reports why it failed,
 * and searchDefaults() alternates adding default files with reading the chain.
 */
#include "corvex/runtime/ConfigChain.h"

#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/JsonFile.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/ProcessInfo.h"

#include <cmath>
#include <cstring>
#include <string>


namespace corvex {

namespace {

// Accepts doubles, and integers only when converting to double and back gives the same value. 2^53
// + 1 = 9007199254740993 becomes 9007199254740992.0 and fails the round trip, so getDouble() moves
// on to an older document or the default.
bool isLosslessDouble(const rapidjson::Value &v)
{
    if (v.IsDouble()) {
        return true;
    }
    if (v.IsInt64()) {
        const int64_t i = v.GetInt64();
        const double d  = static_cast<double>(i);
        // The range test must come before the cast back. INT64_MAX rounds up to
        // 9223372036854775808.0, which is out of int64 range, and converting that back would be
        // undefined behaviour.
        return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == i;
    }
    if (v.IsUint64()) {
        const uint64_t u = v.GetUint64();
        const double d   = static_cast<double>(u);
        // In the same way, UINT64_MAX rounds to 2^64, which this bound rejects before the cast.
        return d < 18446744073709551616.0 && static_cast<uint64_t>(d) == u;
    }
    return false;
}

} // namespace

ConfigChain::~ConfigChain() = default;

template<typename Pred>
const rapidjson::Value *ConfigChain::find(const char *key, Pred pred) const
{
    // Newest first: a later document overrides an earlier one, but only with a member that passes
    // pred. If the newest holds "x": "4" and an older one holds "x": 4, getInt("x") returns 4.
    for (auto it = m_documents.rbegin(); it != m_documents.rend(); ++it) {
        const rapidjson::Value *v = JsonFields::find(**it, key);
        if (v && pred(*v)) {
            return v;
        }
    }
    return nullptr;
}

bool ConfigChain::getBool(const char *key, bool defaultValue) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsBool(); });
    return v ? v->GetBool() : defaultValue;
}

bool ConfigChain::isEmpty() const
{
    return m_documents.empty();
}

const char *ConfigChain::getString(const char *key, const char *defaultValue) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsString(); });
    return v ? v->GetString() : defaultValue;
}

const rapidjson::Value &ConfigChain::getArray(const char *key) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsArray(); });
    return v ? *v : JsonFields::kNull;
}

const rapidjson::Value &ConfigChain::getObject(const char *key) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsObject(); });
    return v ? *v : JsonFields::kNull;
}

const rapidjson::Value &ConfigChain::getValue(const char *key) const
{
    const auto *v = find(key, [](const rapidjson::Value &) { return true; });
    return v ? *v : JsonFields::kNull;
}

const rapidjson::Value &ConfigChain::object() const
{
    return m_documents.empty() ? JsonFields::kNull : *m_documents.back();
}

double ConfigChain::getDouble(const char *key, double defaultValue) const
{
    const auto *v = find(key, isLosslessDouble);
    return v ? v->GetDouble() : defaultValue;
}

int32_t ConfigChain::getInt(const char *key, int32_t defaultValue) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsInt(); });
    return v ? v->GetInt() : defaultValue;
}

int64_t ConfigChain::getInt64(const char *key, int64_t defaultValue) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsInt64(); });
    return v ? v->GetInt64() : defaultValue;
}

String ConfigChain::getString(const char *key, size_t maxSize) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsString(); });
    if (!v) {
        return {};
    }
    const size_t size = v->GetStringLength();
    // maxSize 0 means no limit; otherwise the text is cut to maxSize bytes, so "abcdef" with
    // maxSize 4 gives "abcd".
    return String(v->GetString(), maxSize == 0 || maxSize >= size ? size : maxSize);
}

uint64_t ConfigChain::getUint64(const char *key, uint64_t defaultValue) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsUint64(); });
    return v ? v->GetUint64() : defaultValue;
}

uint32_t ConfigChain::getUint(const char *key, uint32_t defaultValue) const
{
    const auto *v = find(key, [](const rapidjson::Value &x) { return x.IsUint(); });
    return v ? v->GetUint() : defaultValue;
}

const rapidjson::Value *ConfigChain::find(const ConfigKey &key) const
{
    // ConfigKey decides which kinds it takes, so the same newest-first walk serves keys of any
    // kind.
    return find(key.name, [&key](const rapidjson::Value &x) { return key.takes(x); });
}

bool ConfigChain::add(rapidjson::Document &&doc, const char *origin)
{
    if (doc.HasParseError() || !doc.IsObject() || doc.ObjectEmpty()) {
        return false;
    }
    // The document moves to the heap by swapping, which leaves doc with the empty contents.
    // Pointers handed out by find() point into these heap documents and stay valid when
    // m_documents reallocates.
    auto kept = std::make_unique<rapidjson::Document>();
    kept->Swap(doc);
    m_documents.push_back(std::move(kept));
    // m_origins grows in step with m_documents, so origin(i) describes document(i). A rejected
    // document adds to neither.
    m_origins.emplace_back(origin);
    return true;
}

bool ConfigChain::addFile(const char *path)
{
    rapidjson::Document doc;
    JsonFile::Failure failure;
    if (JsonFile::read(path, doc, &failure)) {
        m_fileName = path;
        return add(std::move(doc), path);
    }

    // Failures are checked from the coarsest: a folder, then a file that could not be opened, then
    // a parse with no message, and only then a parse error with an offset.
    if (failure.folder) {
        Logger::print(LogLevel::ERR, "unable to open \"%s\": it is a folder, not a file.", path);
        return false;
    }
    if (!failure.opened) {
        Logger::print(LogLevel::ERR, "unable to open \"%s\".", path ? path : "");
        return false;
    }
    if (!failure.message) {
        // Parsed, but a bare number, string or literal.
        Logger::print(LogLevel::ERR, "%s: \"The root of the document must be an object.\"", path);
        return false;
    }

    const char *message = failure.message;
    const size_t offset = static_cast<size_t>(failure.offset);

    uint64_t line     = 0;
    uint64_t position = 0;
    std::vector<std::string> lines;
    if (JsonFile::errorPosition(path, offset, line, position, lines)) {
        for (const auto &text : lines) {
            Logger::print(LogLevel::ERR, "%s", text.c_str());
        }
        // position is treated as 1-based, so position 1 puts the caret under the first column;
        // position 0 gives the same result.
        const std::string caret = std::string(position > 0 ? position - 1 : 0, ' ') + "^";
        Logger::print(LogLevel::ERR, "%s", caret.c_str());
        Logger::print(LogLevel::ERR, "%s<line:%zu, position:%zu>: \"%s\"", path, static_cast<size_t>(line),
                      static_cast<size_t>(position), message);
    }
    else {
        // When the offset cannot be mapped to a line, only the raw byte offset is reported.
        Logger::print(LogLevel::ERR, "%s<offset:%zu>: \"%s\"", path, offset, message);
    }
    return false;
}

bool ConfigChain::searchDefaults(ConfigChain &chain, const std::function<bool(const ConfigChain &)> &read)
{
    // The chain as given is tried first, so no default file is read when it already suffices.
    if (read(chain)) {
        return true;
    }

    const String candidates[] = {
        ProcessInfo::location(ProcessInfo::DataDir, "config.json"),
        ProcessInfo::location(ProcessInfo::HomeDir, ".corvex.json"),
        ProcessInfo::location(ProcessInfo::HomeDir, ".config/corvex.json"),
    };
    for (const String &path : candidates) {
        if (path.isEmpty()) {
            continue;   // the directory is unknown: there is no file to try
        }
        // The result of addFile() is ignored, so read() runs again even when the file was missing
        // or rejected. Each kept file sits above the earlier documents and wins for any key they
        // share.
        chain.addFile(path.data());
        if (read(chain)) {
            return true;
        }
    }
    return false;
}

} // namespace corvex
