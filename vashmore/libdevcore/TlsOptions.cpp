#include "vashmore/libdevcore/TlsOptions.h"

namespace dev
{
bool g_tlsNoVerify = false;

const char* tlsNoVerifyWarning()
{
    return "TLS certificate verification is off (--tls-noverify): the pool's identity is not checked";
}
}  // namespace dev
