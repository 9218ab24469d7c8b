#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

// The "tls" section of the HTTP API: an object, a boolean or a common name.
// When TLS is wanted without a certificate, a self-signed one is generated
// into "cert.pem"/"cert_key.pem" of the working directory (an existing pair
// is reused), but only once a server uses the section (ensureCertificate),
// never while a configuration is read. Event-loop thread only.
class TlsSettings
{
public:
    enum Protocol : uint32_t { TLSv1 = 1, TLSv1_1 = 2, TLSv1_2 = 4, TLSv1_3 = 8 };

    // The keys of the object form.
    static const ConfigShape kShape;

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

    // Makes the self-signed pair unless both files can be read, and points
    // cert and cert_key at them. Existing files are never replaced: the key
    // is created with mode 0600 and, like the certificate, only when no file
    // of that name exists. Logs and returns false on failure, leaving the
    // settings as they were.
    bool generate(const char *commonName = nullptr);

    // TLS is wanted without a certificate and key: the section asks for a
    // generated pair (with this common name, null for "localhost").
    bool wantsCertificate() const           { return m_enabled && (m_cert.isEmpty() || m_certKey.isEmpty()); }
    const String &commonName() const        { return m_commonName; }

    // Generates the pair when wantsCertificate(); true when nothing was
    // needed or generation succeeded.
    bool ensureCertificate()                { return !wantsCertificate() || generate(m_commonName.data()); }

private:
    void setProtocols(const char *text);

    bool m_enabled          = false;
    uint32_t m_protocols    = 0;
    String m_cert;
    String m_ciphers;
    String m_ciphersuites;
    String m_dhparam;
    String m_certKey;
    String m_commonName;
};

} // namespace corvex
