/*
 * Reads the title setting from JSON and writes it back as a text or a boolean.
 */
#include "corvex/runtime/TitleSetting.h"

namespace corvex {

TitleSetting::TitleSetting(const rapidjson::Value &value)
{
    if (value.IsBool()) {
        m_enabled = value.GetBool();
    }
    else if (value.IsString()) {
        m_value = String(value.GetString(), value.GetStringLength());
    }
}


rapidjson::Value TitleSetting::toJSON(rapidjson::Document &doc) const
{
    // An empty JSON text leaves m_value empty, so it writes true, the same as on without text.
    if (m_enabled && !m_value.isEmpty()) {
        return m_value.toJSON(doc);
    }
    return rapidjson::Value(m_enabled);
}

} // namespace corvex
