#pragma once

#include "StratumTestPool.h"

namespace corvex {
namespace test {

// The one certificate that verifying TLS clients of this test process trust.
// The HTTPS client loads the system store once per process (into its shared
// verifying context), so the store cannot change between tests: the first
// call points SSL_CERT_FILE at this certificate, and it must come before any
// verifying request of the process (a fixture's SetUp, or a global
// environment). Servers that must be trusted present this certificate; any
// other TestCertificate stays untrusted. Its common name differs from theirs,
// so a chain is never built from one to the other. Lives until exit.
const TestCertificate &trustedCertificate();

} // namespace test
} // namespace corvex
