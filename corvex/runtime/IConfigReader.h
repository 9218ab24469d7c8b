#pragma once

#include <cstddef>
#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

struct ConfigKey;

// Read access to a configuration, one JSON value or a stack of documents.
// Every getter means what the JsonFields getter of the same name means.
// Keep the declaration order: it is the interface's slot order.
class IConfigReader
{
public:
    virtual ~IConfigReader() = default;

    virtual bool getBool(const char *key, bool defaultValue = false) const                     = 0;
    virtual bool isEmpty() const                                                               = 0;
    virtual const char *getString(const char *key, const char *defaultValue = nullptr) const   = 0;
    virtual const rapidjson::Value &getArray(const char *key) const                            = 0;
    virtual const rapidjson::Value &getObject(const char *key) const                           = 0;
    virtual const rapidjson::Value &getValue(const char *key) const                            = 0;
    virtual const rapidjson::Value &object() const                                             = 0;
    virtual double getDouble(const char *key, double defaultValue = 0) const                   = 0;
    virtual int32_t getInt(const char *key, int32_t defaultValue = 0) const                    = 0;
    virtual int64_t getInt64(const char *key, int64_t defaultValue = 0) const                  = 0;
    virtual String getString(const char *key, size_t maxSize) const                            = 0;
    virtual uint64_t getUint64(const char *key, uint64_t defaultValue = 0) const               = 0;
    virtual uint32_t getUint(const char *key, uint32_t defaultValue = 0) const                 = 0;
    // The member the key takes (ConfigKey::takes), or null; a stack of
    // documents answers with the most recent one that has such a member.
    virtual const rapidjson::Value *find(const ConfigKey &key) const                          = 0;
};

} // namespace corvex
