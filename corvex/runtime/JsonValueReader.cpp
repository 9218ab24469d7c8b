/*
 * Answers the IConfigReader queries by passing the wrapped value and the caller's arguments to the
 * matching JsonFields function, so type checks, defaults and limits follow JsonFields' rules. find
 * alone goes through ConfigKey instead. The reader adds no state or checks of its own; each call
 * reads the borrowed value afresh, so the value must stay alive and unchanged for as long as the
 * reader is queried.
 */
#include "corvex/runtime/JsonValueReader.h"

#include "corvex/runtime/ConfigKey.h"

namespace corvex {

bool JsonValueReader::getBool(const char *key, bool defaultValue) const
{
    return JsonFields::getBool(m_value, key, defaultValue);
}

bool JsonValueReader::isEmpty() const
{
    return JsonFields::isEmpty(m_value);
}

const char *JsonValueReader::getString(const char *key, const char *defaultValue) const
{
    return JsonFields::getString(m_value, key, defaultValue);
}

const rapidjson::Value &JsonValueReader::getArray(const char *key) const
{
    return JsonFields::getArray(m_value, key);
}

const rapidjson::Value &JsonValueReader::getObject(const char *key) const
{
    return JsonFields::getObject(m_value, key);
}

const rapidjson::Value &JsonValueReader::getValue(const char *key) const
{
    return JsonFields::getValue(m_value, key);
}

double JsonValueReader::getDouble(const char *key, double defaultValue) const
{
    return JsonFields::getDouble(m_value, key, defaultValue);
}

int32_t JsonValueReader::getInt(const char *key, int32_t defaultValue) const
{
    return JsonFields::getInt(m_value, key, defaultValue);
}

int64_t JsonValueReader::getInt64(const char *key, int64_t defaultValue) const
{
    return JsonFields::getInt64(m_value, key, defaultValue);
}

// Unlike the overload returning const char *, this one takes a size limit instead of a default;
// how the limit applies is decided by JsonFields.
String JsonValueReader::getString(const char *key, size_t maxSize) const
{
    return JsonFields::getString(m_value, key, maxSize);
}

uint64_t JsonValueReader::getUint64(const char *key, uint64_t defaultValue) const
{
    return JsonFields::getUint64(m_value, key, defaultValue);
}

uint32_t JsonValueReader::getUint(const char *key, uint32_t defaultValue) const
{
    return JsonFields::getUint(m_value, key, defaultValue);
}

// The only query not forwarded to JsonFields: the key walks the wrapped value itself, and its
// result, including a null pointer, is returned unchanged.
const rapidjson::Value *JsonValueReader::find(const ConfigKey &key) const
{
    return key.find(m_value);
}

} // namespace corvex
