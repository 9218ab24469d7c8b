/*
 * Builds the server's OpenSSL context from the TLS settings. create() rejects a disabled or
 * incomplete section. build() loads the certificate chain and key, sets options, protocols and
 * cipher lists, then DH parameters, and any failed step makes create() free the context and return
 * null. Setting paths are expanded for environment references before use but logged as written.
 */
#include "corvex/http/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "corvex/runtime/EnvExpander.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/TlsSettings.h"

namespace corvex {

namespace {

void failed(const char *call, const String &setting)
{
    Logger::print(LogLevel::ERR, "%s(\"%s\") failed.", call, setting.data() ? setting.data() : "");
}


bool setProtocols(SSL_CTX *ctx, uint32_t protocols)
{
    if (protocols == 0) {
        return true;   // the library's defaults
    }

    if (!(protocols & TlsSettings::TLSv1)) {
        SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1);
    }

    const struct { uint32_t bit; unsigned long option; } later[] = {
        { TlsSettings::TLSv1_1, SSL_OP_NO_TLSv1_1 },
        { TlsSettings::TLSv1_2, SSL_OP_NO_TLSv1_2 },
        { TlsSettings::TLSv1_3, SSL_OP_NO_TLSv1_3 },
    };
    // Each later version is first cleared, then disabled unless its bit is set, so each ends
    // explicitly on or off. Example: TLSv1_2|TLSv1_3 disables TLSv1 and TLSv1_1 and enables the
    // other two.
    for (const auto &p : later) {
        SSL_CTX_clear_options(ctx, p.option);
        if (!(protocols & p.bit)) {
            SSL_CTX_set_options(ctx, p.option);
        }
    }

    return true;
}


bool setDhParams(SSL_CTX *ctx, const String &dhparam)
{
    if (dhparam.isEmpty()) {
        // With no file given, the library picks built-in parameters matched to the certificate's
        // key size.
        SSL_CTX_set_dh_auto(ctx, 1);
        return true;
    }

    const String path = EnvExpander::expand(dhparam.data());
    BIO *bio = BIO_new_file(path.data(), "r");
    EVP_PKEY *params = bio ? PEM_read_bio_Parameters(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (!params) {
        failed("PEM_read_bio_Parameters", dhparam);
        return false;
    }

    // On success the context takes ownership of params; on failure they remain ours and are freed
    // here.
    if (SSL_CTX_set0_tmp_dh_pkey(ctx, params) != 1) {
        EVP_PKEY_free(params);
        failed("SSL_CTX_set0_tmp_dh_pkey", dhparam);
        return false;
    }

    return true;   // the context owns the parameters now
}


bool build(SSL_CTX *ctx, const TlsSettings &settings)
{
    const String cert = EnvExpander::expand(settings.cert().data());
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.data()) != 1) {
        failed("SSL_CTX_use_certificate_chain_file", settings.cert());
        return false;
    }

    const String key = EnvExpander::expand(settings.certKey().data());
    // The key is loaded after the chain, so the library checks it against the certificate and
    // fails on a mismatch.
    if (SSL_CTX_use_PrivateKey_file(ctx, key.data(), SSL_FILETYPE_PEM) != 1) {
        failed("SSL_CTX_use_PrivateKey_file", settings.certKey());
        return false;
    }

    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_max_early_data(ctx, 0);
    setProtocols(ctx, settings.protocols());

    // A rejected TLS 1.2 cipher list is only logged and the build goes on, whereas a rejected TLS
    // 1.3 suite list below fails the build.
    if (!settings.ciphers().isEmpty() && SSL_CTX_set_cipher_list(ctx, settings.ciphers().data()) != 1) {
        failed("SSL_CTX_set_cipher_list", settings.ciphers());
    }

    if (!settings.ciphersuites().isEmpty() && SSL_CTX_set_ciphersuites(ctx, settings.ciphersuites().data()) != 1) {
        failed("SSL_CTX_set_ciphersuites", settings.ciphersuites());
        return false;
    }

    return setDhParams(ctx, settings.dhparam());
}

} // namespace


TlsServerContext *TlsServerContext::create(const TlsSettings &settings)
{
    if (!settings.isEnabled() || settings.cert().isEmpty() || settings.certKey().isEmpty()) {
        return nullptr;
    }

    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        Logger::print(LogLevel::ERR, "Unable to create SSL context");
        return nullptr;
    }

    const bool ok = build(ctx, settings);
    // Failed calls leave entries on the thread's error queue, where later SSL_get_error calls on
    // this thread would read them.
    ERR_clear_error();
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }

    return new TlsServerContext(ctx);
}


TlsServerContext::~TlsServerContext()
{
    SSL_CTX_free(m_ctx);
}

} // namespace corvex
