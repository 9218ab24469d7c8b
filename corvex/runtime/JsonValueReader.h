/*
 * Adapts a borrowed JSON value to the IConfigReader interface and keeps only a reference to it. A
 * default-constructed reader is bound to the static JsonFields::kNull, so it never refers to a
 * value that has gone away.
 */
#pragma once

#include "corvex/runtime/IConfigReader.h"
#include "corvex/runtime/JsonFields.h"

namespace corvex {

// IConfigReader over one JSON value that it does not own (the shared JSON
// null when constructed without one).
class JsonValueReader : public IConfigReader
{
public:
    JsonValueReader() : m_value(JsonFields::kNull) {}
    // The value must outlive the reader, because binding a temporary leaves m_value dangling.
    // explicit stops a Value from silently becoming a reader.
    explicit JsonValueReader(const rapidjson::Value &value) : m_value(value) {}

    bool getBool(const char *key, bool defaultValue = false) const override;
    bool isEmpty() const override;
    // getString(key, 0) is ambiguous with the size_t overload, because 0 converts equally well to
    // a pointer and to size_t; pass nullptr or a size_t value.
    const char *getString(const char *key, const char *defaultValue = nullptr) const override;
    const rapidjson::Value &getArray(const char *key) const override;
    const rapidjson::Value &getObject(const char *key) const override;
    const rapidjson::Value &getValue(const char *key) const override;
    const rapidjson::Value &object() const override { return m_value; }
    double getDouble(const char *key, double defaultValue = 0) const override;
    int32_t getInt(const char *key, int32_t defaultValue = 0) const override;
    int64_t getInt64(const char *key, int64_t defaultValue = 0) const override;
    String getString(const char *key, size_t maxSize) const override;
    uint64_t getUint64(const char *key, uint64_t defaultValue = 0) const override;
    uint32_t getUint(const char *key, uint32_t defaultValue = 0) const override;
    const rapidjson::Value *find(const ConfigKey &key) const override;

private:
    // The reference member makes the reader copy-constructible but not assignable.
    const rapidjson::Value &m_value;
};

} // namespace corvex
