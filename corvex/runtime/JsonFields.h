#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// Typed getters for members of a JSON object, each falling back to the
// caller's default. Lookup takes the first member whose name equals the key
// exactly (case included); a value that is not an object, or has no members,
// finds nothing. Integer getters accept integer literals only (5.0 and 1e1 are
// doubles) within the target type's range.
class JsonFields
{
public:
    // Shared immutable JSON null returned by failed value lookups.
    static const rapidjson::Value kNull;

    static bool getBool(const rapidjson::Value &obj, const char *key, bool defaultValue = false);
    static bool isEmpty(const rapidjson::Value &obj);
    static const char *getString(const rapidjson::Value &obj, const char *key, const char *defaultValue = nullptr);
    // Copy of the member's text, cut to maxSize bytes when maxSize > 0;
    // null String when the member is missing or not a string.
    static String getString(const rapidjson::Value &obj, const char *key, size_t maxSize);
    static const rapidjson::Value &getArray(const rapidjson::Value &obj, const char *key);
    static const rapidjson::Value &getObject(const rapidjson::Value &obj, const char *key);
    static const rapidjson::Value &getValue(const rapidjson::Value &obj, const char *key);
    // The member as a double when a double holds its value exactly.
    static double getDouble(const rapidjson::Value &obj, const char *key, double defaultValue = 0);
    static int32_t getInt(const rapidjson::Value &obj, const char *key, int32_t defaultValue = 0);
    static uint32_t getUint(const rapidjson::Value &obj, const char *key, uint32_t defaultValue = 0);
    static int64_t getInt64(const rapidjson::Value &obj, const char *key, int64_t defaultValue = 0);
    static uint64_t getUint64(const rapidjson::Value &obj, const char *key, uint64_t defaultValue = 0);

    // floor(value * 100) * 0.01 for a normal double; otherwise 0.0 when
    // zeroIfInvalid, else JSON null (so a rate of exactly 0 becomes null).
    static rapidjson::Value twoDecimals(double value, bool zeroIfInvalid = false);

    // Finds the line holding byte offset of the text read from in. line and
    // position count from 1; lines receives the previous line (when not empty)
    // and the line itself. False when the text ends before the offset.
    static bool offsetToLine(std::istream &in, uint64_t offset, uint64_t &line, uint64_t &position,
                             std::vector<std::string> &lines);

    // The member named key, or null when there is none.
    static const rapidjson::Value *find(const rapidjson::Value &obj, const char *key);
};

} // namespace corvex
