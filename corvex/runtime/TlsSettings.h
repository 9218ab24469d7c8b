#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// The "tls" section of the HTTP API: an object, a boolean or a common name.
// When TLS is wanted without a certificate, a self-signed one is generated
// into "cert.pem"/"cert_key.pem" of the working directory (an existing pair
// is reused). Event-loop thread only.
class TlsSettings
{
public:
    enum Protocol : uint32_t { TLSv1 = 1, TLSv1_1 = 2, TLSv1_2 = 4, TLSv1_3 = 8 };

    static constexpr const char *kCertFile    = "cert.pem";
    static constexpr const char *kCertKeyFile = "cert_key.pem";

    TlsSettings() = default;
    explicit TlsSettings(const rapidjson::Value &value);

    bool isEnabled() const                  { return m_enabled; }
    uint32_t protocols() const              { return m_protocols; }
    const String &cert() const              { return m_cert; }
    const String &ciphers() const           { return m_ciphers; }
    const String &ciphersuites() const      { return m_ciphersuites; }
    const String &dhparam() const           { return m_dhparam; }
    const String &certKey() const           { return m_certKey; }

    // "enabled", "protocols", "cert", "cert_key", "ciphers", "ciphersuites",
    // "dhparam"; empty texts and an empty protocol set as null.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // Makes the self-signed pair unless both files can be read; logs and
    // returns false on failure, leaving the settings as they were.
    bool generate(const char *commonName = nullptr);

private:
    void setProtocols(const char *text);

    bool m_enabled          = false;
    uint32_t m_protocols    = 0;
    String m_cert;
    String m_ciphers;
    String m_ciphersuites;
    String m_dhparam;
    String m_certKey;
};

} // namespace corvex
