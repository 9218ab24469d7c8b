#pragma once
// Whether TLS pool connections skip certificate verification: the environment
// variable SSL_NOVERIFY, set to any value, switches it off. It is read at each
// connection; the pool side logs tlsNoVerifyWarning() on every connection that
// skips verification.

namespace dev
{
bool tlsNoVerify();
const char* tlsNoVerifyWarning();
}  // namespace dev
