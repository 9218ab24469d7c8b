#pragma once

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// The "title" setting: true/false switches it, a text sets the title and
// keeps it on; anything else keeps the defaults (on, no text). Carried only.
class TitleSetting
{
public:
    TitleSetting() = default;
    explicit TitleSetting(const rapidjson::Value &value);

    bool isEnabled() const          { return m_enabled; }
    const String &value() const     { return m_value; }

    // The text when on with a text, true when on without one, false when off.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

private:
    bool m_enabled = true;
    String m_value;
};

} // namespace corvex
