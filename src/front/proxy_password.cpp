#include "front/proxy_password.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/result_code.h"
#include "base/stop.h"
#include "base/text.h"
#include "base/wipe.h"
#include "commands/run_options.h"
#include "front/password_prompt.h"

namespace {

int32_t Refuse(const char* why) {
  WriteLog("Error: %s\n", why);
  return kResultCommandLine;
}

// Writes `password` into the user part of `host` ("USER@HOST" becomes
// "USER:PASSWORD@HOST", escaped) and wipes what held it on the way.
void InsertPassword(std::string& host, std::string& password) {
  std::string escaped = PercentEncoded(password);
  Wipe(password);
  std::string completed;
  // Room for the whole result, the 1 being the colon, so that no append reallocates and leaves an
  // unwiped copy behind: "jane@proxy" with "pw" takes 10 + 2 + 1 = 13 bytes.
  completed.reserve(host.size() + escaped.size() + 1);
  const size_t at = host.rfind('@');
  completed.append(host, 0, at).append(":").append(escaped).append(host, at, std::string::npos);
  Wipe(escaped);
  Wipe(host);
  host.swap(completed);
}

}  // namespace

int32_t CompleteProxyPassword(RunOptions& o) {
  Credentials parts;
  if (o.proxyHost) parts = SplitCredentials(*o.proxyHost);
  Wipe(parts.password);
  const bool from_file = o.proxyPasswdFile.has_value();
  if (from_file && !parts.has_user)
    return Refuse("--proxyPasswdFile needs the proxy's user in --proxyHost USER@HOST");
  if (from_file && parts.has_password)
    return Refuse(
        "--proxyHost USER:PASSWORD@HOST gives the proxy's password already; "
        "drop it there or leave out --proxyPasswdFile");
  if (!parts.has_user || parts.has_password) return kResultOk;

  std::string password;
  if (from_file) {
    if (int32_t result = ReadPasswordFrom(*o.proxyPasswdFile, "the proxy's password", &password);
        result != kResultOk)
      return result;
  } else {
    // Asked only for a proxy the setup stores, and only of a person.
    if (!o.useProxy || !o.proxyPort || StopSignal() != 0 || !isatty(STDIN_FILENO)) return kResultOk;
    if (!AskPassword("Proxy password: ", &password)) return kResultOk;
  }
  InsertPassword(*o.proxyHost, password);
  return kResultOk;
}

int32_t ReadPasswordFrom(const std::string& file, const char* whose, std::string* password) {
  int error = 0;
  if (ReadPasswordFile(file, password, &error)) return kResultOk;
  const std::string name = file == "-" ? "standard input" : file;
  WriteLog("Error: cannot read %s from %s: %s\n", whose, Printable(name).c_str(),
           PasswordFileProblem(error).c_str());
  return kResultCommandLine;
}

int32_t ReadAccountPassword(RunOptions& o) {
  if (!o.passwdFile) return kResultOk;
  if (o.passwd)
    return Refuse("--passwd gives the password already; drop it or leave out --passwdFile");
  if (*o.passwdFile == "-" && o.proxyPasswdFile && *o.proxyPasswdFile == "-")
    return Refuse(
        "--passwdFile - and --proxyPasswdFile - would both read standard input; give one of "
        "them a file");
  o.passwd.emplace();  // read straight into its place: no copies to wipe
  if (int32_t result = ReadPasswordFrom(*o.passwdFile, "the password", &*o.passwd);
      result != kResultOk) {
    o.passwd.reset();
    return result;
  }
  return kResultOk;
}
