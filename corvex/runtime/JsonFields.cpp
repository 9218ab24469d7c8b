/*
 * Reads typed members from rapidjson objects; each getter is built on find and falls back to the
 * caller's default or to the shared kNull. Also rounds rates to two decimals for JSON output.
 * offsetToLine maps a byte offset in a text stream to a line, a position and the surrounding lines
 * for error reports.
 */
#include "corvex/runtime/JsonFields.h"

#include <cmath>
#include <cstring>

namespace corvex {

// A default-constructed rapidjson value is JSON null; the getters hand back a reference to it, so
// a reference they return is never null.
const rapidjson::Value JsonFields::kNull;

const rapidjson::Value *JsonFields::find(const rapidjson::Value &obj, const char *key)
{
    if (!key || !obj.IsObject() || obj.MemberCount() == 0) {
        return nullptr;
    }
    // The length check rejects most names cheaply; memcmp then compares the whole name, including
    // any NUL inside it.
    const size_t len = strlen(key);
    for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == len && memcmp(it->name.GetString(), key, len) == 0) {
            return &it->value;
        }
    }
    return nullptr;
}

bool JsonFields::getBool(const rapidjson::Value &obj, const char *key, bool defaultValue)
{
    const auto *v = find(obj, key);
    return v && v->IsBool() ? v->GetBool() : defaultValue;
}

bool JsonFields::isEmpty(const rapidjson::Value &obj)
{
    return !obj.IsObject() || obj.ObjectEmpty();
}

const char *JsonFields::getString(const rapidjson::Value &obj, const char *key, const char *defaultValue)
{
    const auto *v = find(obj, key);
    return v && v->IsString() ? v->GetString() : defaultValue;
}

String JsonFields::getString(const rapidjson::Value &obj, const char *key, size_t maxSize)
{
    const auto *v = find(obj, key);
    if (!v || !v->IsString()) {
        return String();
    }
    size_t size = v->GetStringLength();
    // maxSize 0 means no limit. Example: "abcdef" with maxSize 4 gives "abcd".
    if (maxSize > 0 && size > maxSize) {
        size = maxSize;
    }
    return String(v->GetString(), size);
}

const rapidjson::Value &JsonFields::getArray(const rapidjson::Value &obj, const char *key)
{
    const auto *v = find(obj, key);
    return v && v->IsArray() ? *v : kNull;
}

const rapidjson::Value &JsonFields::getObject(const rapidjson::Value &obj, const char *key)
{
    const auto *v = find(obj, key);
    return v && v->IsObject() ? *v : kNull;
}

const rapidjson::Value &JsonFields::getValue(const rapidjson::Value &obj, const char *key)
{
    const auto *v = find(obj, key);
    return v ? *v : kNull;
}

double JsonFields::getDouble(const rapidjson::Value &obj, const char *key, double defaultValue)
{
    const auto *v = find(obj, key);
    if (!v || !v->IsNumber()) {
        return defaultValue;
    }
    if (v->IsDouble()) {
        return v->GetDouble();
    }
    // Powers of two as doubles: 2^63 bounds int64 and 2^64 bounds uint64.
    constexpr double two63 = 9223372036854775808.0;
    constexpr double two64 = 18446744073709551616.0;
    if (v->IsUint64()) {
        const uint64_t u = v->GetUint64();
        const double d   = static_cast<double>(u);
        // Example: u = 2^64 - 1 rounds to 2^64 and is caught by d >= two64 before the cast back. u
        // = 2^53 + 1 rounds to 2^53 and is caught because the round trip does not match.
        if (d < 0 || d >= two64 || static_cast<uint64_t>(d) != u) {
            return defaultValue;
        }
        return d;
    }
    // Non-negative integers were taken by the uint64 branch, so negative values arrive here; the
    // bounds test guards the cast back to int64.
    if (v->IsInt64()) {
        const int64_t i = v->GetInt64();
        const double d  = static_cast<double>(i);
        if (d < -two63 || d >= two63 || static_cast<int64_t>(d) != i) {
            return defaultValue;
        }
        return d;
    }
    return v->IsInt() ? static_cast<double>(v->GetInt()) : static_cast<double>(v->GetUint());
}

int32_t JsonFields::getInt(const rapidjson::Value &obj, const char *key, int32_t defaultValue)
{
    const auto *v = find(obj, key);
    return v && v->IsInt() ? v->GetInt() : defaultValue;
}

uint32_t JsonFields::getUint(const rapidjson::Value &obj, const char *key, uint32_t defaultValue)
{
    const auto *v = find(obj, key);
    return v && v->IsUint() ? v->GetUint() : defaultValue;
}

int64_t JsonFields::getInt64(const rapidjson::Value &obj, const char *key, int64_t defaultValue)
{
    const auto *v = find(obj, key);
    return v && v->IsInt64() ? v->GetInt64() : defaultValue;
}

uint64_t JsonFields::getUint64(const rapidjson::Value &obj, const char *key, uint64_t defaultValue)
{
    const auto *v = find(obj, key);
    return v && v->IsUint64() ? v->GetUint64() : defaultValue;
}

rapidjson::Value JsonFields::twoDecimals(double value, bool zeroIfInvalid)
{
    // isnormal rejects 0, subnormals, infinity and NaN. floor rounds down, so 12.349 becomes 12.34
    // and -1.005 becomes -1.01.
    if (std::isnormal(value)) {
        return rapidjson::Value(std::floor(value * 100.0) * 0.01);
    }
    return zeroIfInvalid ? rapidjson::Value(0.0) : rapidjson::Value(rapidjson::kNullType);
}

bool JsonFields::offsetToLine(std::istream &in, uint64_t offset, uint64_t &line, uint64_t &position,
                              std::vector<std::string> &lines)
{
    line     = 0;
    position = 0;
    // line and position are cleared first, but lines is replaced only on success, so on false it
    // keeps its old content.
    if (!in.good() || in.peek() == std::char_traits<char>::eof()) {
        return false;
    }
    uint64_t start = 0;
    std::string previous;
    std::string current;
    while (true) {
        previous = std::move(current);
        std::getline(in, current);
        ++line;
        if (offset >= start && offset <= start + current.size()) {
            position = offset - start + 1;
            lines.clear();
            if (!previous.empty()) {
                lines.push_back(previous);
            }
            lines.push_back(current);
            return true;
        }
        // Stops when getline reached the end of the text without a newline or the next read would
        // reach it; line then holds the number of lines read.
        if (!in.good() || in.peek() == std::char_traits<char>::eof()) {
            return false;
        }
        // The extra one counts the newline that getline removed.
        start += current.size() + 1;
    }
}

} // namespace corvex
