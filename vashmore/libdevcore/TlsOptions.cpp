/*
 * Answers from the environment, on each call, whether SSL_NOVERIFY is set, and gives the warning
 * text for it.
 */
#include "vashmore/libdevcore/TlsOptions.h"

#include <cstdlib>

namespace dev
{
bool tlsNoVerify()
{
    return std::getenv("SSL_NOVERIFY") != nullptr;
}

const char* tlsNoVerifyWarning()
{
    return "SSL_NOVERIFY is set: the pool's TLS certificate is not verified, so the connection is not protected";
}
}  // namespace dev
