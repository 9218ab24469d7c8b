/*
 * Loads the TLS library's error strings and digests, then stores the user agent, falling back to
 * the default when none or an empty one is given.
 */
#include "corvex/runtime/OsPlatform.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace corvex {

String &userAgentStorage();

void OsPlatform::init(const char *userAgent)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    userAgentStorage() = userAgent && *userAgent ? String(userAgent) : defaultUserAgent();
}

} // namespace corvex
