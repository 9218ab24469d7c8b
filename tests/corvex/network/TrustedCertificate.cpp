/*
 * Creates the trusted certificate once per process and, on that first call only, points
 * SSL_CERT_FILE at its PEM file.
 */
#include "TrustedCertificate.h"

#include <cstdlib>

namespace corvex {
namespace test {

const TestCertificate &trustedCertificate()
{
    static const TestCertificate certificate("corvex trusted test certificate");
    static const bool installed = setenv("SSL_CERT_FILE", certificate.certFile().c_str(), 1) == 0;
    (void)installed;
    return certificate;
}

} // namespace test
} // namespace corvex
