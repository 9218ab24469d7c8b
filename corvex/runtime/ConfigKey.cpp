/*
 * Checks JSON configuration values against a ConfigKey's accepted kinds, number range, word list
 * and extra test, and turns keys and values into words for messages. takes() is the core check.
 * find() passes a member through it, so the get helpers only ever see accepted values, and
 * number() then clamps an accepted integer to max. expectation() builds the phrase for what a key
 * wants, while describe() and quote() render the value actually given, escaped and cut to 64
 * bytes. ConfigShape::isUsable applies takes() to vital keys only.
 */
#include "corvex/runtime/ConfigKey.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/runtime/IConfigReader.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/Utf8.h"

namespace corvex {

namespace {

constexpr size_t kShownBytes = 64;
// 61 bytes plus the three dots keeps every cut result at exactly kShownBytes or less.
constexpr size_t kCutBytes   = 61;   // before the "..." of a cut value

// The text split into shown pieces, each one character or one escape.
std::vector<std::string> pieces(const char *text, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::vector<std::string> out;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out.push_back(std::string("\\") + static_cast<char>(c));
        }
        else if (c == '\n') {
            out.emplace_back("\\n");
        }
        else if (c == '\t') {
            out.emplace_back("\\t");
        }
        else if (c == '\r') {
            out.emplace_back("\\r");
        }
        else if (c < 0x20 || c == 0x7f) {
            out.push_back(std::string("\\u00") + hex[c >> 4] + hex[c & 15]);
        }
        else if (c < 0x80) {
            out.emplace_back(1, static_cast<char>(c));
        }
        else if (const size_t length = utf8SequenceLength(bytes + i, size - i)) {
            out.emplace_back(text + i, length);
            i += length;
            continue;
        }
        else {
            out.push_back(std::string("\\x") + hex[c >> 4] + hex[c & 15]);
        }
        ++i;
    }
    return out;
}

void addItem(std::vector<std::string> &items, std::string item)
{
    items.push_back(std::move(item));
}

// Commas join all items but the last, which follows " or "; ["true", "false", "an object"] gives
// "true, false or an object", and two items give "a or b".
std::string joinItems(const std::vector<std::string> &items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += i + 1 == items.size() ? " or " : ", ";
        }
        out += items[i];
    }
    return out;
}

} // namespace


bool ConfigKey::takes(const rapidjson::Value &value) const
{
    bool kind = false;
    if (value.IsBool()) {
        kind = (kinds & Bool) != 0;
    }
    else if (value.IsNumber()) {
        // With a ceiling set, numbers above max up to the ceiling are still taken; number() later
        // reads them as max. Example: min 1, max 60, ceiling 3600 takes 100 but rejects 4000 and
        // -5.
        const uint64_t top = ceiling != 0 ? ceiling : max;
        if ((kinds & Int) == 0) {
            kind = false;
        }
        else if (value.IsInt64() && value.GetInt64() < 0) {
            kind = value.GetInt64() >= min;
        }
        else if (value.IsUint64()) {
            // The min <= 0 test comes first because casting a negative min to uint64_t would give
            // a huge lower bound.
            kind = (min <= 0 || value.GetUint64() >= static_cast<uint64_t>(min)) && value.GetUint64() <= top;
        }
    }
    else if (value.IsString()) {
        // When words are set, a text must be one of them; any other text is rejected.
        kind = (kinds & Text) != 0 && (!words || wordIndex(value) >= 0);
    }
    else if (value.IsObject()) {
        kind = (kinds & Object) != 0;
    }
    else if (value.IsArray()) {
        kind = (kinds & Array) != 0;
    }
    // The extra test runs only on a value whose kind already passed, so it never sees a value of
    // the wrong kind.
    return kind && (!test || test(value));
}


bool ConfigKey::isClamped(const rapidjson::Value &value) const
{
    // This is true only for a taken number strictly above max. With max 60 and ceiling 3600, the
    // value 100 gives true and the value 60 gives false.
    return ceiling != 0 && value.IsUint64() && value.GetUint64() > max && takes(value);
}


std::string ConfigKey::expectation() const
{
    // An explicit phrase set by says() or when() replaces the generated one entirely.
    if (expected) {
        return expected;
    }

    std::vector<std::string> items;
    if (kinds & Bool) {
        addItem(items, "true");
        addItem(items, "false");
    }
    if (kinds & Int) {
        // A max of 2^32-1 or more counts as unbounded, so only the lower bound is named. Min 1
        // with max 0xffffffff gives "a whole number from 1"; min 1 with max 60 gives "1 to 60".
        // The ceiling is not mentioned in either case.
        if (max >= 0xffffffffull) {
            addItem(items, min < 0 ? "a whole number" : "a whole number from " + std::to_string(min));
        }
        else {
            addItem(items, std::to_string(min) + " to " + std::to_string(max));
        }
    }
    if ((kinds & Text) && words) {
        const char *word = words;
        // Words are split at '|' and each is quoted, so "auto|fast" adds "\"auto\"" and
        // "\"fast\"". The last word ends at the terminator.
        while (*word) {
            const char *bar = strchr(word, '|');
            const size_t length = bar ? static_cast<size_t>(bar - word) : strlen(word);
            addItem(items, "\"" + std::string(word, length) + "\"");
            word += length + (bar ? 1 : 0);
        }
    }
    else if (kinds & Text) {
        addItem(items, "a text");
    }
    if (kinds & Object) {
        addItem(items, "an object");
    }
    if (kinds & Array) {
        addItem(items, "an array");
    }
    return joinItems(items);
}


