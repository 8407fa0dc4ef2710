#include "support/certificates.h"

#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kFaketime = "/usr/bin/faketime";

// Runs the openssl tool, `days_ahead` days from now as far as it can tell.
void Openssl(std::vector<std::string> args, int days_ahead = 0) {
  const std::string what = "openssl " + args[0];
  args.insert(args.begin(), kOpenssl);
  if (days_ahead != 0) {
    args.insert(args.begin(), {kFaketime, "-f", std::to_string(days_ahead) + "d"});
  }
  ProcessSpec command;
  command.argv = args;
  command.env = {"PATH=/usr/bin:/bin"};
  ProcessResult r = RunProcess(command);
  if (r.exit_code != 0) throw std::runtime_error(what + " failed: " + r.err);
}

}  // namespace

std::string TestCertificates::Ca(const std::string& name) {
  const std::string base = dir_ + "/" + name;
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", base + ".key", "-out", base + ".pem", "-days", "2", "-subj", "/CN=" + name,
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  return base + ".pem";
}

TlsFiles TestCertificates::Server(const std::string& ca, const std::string& name,
                                  const std::string& alt_name, int days) {
  const std::string base = dir_ + "/" + name;
  const std::string ca_base = dir_ + "/" + ca;
  WriteFile(base + ".ext", "subjectAltName=" + alt_name +
                               "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
  // OpenSSL 3.5 refuses a negative -days ("end date before start date"), and
  // only 3.4 and later can set the start date: an expired certificate is
  // made valid for a day by an openssl that lives that many days earlier.
  const int valid = days < 0 ? 1 : days;
  Openssl({"x509", "-req", "-in", base + ".csr", "-CA", ca_base + ".pem", "-CAkey",
           ca_base + ".key", "-set_serial", std::to_string(++serial_), "-days",
           std::to_string(valid), "-extfile", base + ".ext", "-out", base + ".pem"},
          days < 0 ? days - 1 : 0);
  return {base + ".pem", base + ".key"};
}
