// The proxy's password for the setup, without the command line: asked for
// at a terminal, or read from a file or standard input, and written into
// the proxy host the setup stores.
#ifndef ZARV_FRONT_PROXY_PASSWORD_H_
#define ZARV_FRONT_PROXY_PASSWORD_H_

#include <cstdint>
#include <string>

struct RunOptions;

// Completes the setup's `proxyHost` when it names a user but no password
// ("USER@HOST"): with the first line of --proxyPasswdFile, or else, when
// standard input is a terminal and the proxy is to be stored, with the
// answer to "Proxy password: ". The password goes in %XX-escaped, so that
// any byte of it reads back as itself ("USER:PASSWORD@HOST"); every other
// copy is wiped. Without a file and a terminal the host stays as it is.
// kResultOk, or kResultCommandLine (logged) for --proxyPasswdFile without
// a user in --proxyHost, with a password there already, or when the file
// gives no password (ReadPasswordFile).
int32_t CompleteProxyPassword(RunOptions& o);

// Reads `whose` password ("the proxy's password") from the first line of
// `file` ("-": standard input), by the rules of ReadPasswordFile, into
// *password. kResultOk, or kResultCommandLine, logged as "Error: cannot
// read WHOSE from FILE: REASON".
int32_t ReadPasswordFrom(const std::string& file, const char* whose, std::string* password);

// The account's password for the setup from --passwdFile, into `passwd`.
// kResultOk also without --passwdFile; kResultCommandLine, logged, with
// --passwd as well, with --passwdFile - and --proxyPasswdFile - both (one
// standard input cannot give two passwords), or when the file cannot be
// read.
int32_t ReadAccountPassword(RunOptions& o);

#endif  // ZARV_FRONT_PROXY_PASSWORD_H_
