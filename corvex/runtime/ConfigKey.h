#pragma once
// The shape of the keys of one configuration object (the root, "cpu", a
// pool...): for each key the JSON kinds its reader takes, the range of a
// number, the words of a text, and in words what is expected and what the
// reader uses for a value it does not take. The code that reads an object
// takes every value through its key's entry, and the configuration check
// walks the same table, so the two cannot drift.
//
// Tables are constant data made at compile time; pick() finds a key by name
// and fails to compile for a name the table does not hold. Null is never
// taken: it reads as a missing member. Any thread.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

namespace corvex {

class IConfigReader;
struct ConfigShape;

struct ConfigKey
{
    enum Kind : unsigned {
        Bool   = 1,
        Int    = 2,    // an integer literal from min to max (to ceiling when set)
        Text   = 4,    // any text, or one of words
        Object = 8,
        Array  = 16,
    };

    const char *name      = nullptr;
    unsigned kinds        = 0;
    const char *fallback  = nullptr;   // what a value the reader does not take leaves: "60 is used"
    const char *expected  = nullptr;   // null: said from kinds, range and words
    int64_t min           = 0;
    uint64_t max          = 0;
    uint64_t ceiling      = 0;         // numbers above max up to this read as max; 0: none
    const char *above     = nullptr;   // what such a number leaves: "3600 is used"
    const char *words     = nullptr;   // "auto|fast|light", compared without case
    bool (*test)(const rapidjson::Value &value) = nullptr;   // a further rule for a value of a right kind
    const char *option    = nullptr;   // the command-line option that writes the key
    const ConfigShape *members = nullptr;   // the keys of an object value, or of each element of an array
    bool vital            = false;     // a value given but not taken makes the whole object unusable

    static constexpr ConfigKey make(const char *name, unsigned kinds, const char *fallback)
    {
        ConfigKey key;
        key.name     = name;
        key.kinds    = kinds;
        key.fallback = fallback;
        return key;
    }

    constexpr ConfigKey range(int64_t low, uint64_t high) const
    {
        ConfigKey key = *this;
        key.min       = low;
        key.max       = high;
        return key;
    }

    constexpr ConfigKey clamp(uint64_t top, const char *clause) const
    {
        ConfigKey key = *this;
        key.ceiling   = top;
        key.above     = clause;
        return key;
    }

    constexpr ConfigKey oneOf(const char *list) const
    {
        ConfigKey key = *this;
        key.words     = list;
        return key;
    }

    constexpr ConfigKey when(bool (*rule)(const rapidjson::Value &), const char *phrase) const
    {
        ConfigKey key = *this;
        key.test      = rule;
        key.expected  = phrase;
        return key;
    }

    constexpr ConfigKey says(const char *phrase) const
    {
        ConfigKey key = *this;
        key.expected  = phrase;
        return key;
    }

    constexpr ConfigKey fromOption(const char *text) const
    {
        ConfigKey key = *this;
        key.option    = text;
        return key;
    }

    constexpr ConfigKey of(const ConfigShape *shape) const
    {
        ConfigKey key = *this;
        key.members   = shape;
        return key;
    }

    constexpr ConfigKey needed() const
    {
        ConfigKey key = *this;
        key.vital     = true;
        return key;
    }

    // The reader takes the value (perhaps as a clamped number).
    bool takes(const rapidjson::Value &value) const;
    // A taken number that reads as max.
    bool isClamped(const rapidjson::Value &value) const;
    // What is expected, in words.
    std::string expectation() const;

    // The member when the key takes it, else null.
    const rapidjson::Value *find(const rapidjson::Value &object) const;
    // The first member, from the most recent document back, that the key takes.
    const rapidjson::Value *find(const IConfigReader &reader) const;
    // As find, with a null value in place of none.
    const rapidjson::Value &getValue(const IConfigReader &reader) const;

    template<typename Source>
    bool getBool(const Source &source, bool defaultValue) const
    {
        const rapidjson::Value *value = find(source);
        return value && value->IsBool() ? value->GetBool() : defaultValue;
    }

    // A number, clamped to max. REQUIRES: max fits int64 for getInt.
    template<typename Source>
    int64_t getInt(const Source &source, int64_t defaultValue) const
    {
        const rapidjson::Value *value = find(source);
        return value && value->IsNumber() ? static_cast<int64_t>(number(*value)) : defaultValue;
    }

    template<typename Source>
    uint64_t getUint(const Source &source, uint64_t defaultValue) const
    {
        const rapidjson::Value *value = find(source);
        return value && value->IsNumber() ? number(*value) : defaultValue;
    }

    template<typename Source>
    const char *getText(const Source &source, const char *defaultValue) const
    {
        const rapidjson::Value *value = find(source);
        return value && value->IsString() ? value->GetString() : defaultValue;
    }

    // The index of the word the text is, or -1 (also for a value of another kind).
    int wordIndex(const rapidjson::Value &value) const;

    // How a value is named in a line: a scalar as compact JSON, texts with
    // bytes that are not UTF-8 or are control characters escaped (\xNN,
    // \uNNNN), the whole cut at a character to 64 bytes; an object or an
    // array by its kind only (they may hold secrets). signedNumbers shows a
    // number above 2^63 as the negative one a command-line option wrapped.
    static std::string describe(const rapidjson::Value &value, bool signedNumbers = false);
    // A text in double quotes, escaped and cut as describe does it.
    static std::string quote(const char *text, size_t size);
    static std::string quote(const char *text);

private:
    // A taken integer, clamped to max (as the bits of an int64 for a negative one).
    uint64_t number(const rapidjson::Value &value) const;
};


// The keys of one object. open: members of other names are allowed (the
// thread profiles of a backend section) and not checked here.
struct ConfigShape
{
    const ConfigKey *keys;
    size_t count;
    bool open;

    template<size_t N>
    constexpr ConfigShape(const ConfigKey (&table)[N], bool others = false) : keys(table), count(N), open(others)
    {}

    // No vital key of the object holds a value that is given (not null)
    // but not taken.
    bool isUsable(const rapidjson::Value &object) const;

    // The key of that name, or null.
    const ConfigKey *key(const char *name) const;

    const ConfigKey *begin() const { return keys; }
    const ConfigKey *end() const { return keys + count; }
};


namespace config_detail {

constexpr bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

} // namespace config_detail


// The key of that name; in a constant expression a name the table does not
// hold fails to compile.
template<size_t N>
constexpr const ConfigKey &pick(const ConfigKey (&table)[N], const char *name)
{
    for (size_t i = 0; i < N; ++i) {
        if (config_detail::sameName(table[i].name, name)) {
            return table[i];
        }
    }
    throw std::logic_error("no such configuration key");
}

} // namespace corvex