const rapidjson::Value *ConfigKey::find(const rapidjson::Value &object) const
{
    const rapidjson::Value *value = JsonFields::find(object, name);
    // A member that is present but not taken counts as missing, so the get helpers return their
    // default for it.
    return value && takes(*value) ? value : nullptr;
}


const rapidjson::Value *ConfigKey::find(const IConfigReader &reader) const
{
    return reader.find(*this);
}


const rapidjson::Value &ConfigKey::getValue(const IConfigReader &reader) const
{
    const rapidjson::Value *value = find(reader);
    // When nothing is found, the result is a reference to the shared JsonFields::kNull, so callers
    // never get a null reference.
    return value ? *value : JsonFields::kNull;
}


int ConfigKey::wordIndex(const rapidjson::Value &value) const
{
    if (!words || !value.IsString()) {
        return -1;
    }
    const char *text = value.GetString();
    const size_t size = value.GetStringLength();
    int index = 0;
    // Indexes count words from 0. Lengths must be equal, so a prefix never matches, and the
    // comparison ignores case: with words "auto|fast|light", "FAST" gives 1 and "fas" gives -1.
    for (const char *word = words; *word; ++index) {
        const char *bar     = strchr(word, '|');
        const size_t length = bar ? static_cast<size_t>(bar - word) : strlen(word);
        if (length == size && strncasecmp(word, text, length) == 0) {
            return index;
        }
        word += length + (bar ? 1 : 0);
    }
    return -1;
}


uint64_t ConfigKey::number(const rapidjson::Value &value) const
{
    // A negative integer comes back as its two's-complement bits, so getInt's cast restores it: -5
    // becomes 2^64-5, which getInt reads as -5.
    if (value.IsInt64() && value.GetInt64() < 0) {
        return static_cast<uint64_t>(value.GetInt64());
    }
    const uint64_t n = value.IsUint64() ? value.GetUint64() : 0;
    // A non-integer gives 0 here, but find() has already rejected those. Larger values are capped,
    // so with max 60 the value 100 reads as 60.
    return n > max ? max : n;
}


const ConfigKey *ConfigShape::key(const char *name) const
{
    // The scan is linear with a case-sensitive exact match, and the first entry of a duplicated
    // name wins.
    for (const ConfigKey &entry : *this) {
        if (strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}


bool ConfigShape::isUsable(const rapidjson::Value &object) const
{
    for (const ConfigKey &key : *this) {
        // Only vital keys are checked. A missing or null member never makes the object unusable,
        // and neither does a bad value under a non-vital key.
        const rapidjson::Value *value = key.vital ? JsonFields::find(object, key.name) : nullptr;
        if (value && !value->IsNull() && !key.takes(*value)) {
            return false;
        }
    }
    return true;
}


std::string ConfigKey::describe(const rapidjson::Value &value, bool signedNumbers)
{
    if (value.IsObject()) {
        return "an object";
    }
    if (value.IsArray()) {
        return "an array";
    }
    if (value.IsString()) {
        return quote(value.GetString(), value.GetStringLength());
    }
    // Here a number above INT64_MAX is shown as the negative it wraps to, e.g. 2^64-1 becomes
    // "-1".
    if (signedNumbers && value.IsUint64() && !value.IsInt64()) {
        return std::to_string(static_cast<int64_t>(value.GetUint64()));
    }

    // Only booleans, null and numbers reach this writer; its output is ASCII, so cutting at a byte
    // cannot split a character.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    std::string text(buffer.GetString(), buffer.GetSize());
    return text.size() > kShownBytes ? text.substr(0, kCutBytes) + "..." : text;
}


std::string ConfigKey::quote(const char *text, size_t size)
{
    // A null pointer is shown as the bare word null, without quotes.
    if (!text) {
        return "null";
    }

    const std::vector<std::string> shown = pieces(text, size);
    std::string whole = "\"";
    for (const std::string &piece : shown) {
        whole += piece;
    }
    whole += "\"";
    // The size being checked includes both quote marks.
    if (whole.size() <= kShownBytes) {
        return whole;
    }

    std::string cut = "\"";
    for (const std::string &piece : shown) {
        // The cut stops before the first piece that would pass 61 bytes and has no closing quote.
        // For 100 'a's the whole is 102 bytes, so the result is a quote, 60 a's and "...", 64
        // bytes in all.
        if (cut.size() + piece.size() > kCutBytes) {
            break;
        }
        cut += piece;
    }
    return cut + "...";
}


std::string ConfigKey::quote(const char *text)
{
    return quote(text, text ? strlen(text) : 0);
}

} // namespace corvex
