// Certificates made for a test with the openssl tool: CAs, and server
// certificates signed by them, as PEM files in a directory of the test.
#ifndef ZARV_TESTS_SUPPORT_CERTIFICATES_H_
#define ZARV_TESTS_SUPPORT_CERTIFICATES_H_

#include <string>

#include "support/test_service.h"

class TestCertificates {
 public:
  // Files go into `dir`, which must exist.
  explicit TestCertificates(std::string dir) : dir_(std::move(dir)) {}

  // A new self-signed CA; returns the path of its certificate.
  std::string Ca(const std::string& name);
  // A certificate `name` for `alt_name` ("IP:127.0.0.1", "DNS:host.example")
  // signed by CA `ca`, valid from now for `days` (-1: it expired a day ago;
  // a negative number needs faketime). Throws std::runtime_error when
  // openssl fails.
  TlsFiles Server(const std::string& ca, const std::string& name, const std::string& alt_name,
                  int days = 2);

 private:
  std::string dir_;
  int serial_ = 0;
};

#endif  // ZARV_TESTS_SUPPORT_CERTIFICATES_H_
