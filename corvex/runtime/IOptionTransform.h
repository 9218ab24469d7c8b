#pragma once

#include <rapidjson/document.h>

namespace corvex {

// Turns command-line options into keys of a configuration document.
// Keep the declaration order: it is the interface's slot order.
class IOptionTransform
{
public:
    virtual ~IOptionTransform() = default;

    virtual void finalize(rapidjson::Document &doc)                               = 0;
    virtual void transform(rapidjson::Document &doc, int key, const char *arg)    = 0;
};

} // namespace corvex
