/*
 * Parses, prints and completes the TLS section of the HTTP API. A key table describes each config
 * key, and the constructor reads the object, boolean or string form into fields. toJSON writes
 * those fields back, turning the protocol bits into names. generate makes a self-signed RSA
 * certificate and key with OpenSSL and writes them to files that must not exist yet, removing only
 * its own files on failure. setProtocols turns a blank-separated list into bit flags, using the
 * same name table that validation and output use.
 */
#include "corvex/runtime/TlsSettings.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

// isProtocolList, setProtocols and toJSON all use this table, and names come out in its order:
// bits 4|8 print as "TLSv1.2 TLSv1.3".
constexpr struct { TlsSettings::Protocol bit; const char *name; } kProtocolNames[] = {
    { TlsSettings::TLSv1,   "TLSv1" },
    { TlsSettings::TLSv1_1, "TLSv1.1" },
    { TlsSettings::TLSv1_2, "TLSv1.2" },
    { TlsSettings::TLSv1_3, "TLSv1.3" },
};

// Used as the notAfter offset from the signing time; 3650 × 86400 gives this value.
constexpr long kValidSeconds = 315360000;   // 3650 days

// Protocol names separated by blanks, every one known.
bool isProtocolList(const rapidjson::Value &value)
{
    // split makes no empty pieces from repeated blanks, so "TLSv1.2  TLSv1.3" passes, while
    // "TLSv1.2 SSLv3" fails on its second word.
    for (const String &word : String(value.GetString()).split(' ')) {
        // An empty word only comes from an empty list, which split returns whole; it counts as
        // known.
        bool known = word.isEmpty();
        for (const auto &p : kProtocolNames) {
            known = known || word == p.name;
        }
        if (!known) {
            return false;
        }
    }
    return true;
}

using K = ConfigKey;

// Each entry gives a key name, its type and a note on what is used when the key is missing.
// "cert-key" has no option and is read only as a fallback for "cert_key".
constexpr ConfigKey kKeys[] = {
    K::make("enabled", K::Bool, "true is used"),
    K::make("protocols", K::Text, "only the names it knows are used (none: OpenSSL's defaults)")
        .fromOption("--tls-protocols").when(isProtocolList, "names from \"TLSv1 TLSv1.1 TLSv1.2 TLSv1.3\" separated by blanks"),
    K::make("cert", K::Text, "a generated certificate is used").fromOption("--tls-cert"),
    K::make("cert_key", K::Text, "a generated key is used").fromOption("--tls-cert-key"),
    K::make("cert-key", K::Text, "a generated key is used"),
    K::make("ciphers", K::Text, "OpenSSL's defaults are used").fromOption("--tls-ciphers"),
    K::make("ciphersuites", K::Text, "OpenSSL's defaults are used").fromOption("--tls-ciphersuites"),
    K::make("dhparam", K::Text, "none is used").fromOption("--tls-dhparam"),
    K::make("gen", K::Text, "localhost is used").fromOption("--tls-gen"),
};

constexpr const ConfigKey &kEnabled      = pick(kKeys, "enabled");
constexpr const ConfigKey &kProtocols    = pick(kKeys, "protocols");
constexpr const ConfigKey &kCert         = pick(kKeys, "cert");
constexpr const ConfigKey &kCertKey      = pick(kKeys, "cert_key");
constexpr const ConfigKey &kCertKeyDash  = pick(kKeys, "cert-key");
constexpr const ConfigKey &kCiphers      = pick(kKeys, "ciphers");
constexpr const ConfigKey &kCiphersuites = pick(kKeys, "ciphersuites");
constexpr const ConfigKey &kDhparam      = pick(kKeys, "dhparam");
constexpr const ConfigKey &kGen          = pick(kKeys, "gen");

// Empty and null texts both become JSON null; any other text is copied into doc.
rapidjson::Value textOrNull(const String &text, rapidjson::Document &doc)
{
    return text.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : text.toJSON(doc);
}

// A file counts as readable when opening it for reading succeeds; it is closed at once.
bool readable(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        return false;
    }
    fclose(f);
    return true;
}

// A new file, never an existing one (nor what a link there points to).
FILE *createNew(const char *path, mode_t mode)
{
    // O_EXCL makes the call fail when the path already exists, and O_NOFOLLOW refuses a symlink
    // there. The process umask still reduces mode.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return nullptr;
    }
    FILE *f = fdopen(fd, "w");
    // The descriptor is closed when fdopen fails, so it does not leak.
    if (!f) {
        close(fd);
    }
    return f;
}

} // namespace


const ConfigShape TlsSettings::kShape(kKeys);


