// The password out of sight: --version, the wiped argument vector of a
// running setup, and the terminal prompt, seen from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/terminal.h"
#include "support/zarv_test.h"

using testing::HasSubstr;
using testing::Not;

namespace {

class PasswordTest : public ZarvTest {};

TEST_F(PasswordTest, VersionIsTheExactWordOnly) {
  const std::string version =
      "zarv 0.4.c3\nLicense: MIT (Expat); see /usr/share/doc/zarv/copyright, or LICENSE in the "
      "sources\n";
  ProcessResult r = Run({"--version"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(r.out, version);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(DataDir()));  // no file touched, nothing logged

  r = Run({"-j", "--version"});
  EXPECT_EQ(r.out, version);
  EXPECT_FALSE(FileExists(DataDir()));

  // --ver and --verb still abbreviate --verbose: the hint, not the version.
  for (const char* verbose : {"--ver", "--verb"}) {
    r = Run({verbose});
    EXPECT_THAT(r.out, HasSubstr("to get usage information")) << verbose;
  }
  r = Run({"--versio"});
  EXPECT_THAT(r.err, HasSubstr("unrecognized option"));
  EXPECT_THAT(r.out, HasSubstr(" <commands> <options>\n"));
}

// The argument vector of the running process whose arguments hold `marker`,
// NULs shown as blanks; "" when there is none.
std::string CommandLineOf(const std::string& marker) {
  DIR* proc = opendir("/proc");
  if (!proc) return "";
  std::string found;
  while (dirent* e = readdir(proc)) {
    std::string cmdline = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmdline.find(marker) == std::string::npos ||
        cmdline.find("zarv_test_service") != std::string::npos ||
        cmdline.find("--login") == std::string::npos)
      continue;
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    found = cmdline;
    break;
  }
  closedir(proc);
  return found;
}

TEST_F(PasswordTest, PasswordIsWipedFromTheRunningProcess) {
  service().Script("setup", 200, kSetupAnswer);
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"--passwd", "s3cret"}},
      {{"--passwd=s3cret"}},
      {{"--pass", "s3cret"}},
      {{"--passw=s3cret"}},
      // A proxy host may hold the proxy's password.
      {{"--passwd=x", "--proxyHost", "jane:s3cret@proxy.lan"}},
      {{"--passwd=x", "--proxyHost=jane:s3cret@proxy.lan"}},
      {{"--passwd=x", "--proxyH", "jane:s3cret@proxy.lan"}},
      {{"--passwd=x", "--proxyHo=jane:s3cret@proxy.lan"}},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    const std::string login = "jane" + std::to_string(n++);
    SCOPED_TRACE(login);
    std::vector<std::string> args = {"-s", "--login", login, "--target", "site"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The setup waits for its answer, long after its command line was read.
    service().Hold("setup");
    std::future<ProcessResult> run = std::async(std::launch::async, [&] { return Run(args); });
    EXPECT_TRUE(service().AwaitRequests("setup", n));
    std::string seen = CommandLineOf(std::string(1, '\0') + login + std::string(1, '\0'));
    service().Release("setup");
    EXPECT_THAT(seen, HasSubstr("--login " + login));
    EXPECT_THAT(seen, Not(HasSubstr("s3cret")));
    EXPECT_EQ(run.get().exit_code, ExitStatusFor(kResultOk));
  }
}

TEST_F(PasswordTest, PromptsOnATerminalWithEchoOff) {
  service().Script("setup", 200, kSetupAnswer);
  // The whole command, as a shell would start it on a terminal.
  ZarvEnv env = env_;
  env.wrapper = kOnTheTerminal;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) SKIP_OR_FAIL_IN_CI("forkpty failed: no pseudo-terminal here");
  if (pid == 0) {
    ProcessResult r = RunZarvBinary(env, {"-s", "--login", "jane", "--target", "site.example"});
    _exit(r.exit_code);
  }
  std::string prompt = ReadUntil(master, "Password: ");
  EXPECT_THAT(prompt, HasSubstr("Password: "));
  ASSERT_EQ(write(master, "s3cret\n", 7), 7);
  std::string rest = ReadUntil(master, "\n");
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_THAT(prompt + rest, Not(HasSubstr("s3cret")));  // not echoed
  EXPECT_THAT(ReadFile(ConfPath()), HasSubstr(std::string("hash=") + kJaneHash + ";\n"));
}

TEST_F(PasswordTest, WithoutATerminalNothingIsAsked) {
  service().Script("setup", 200, kSetupAnswer);
  WriteConf("[SETUP]\nlogin=old;\n");
  ProcessResult r = Run({"-s", "--login", "jane", "--target", "site.example"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(ConfPath()), "[SETUP]\nlogin=old;\n");
  EXPECT_TRUE(service().Requests().empty());
}

// --passwdFile: the account's password from a file or standard input,
// never from the command line; what the setup stores is the same hash.
TEST_F(PasswordTest, PasswordFileOrStandardInputGiveThePassword) {
  service().Script("setup", 200, kSetupAnswer);
  const std::string file = home_ / "password";
  WriteFile(file, "s3cret\nsecond line\n", 0600);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"a file", {"--passwdFile", file}, ""},
      {"an abbreviation", {"--passwdF=" + file}, ""},
      {"standard input", {"--passwdFile", "-"}, "s3cret\n"},
      {"standard input without a line end", {"--passwdFile", "-"}, "s3cret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(ConfPath().c_str());
    std::vector<std::string> args = {"-s", "--login", "jane", "--target", "site.example"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    env_.input = c.input;
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_THAT(ReadFile(ConfPath()), HasSubstr(std::string("hash=") + kJaneHash + ";\n"));
    const std::vector<RecordedRequest> sent = service().Requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_THAT(sent.back().body, Not(HasSubstr("s3cret")));
  }
}

TEST_F(PasswordTest, PasswordFileMistakesChangeNothing) {
  service().Script("setup", 200, kSetupAnswer);
  WriteConf("[SETUP]\nlogin=old;\n");
  const std::string file = home_ / "password";
  WriteFile(file, "s3cret\n", 0600);
  WriteFile(home_ / "long", std::string(5000, 'x') + "\n", 0600);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--passwdFile", home_ / "missing"},
       "Error: cannot read the password from " + home_ / "missing" + ": No such file or directory"},
      {{"--passwdFile", home_ / "long"},
       "Error: cannot read the password from " + home_ / "long" + ": its first line is too long"},
      {{"--passwdFile", home_.path()},
       "Error: cannot read the password from " + home_.path() + ": Is a directory"},
      {{"--passwd", "s3cret", "--passwdFile", file},
       "Error: --passwd gives the password already; drop it or leave out --passwdFile"},
      // One standard input cannot give both passwords.
      {{"--passwdFile", "-", "--useProxy", "--proxyHost", "jane@127.0.0.1", "--proxyPort", "3128",
        "--proxyPasswdFile", "-"},
       "Error: --passwdFile - and --proxyPasswdFile - would both read standard input; give one "
       "of them a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    unlink(LogPath().c_str());
    std::vector<std::string> args = {"-s", "--login", "jane", "--target", "site.example"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    env_.input = "s3cret\npw\n";
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
    EXPECT_THAT(Messages(), testing::ElementsAre(c.error, "Info: leaving with error 106"));
    EXPECT_EQ(ReadFile(ConfPath()), "[SETUP]\nlogin=old;\n");
  }
  EXPECT_TRUE(service().Requests().empty());
}

}  // namespace
