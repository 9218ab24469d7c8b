#pragma once
// Whether TLS pool connections skip certificate verification. Only the
// --tls-noverify command-line option switches verification off; the pool side
// logs tlsNoVerifyWarning() on every connection while it is off.

namespace dev
{
extern bool g_tlsNoVerify;
const char* tlsNoVerifyWarning();
}  // namespace dev