// An object reads each key, true or false only switches TLS, and a string turns TLS on and becomes
// the common name. Any other value keeps the defaults, with TLS off.
TlsSettings::TlsSettings(const rapidjson::Value &value)
{
    if (value.IsObject()) {
        // In the object form a missing "enabled" means on.
        m_enabled = kEnabled.getBool(value, true);
        // Unknown names are skipped, as the list's own rule says.
        setProtocols(JsonFields::getString(value, kProtocols.name));
        m_cert    = kCert.getText(value, nullptr);
        m_certKey = kCertKey.getText(value, nullptr);
        // The dash spelling is read only when the underscore key gave nothing.
        if (m_certKey.isEmpty()) {
            m_certKey = kCertKeyDash.getText(value, nullptr);
        }
        m_ciphers      = kCiphers.getText(value, nullptr);
        m_ciphersuites = kCiphersuites.getText(value, nullptr);
        m_dhparam      = kDhparam.getText(value, nullptr);

        // Only stored here; no file is generated while reading.
        m_commonName   = kGen.getText(value, nullptr);
    }
    else if (value.IsBool()) {
        m_enabled = value.GetBool();
    }
    else if (value.IsString()) {
        // cert and key stay empty, so wantsCertificate() is true for this form.
        m_enabled    = true;
        m_commonName = value.GetString();
    }
}


// The common name is not part of the output.
rapidjson::Value TlsSettings::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);

    std::string names;
    for (const auto &p : kProtocolNames) {
        if (m_protocols & p.bit) {
            if (!names.empty()) {
                names += ' ';
            }
            names += p.name;
        }
    }

    obj.AddMember(rapidjson::StringRef(kEnabled.name), m_enabled, allocator);
    // names is a local string, so its text is copied into the document's allocator; the key names
    // are literals and are only referenced through StringRef.
    obj.AddMember(rapidjson::StringRef(kProtocols.name),
                  names.empty() ? rapidjson::Value(rapidjson::kNullType)
                                : rapidjson::Value(names.c_str(), static_cast<rapidjson::SizeType>(names.size()), allocator),
                  allocator);
    obj.AddMember(rapidjson::StringRef(kCert.name), textOrNull(m_cert, doc), allocator);
    obj.AddMember(rapidjson::StringRef(kCertKey.name), textOrNull(m_certKey, doc), allocator);
    obj.AddMember(rapidjson::StringRef(kCiphers.name), textOrNull(m_ciphers, doc), allocator);
    obj.AddMember(rapidjson::StringRef(kCiphersuites.name), textOrNull(m_ciphersuites, doc), allocator);
    obj.AddMember(rapidjson::StringRef(kDhparam.name), textOrNull(m_dhparam, doc), allocator);

    return obj;
}


bool TlsSettings::generate(const char *commonName)
{
    // Both files must open for reading; if only one opens, a new pair is generated.
    if (readable(kCertFile) && readable(kCertKeyFile)) {
        // An earlier run's pair is used as it is.
        m_cert    = kCertFile;
        m_certKey = kCertKeyFile;
        m_enabled = true;
        return true;
    }

    auto fail = [](const char *text) {
        Logger::print(LogLevel::ERR, "%s", text);
        return false;
    };

    // The unique_ptrs free the key and the certificate on every return path.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key) {
        return fail("RSA key generation failed.");
    }

    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // A null or empty common name falls back to "localhost".
    const char *cn = (commonName && *commonName) ? commonName : "localhost";
    X509_NAME *name = cert ? X509_get_subject_name(cert.get()) : nullptr;
    // The steps run in order and stop at the first failure: serial 1, valid from now for
    // kValidSeconds, the key's public half, CN as the subject, the same name as the issuer, then a
    // SHA-256 signature by the key itself.
    if (!cert || !name ||
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) ||
        X509_set_pubkey(cert.get(), key.get()) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        return fail("x509 certificate generation failed.");
    }

    // Both files are created before either is written, so a half-present
    // pair is left as it was, and a failure removes only what was created.
    FILE *keyFile  = createNew(kCertKeyFile, 0600);
    // The certificate file is tried only once the key file exists, so if the key file cannot be
    // created, nothing is created.
    FILE *certFile = keyFile ? createNew(kCertFile, 0644) : nullptr;
    bool written   = keyFile && certFile;
    if (written) {
        // Both writes run even if the first fails, and both files are closed; any failed write or
        // close sets written to false.
        written = PEM_write_PrivateKey(keyFile, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        written = PEM_write_X509(certFile, cert.get()) == 1 && written;
    }
    if (keyFile) {
        written = fclose(keyFile) == 0 && written;
    }
    if (certFile) {
        written = fclose(certFile) == 0 && written;
    }
    if (!written) {
        // Each file removed here was created by this call, because createNew refuses paths that
        // already exist.
        if (keyFile) {
            unlink(kCertKeyFile);
        }
        if (certFile) {
            unlink(kCertFile);
        }
        return fail("unable to write certificate to disk.");
    }

    // The members change only on success; every failure returns before this point.
    m_cert    = kCertFile;
    m_certKey = kCertKeyFile;
    m_enabled = true;
    return true;
}


void TlsSettings::setProtocols(const char *text)
{
    // Cleared first, so a null text or a text with no known names gives 0, the case that uses
    // OpenSSL's defaults.
    m_protocols = 0;
    if (!text) {
        return;
    }

    // Unknown words are ignored and repeats do no harm: "TLSv1.2 foo TLSv1.2" gives 4.
    for (const String &word : String(text).split(' ')) {
        for (const auto &p : kProtocolNames) {
            if (word == p.name) {
                m_protocols |= p.bit;
            }
        }
    }
}


} // namespace corvex
