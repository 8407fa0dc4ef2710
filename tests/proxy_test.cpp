// Through a real proxy that asks for credentials (tinyproxy with BasicAuth on
// 127.0.0.1), and through the test service standing in for one, which shows
// the credentials byte for byte: however the password is given (in
// --proxyHost, at a prompt, from a file or standard input) it reaches the
// proxy as given, is kept in zarv.conf and is shown nowhere else, not in
// /proc/PID/cmdline or /proc/PID/environ, nor in a core dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/terminal.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

extern char** environ;

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr const char* kProxyUser = "jane";
constexpr const char* kProxyPassword = "pr0xyPass";
// A password with every byte that used to spoil the proxy's URL, and how
// the proxy receives it: Basic, Base64 of "jane:p@ss:w/o%rd#x".
constexpr const char* kOddPassword = "p@ss:w/o%rd#x";
constexpr const char* kOddEscaped = "p%40ss%3Aw%2Fo%25rd%23x";
constexpr const char* kOddAuthorization = "Basic amFuZTpwQHNzOncvbyVyZCN4";

// How the setup is given the proxy's password.
struct PasswordWay {
  const char* name;
  std::string host;   // --proxyHost
  std::string file;   // the contents of --proxyPasswdFile's file, "" for none
  std::string input;  // standard input, with --proxyPasswdFile -
  std::string typed;  // typed at the prompt on a terminal, "" for none
};

// Runs `args` as a person would on a terminal, typing `typed` after the
// prompt "Proxy password: "; the exit status, or -1.
int RunOnTheTerminal(const ZarvEnv& zarv_env, const std::vector<std::string>& args,
                     const std::string& typed, std::string* shown) {
  ZarvEnv env = zarv_env;
  env.wrapper = kOnTheTerminal;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) _exit(RunZarvBinary(env, args).exit_code);
  *shown = ReadUntil(master, "Proxy password: ");
  if (shown->find("Proxy password: ") != std::string::npos)
    (void)!write(master, typed.data(), typed.size());
  *shown += ReadUntil(master, "\n");
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port of 127.0.0.1 that was free a moment ago, or 0.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// tinyproxy in the foreground from a scratch configuration: no User or
// Group lines, so that it runs as whoever starts it (root, or uid 65534),
// and its pid and log files in the scratch directory.
class Tinyproxy {
 public:
  ~Tinyproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Empty when it listens, else why not.
  std::string Start() {
    port_ = FreePort();
    if (port_ == 0) return "no free port";
    const std::string conf = dir_ / "tinyproxy.conf";
    WriteFile(conf, "Port " + std::to_string(port_) +
                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nLogLevel Info\n"
                        "LogFile \"" +
                        dir_ / "tinyproxy.log" + "\"\nPidFile \"" + dir_ / "tinyproxy.pid" +
                        "\"\nBasicAuth " + kProxyUser + " " + kProxyPassword + "\n");
    std::vector<std::string> args = {kTinyproxy, "-d", "-c", conf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output = dir_ / "tinyproxy.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return std::string("cannot start tinyproxy: ") + strerror(rc);
    }
    bool ended = false;
    if (Eventually([&] {
          ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
          return ended || Accepts(port_);
        }) &&
        !ended)
      return "";
    if (ended) pid_ = -1;
    return "tinyproxy did not come up: " + ReadFile(output) + ReadFile(dir_ / "tinyproxy.log");
  }

  std::string port() const { return std::to_string(port_); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class ProxyTest : public ZarvTest {
 protected:
  ProcessResult Setup(const std::string& proxy_host) {
    return Run({"-s", "-v", "--login", "jane", "--passwd", "s3cret", "--target", "site",
                "--useProxy", "--proxyHost", proxy_host, "--proxyPort", proxy_.port()});
  }

  // Starts tinyproxy, and has the service answer a setup and a job list
  // that come through it; why tinyproxy could not start, else "".
  std::string StartTinyproxy() {
    if (!FileExists(kTinyproxy)) return "tinyproxy is not installed";
    const std::string why = proxy_.Start();
    if (!why.empty()) return why;
    service().Script("setup", 200, kSetupAnswer);
    service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
    return "";
  }

  Tinyproxy proxy_;
};

TEST_F(ProxyTest, CredentialsInTheProxyHostReachTheProxyAndAreShownNowhere) {
  const std::string why = StartTinyproxy();
  if (!why.empty()) SKIP_OR_FAIL_IN_CI(why);
  TestService& service = this->service();

  // Without credentials, or with wrong ones, the proxy answers 407 itself,
  // and closes without reading the request's body: the reset that follows
  // may come before libcurl has read the answer (the entries that follow are
  // the next test's).
  for (const std::string host : {"127.0.0.1", "jane:wr0ngPass@127.0.0.1"}) {
    SCOPED_TRACE(host);
    RemoveTree(DataDir());
    ProcessResult r = Setup(host);
    EXPECT_THAT(r.exit_code, testing::AnyOf(ExitStatusFor(kResultHttpStatus),
                                            ExitStatusFor(kResultTransferFailed)));
    for (const std::string& shown : {r.out, r.err, Log()})
      EXPECT_THAT(shown, Not(HasSubstr("wr0ngPass")));
    EXPECT_FALSE(FileExists(ConfPath()));
  }
  EXPECT_TRUE(service.Requests().empty());

  RemoveTree(DataDir());
  const std::string host = std::string(kProxyUser) + ":" + kProxyPassword + "@127.0.0.1";
  ProcessResult setup = Setup(host);
  EXPECT_EQ(setup.exit_code, ExitStatusFor(kResultOk)) << setup.err;
  // zarv.conf keeps it, for the syncs; it is its owner's alone.
  EXPECT_THAT(ReadFile(ConfPath()), HasSubstr("proxyHost=" + host + ";\n"));
  EXPECT_EQ(FileMode(ConfPath()), 0600);

  ProcessResult sync = Run({"-j", "-v"});
  EXPECT_EQ(sync.exit_code, ExitStatusFor(kResultOk)) << sync.err;
  EXPECT_EQ(ReadFile(At(kJobsFileName)), "0,5,csv,1\r\njob\r\n");
  // The configuration's echo shows the host with its password masked.
  EXPECT_THAT(sync.out, HasSubstr("conf_parser: [SETUP] proxyHost=jane:***@127.0.0.1\n"));
  EXPECT_THAT(sync.out, HasSubstr("key = proxyHost; value = jane:***@127.0.0.1\n"));
  for (const std::string& shown : {setup.out, setup.err, sync.out, sync.err, Log()})
    EXPECT_THAT(shown, Not(HasSubstr(kProxyPassword)));

  // Both went through the proxy, which names itself to the service.
  std::vector<RecordedRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests)
    EXPECT_THAT(request.header("Via"), HasSubstr("tinyproxy")) << request.target;
}

// The test service stands in for a proxy that answers 407 in full: the
// entry after it says how to give credentials, or that those given were
// refused, without showing them.
TEST_F(ProxyTest, ProxyAskingForCredentialsSaysHowToGiveThem) {
  TestService& proxy = this->service();
  proxy.Script("setup", 407, "credentials, please");
  proxy.Script("jobs", 407, "credentials, please");
  env_.service_url = "http://zarv.invalid/pvr";  // reached through the proxy only
  const std::string port = std::to_string(proxy.port());
  const struct {
    std::string host;
    std::string next_step;
  } cases[] = {
      {"127.0.0.1",
       "Error: the proxy 127.0.0.1 asks for credentials: run the setup again with --proxyHost "
       "USER@127.0.0.1 (it asks for the password, or reads it with --proxyPasswdFile), or write "
       "USER:PASSWORD@127.0.0.1 into proxyHost in zarv.conf"},
      {"jane@127.0.0.1",
       "Error: the proxy jane@127.0.0.1 asks for credentials: run the setup again with --proxyHost "
       "USER@127.0.0.1 (it asks for the password, or reads it with --proxyPasswdFile), or write "
       "USER:PASSWORD@127.0.0.1 into proxyHost in zarv.conf"},
      {"jane:wr0ngPass@127.0.0.1",
       "Error: the proxy jane:***@127.0.0.1 refuses the credentials given: check USER:PASSWORD "
       "in its proxyHost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    RemoveTree(DataDir());
    ProcessResult r = Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site",
                           "--useProxy", "--proxyHost", c.host, "--proxyPort", port});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultHttpStatus));
    EXPECT_THAT(Messages(), ElementsAre("Info: setup started", "Error: server status received: 407",
                                        c.next_step, "Info: leaving with error 601"));
    EXPECT_FALSE(FileExists(ConfPath()));

    // A sync with the proxy in zarv.conf is told the same.
    WriteConf(SyncedConf() + "[Connect]\nuseProxy=1;\nproxyHost=" + c.host +
              ";\nproxyPort=" + port + ";\n");
    unlink(LogPath().c_str());
    ProcessResult sync = Run({"-j", "-f"});
    EXPECT_EQ(sync.exit_code, ExitStatusFor(kResultHttpStatus));
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs", "Error: server status received: 407",
                                        c.next_step, "Info: leaving with error 601"));
    for (const std::string& shown : {r.out, r.err, sync.out, sync.err, Log()})
      EXPECT_THAT(shown, Not(HasSubstr("wr0ngPass")));
  }
}

// The setup's command line for a way of giving the password, and what it
// writes to standard input.
std::vector<std::string> SetupArgs(const PasswordWay& way, const std::string& port,
                                   const std::string& file) {
  std::vector<std::string> args = {"-s",          "--login",  "jane",        "--passwd",
                                   "s3cret",      "--target", "site",        "--useProxy",
                                   "--proxyHost", way.host,   "--proxyPort", port};
  if (!way.file.empty()) args.insert(args.end(), {"--proxyPasswdFile", file});
  if (!way.input.empty()) args.insert(args.end(), {"--proxyPasswdFile", "-"});
  return args;
}

// Runs the setup the way `way` says; its result, what it showed in `shown`.
int RunSetup(ZarvTest& test, ZarvEnv env, const PasswordWay& way, const std::string& port,
             const std::string& file, std::string* shown) {
  if (!way.file.empty()) WriteFile(file, way.file, 0600);
  const std::vector<std::string> args = SetupArgs(way, port, file);
  if (!way.typed.empty()) return RunOnTheTerminal(env, args, way.typed, shown);
  env.input = way.input;
  ProcessResult r = RunZarvBinary(env, args);
  *shown = r.out + r.err;
  (void)test;
  return r.exit_code;
}

const PasswordWay kOddWays[] = {
    {"raw in --proxyHost", std::string("jane:") + kOddPassword + "@127.0.0.1", "", "", ""},
    {"escaped in --proxyHost", std::string("jane:") + kOddEscaped + "@127.0.0.1", "", "", ""},
    {"from a file", "jane@127.0.0.1", std::string(kOddPassword) + "\n", "", ""},
    {"from standard input", "jane@127.0.0.1", "", std::string(kOddPassword) + "\n", ""},
    {"at the prompt", "jane@127.0.0.1", "", "", std::string(kOddPassword) + "\n"},
};

TEST_F(ProxyTest, AnyPasswordReachesTheProxyByteForByteHoweverItIsGiven) {
  TestService& proxy = this->service();
  proxy.Script("setup", 200, kSetupAnswer);
  proxy.Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  env_.service_url = "http://zarv.invalid/pvr";  // reached through the proxy only
  const std::string port = std::to_string(proxy.port());
  const std::string file = home_ / "proxy-password";
  for (const PasswordWay& way : kOddWays) {
    SCOPED_TRACE(way.name);
    RemoveTree(DataDir());
    std::string shown;
    ASSERT_EQ(RunSetup(*this, env_, way, port, file, &shown), 0) << shown;
    ASSERT_FALSE(proxy.Requests().empty());
    EXPECT_EQ(proxy.Requests().back().header("Proxy-Authorization"), kOddAuthorization);
    // Given whole, it is kept as given; else escaped, so that it reads back.
    const std::string stored = way.host.find(':') != std::string::npos
                                   ? way.host
                                   : std::string("jane:") + kOddEscaped + "@127.0.0.1";
    EXPECT_THAT(ReadFile(ConfPath()), HasSubstr("proxyHost=" + stored + ";\n"));

    ProcessResult sync = Run({"-j", "-f", "-v"});
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    EXPECT_EQ(proxy.Requests().back().header("Proxy-Authorization"), kOddAuthorization);
    for (const std::string& text : {shown, sync.out, sync.err, Log()}) {
      EXPECT_THAT(text, Not(HasSubstr(kOddPassword)));
      EXPECT_THAT(text, Not(HasSubstr(kOddEscaped)));
    }
  }
}

TEST_F(ProxyTest, PasswordFileMistakesChangeNothing) {
  TestService& proxy = this->service();
  proxy.Script("setup", 200, kSetupAnswer);
  const std::string port = std::to_string(proxy.port());
  WriteConf("[SETUP]\nlogin=old;\n");
  const std::string file = home_ / "proxy-password";
  WriteFile(file, "pw\n", 0600);
  WriteFile(home_ / "long", std::string(5000, 'x') + "\n", 0600);
  const struct {
    std::string host;
    std::string file;
    std::string error;
  } cases[] = {
      {"127.0.0.1", file,
       "Error: --proxyPasswdFile needs the proxy's user in --proxyHost USER@HOST"},
      {"jane:pw@127.0.0.1", file,
       "Error: --proxyHost USER:PASSWORD@HOST gives the proxy's password already; drop it there "
       "or leave out --proxyPasswdFile"},
      {"jane@127.0.0.1", home_ / "missing",
       "Error: cannot read the proxy's password from " + home_ / "missing" +
           ": No such file or directory"},
      {"jane@127.0.0.1", home_ / "long",
       "Error: cannot read the proxy's password from " + home_ / "long" +
           ": its first line is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    unlink(LogPath().c_str());
    ProcessResult r =
        Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site", "--useProxy",
             "--proxyHost", c.host, "--proxyPort", port, "--proxyPasswdFile", c.file});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
    EXPECT_THAT(Messages(), ElementsAre(c.error, "Info: leaving with error 106"));
    EXPECT_EQ(ReadFile(ConfPath()), "[SETUP]\nlogin=old;\n");
  }
  EXPECT_TRUE(proxy.Requests().empty());
}

// A password file that gives no whole password, or one that zarv.conf could
// not hold once escaped with the user and host, is refused before anything
// is sent. The line end counts alike at every length.
TEST_F(ProxyTest, PasswordFileIsJudgedWholeBeforeAnythingIsSent) {
  TestService& proxy = this->service();
  proxy.Script("setup", 200, kSetupAnswer);
  const std::string port = std::to_string(proxy.port());
  WriteConf("[SETUP]\nlogin=old;\n");
  const std::string file = home_ / "proxy-password";
  const std::string from_file = "Error: cannot read the proxy's password from " + file + ": ";
  // "jane:" and "@127.0.0.1" take 15 bytes of the 4095.
  const std::string too_long =
      "Error: --proxyHost with the proxy's password escaped is 4110 bytes; zarv.conf holds at most "
      "4095 in a value";
  const struct {
    const char* name;
    std::string file;   // its contents; "" and `input` for standard input
    std::string input;  // standard input's
    std::string error;
  } cases[] = {
      {"a zero byte", std::string("ab\0cd\n", 6), "",
       from_file + "its first line holds a zero byte"},
      {"an empty file", "", "", from_file + "its first line is empty"},
      {"an empty line", "\r\nsecond\n", "", from_file + "its first line is empty"},
      {"empty standard input", "", "-",
       "Error: cannot read the proxy's password from standard input: its first line is empty"},
      {"4095 bytes", std::string(4095, 'x') + "\n", "", too_long},
      {"1365 bytes escaped", std::string(1365, '%') + "\n", "", too_long},
      {"4096 bytes, LF", std::string(4096, 'x') + "\n", "",
       "Error: --proxyHost with the proxy's password escaped is 4111 bytes; zarv.conf holds at "
       "most 4095 in a value"},
      {"4096 bytes, CR LF", std::string(4096, 'x') + "\r\n", "",
       "Error: --proxyHost with the proxy's password escaped is 4111 bytes; zarv.conf holds at "
       "most 4095 in a value"},
      {"4097 bytes, CR LF", std::string(4097, 'x') + "\r\n", "",
       from_file + "its first line is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(LogPath().c_str());
    if (c.input.empty()) WriteFile(file, c.file, 0600);
    env_.input = "";
    std::vector<std::string> args = {"-s",
                                     "--login",
                                     "jane",
                                     "--passwd",
                                     "s3cret",
                                     "--target",
                                     "site",
                                     "--useProxy",
                                     "--proxyHost",
                                     "jane@127.0.0.1",
                                     "--proxyPort",
                                     port,
                                     "--proxyPasswdFile",
                                     c.input.empty() ? file : "-"};
    ProcessResult r = RunZarvBinary(env_, args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
    EXPECT_THAT(Messages(), ElementsAre(c.error, "Info: leaving with error 106"));
    EXPECT_EQ(ReadFile(ConfPath()), "[SETUP]\nlogin=old;\n");
  }
  EXPECT_TRUE(proxy.Requests().empty());

  // The longest password that fits is taken, with either line end.
  env_.service_url = "http://zarv.invalid/pvr";  // reached through the proxy only
  for (const char* line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(line_end));
    RemoveTree(DataDir());
    WriteFile(file, std::string(4080, 'x') + line_end, 0600);
    ProcessResult r =
        Run({"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site", "--useProxy",
             "--proxyHost", "jane@127.0.0.1", "--proxyPort", port, "--proxyPasswdFile", file});
    EXPECT_EQ(r.exit_code, 0) << r.err << Log();
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "SETUP", "proxyHost"),
              "jane:" + std::string(4080, 'x') + "@127.0.0.1");
  }
}

// Through tinyproxy, whose BasicAuth takes letters and digits only: the
// ways that keep the password off the command line reach it, and a wrong
// password, which it answers with 401 and a reset, is named as the proxy's.
TEST_F(ProxyTest, TinyproxyTakesThePasswordFromAFileStandardInputOrThePrompt) {
  const std::string why = StartTinyproxy();
  if (!why.empty()) SKIP_OR_FAIL_IN_CI(why);
  TestService& service = this->service();
  const std::string file = home_ / "proxy-password";
  const std::string line = std::string(kProxyPassword) + "\n";
  const PasswordWay ways[] = {
      {"from a file", "jane@127.0.0.1", line, "", ""},
      {"from standard input", "jane@127.0.0.1", "", line, ""},
      {"at the prompt", "jane@127.0.0.1", "", "", line},
  };
  for (const PasswordWay& way : ways) {
    SCOPED_TRACE(way.name);
    RemoveTree(DataDir());
    std::string shown;
    ASSERT_EQ(RunSetup(*this, env_, way, proxy_.port(), file, &shown), 0) << shown;
    ProcessResult sync = Run({"-j", "-f"});
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    for (const std::string& text : {shown, sync.out, sync.err, Log()})
      EXPECT_THAT(text, Not(HasSubstr(kProxyPassword)));
    EXPECT_THAT(service.Requests().back().header("Via"), HasSubstr("tinyproxy"));
  }

  RemoveTree(DataDir());
  std::string shown;
  const PasswordWay wrong = {"wrong", "jane@127.0.0.1", "wr0ngPass\n", "", ""};
  const int code = RunSetup(*this, env_, wrong, proxy_.port(), file, &shown);
  EXPECT_THAT(
      code, testing::AnyOf(ExitStatusFor(kResultHttpStatus), ExitStatusFor(kResultTransferFailed)));
  EXPECT_THAT(Messages(), testing::Contains("Error: the proxy jane:***@127.0.0.1 refuses the "
                                            "credentials given: check USER:PASSWORD in its "
                                            "proxyHost"));
  EXPECT_THAT(shown + Log(), Not(HasSubstr("wr0ngPass")));
}

// Whether `text` holds `secret` in any of the forms zarv holds it.
bool HoldsSecret(const std::string& text) {
  return text.find(kOddPassword) != std::string::npos ||
         text.find(kOddEscaped) != std::string::npos;
}

// Cores of a sanitized build map its shadow memory: tens of GB where one is
// written whole. These limits cut them short (a core cut short still
// counts as one).
constexpr const char* kCoreLimit = "--core=268435456";
constexpr const char* kGcoreLimit = "--fsize=268435456";

// What the core dumps left in `dir` show: whether there is any, and
// whether one holds the secret. Read piece by piece: a sanitized build's
// core is large.
struct Cores {
  bool any = false;
  bool secret = false;
};
Cores CoresIn(const std::string& dir) {
  Cores found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("core", 0) != 0) continue;
    found.any = true;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string window;
    std::vector<char> piece(1 << 20);
    while (!found.secret) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (in.gcount() <= 0) break;
      // What the last piece ended with may begin a match.
      window.erase(0, window.size() > 64 ? window.size() - 64 : 0);
      window.append(piece.data(), static_cast<size_t>(in.gcount()));
      found.secret = HoldsSecret(window);
    }
  }
  return found;
}

// Whether gcore, run through `wrapper`, could write a core of process `pid`
// into `dir`.
bool GcoreOf(pid_t pid, const std::vector<std::string>& wrapper, const std::string& dir) {
  ProcessSpec gcore;
  gcore.argv = wrapper;
  gcore.argv.insert(gcore.argv.end(), {"/usr/bin/prlimit", kGcoreLimit, "--", "/usr/bin/gcore",
                                       "-o", dir + "/core", std::to_string(pid)});
  gcore.env = {"PATH=/usr/bin:/bin"};
  RunProcess(gcore);
  return CoresIn(dir).any;
}

// A setup that holds the proxy's password (and the access hash) while its
// request waits: the password is not on its command line or in its
// environment, and no core dump holds it: a SIGQUIT with dumps allowed
// leaves none. Where the kernel writes cores elsewhere (a core_pattern that
// pipes), gcore stands in, run as the same unprivileged user as zarv (root
// could read any process).
TEST_F(ProxyTest, NoCoreDumpOrProcFileShowsTheProxyPassword) {
  TestService& proxy = this->service();
  proxy.Script("setup", 200, kSetupAnswer);
  env_.service_url = "http://zarv.invalid/pvr";
  const std::string port = std::to_string(proxy.port());
  TempDir cores;
  chmod(cores.path().c_str(), 0777);
  // A dumpable process leaves its core in its working directory: then the
  // test can see one from zarv too.
  ProcessSpec control;
  control.argv = {"/usr/bin/prlimit",
                  "--core=unlimited",
                  "--",
                  "/bin/sh",
                  "-c",
                  "cd \"$1\" && kill -QUIT $$",
                  "sh",
                  cores.path()};
  control.env = {"PATH=/usr/bin:/bin"};
  RunProcess(control);
  const bool by_signal = CoresIn(cores.path()).any;
  std::vector<std::string> as_user;
  if (!by_signal) {
    if (!FileExists("/usr/bin/gcore"))
      SKIP_OR_FAIL_IN_CI("no core in the working directory, no gcore");
    if (geteuid() == 0) {
      as_user = kAsNobody;
      chmod(home_.path().c_str(), 0755);
      ASSERT_EQ(chown(home_.path().c_str(), kNobody, kNobody), 0);
    }
    // gcore can dump a dumpable process of the same user here.
    ProcessSpec sleeper;
    sleeper.argv = as_user;
    sleeper.argv.insert(sleeper.argv.end(),
                        {"/bin/sh", "-c", "echo $$ >\"$0\"; exec sleep 30", home_ / "sleeper.pid"});
    sleeper.env = {"PATH=/usr/bin:/bin"};
    auto sleeping = std::async(std::launch::async, [&] { return RunProcess(sleeper); });
    ASSERT_TRUE(Eventually([&] { return ReadFile(home_ / "sleeper.pid").ends_with("\n"); }));
    const pid_t sleeper_pid = PidIn(home_ / "sleeper.pid");
    const bool gcore_works = GcoreOf(sleeper_pid, as_user, cores.path());
    kill(sleeper_pid, SIGKILL);
    sleeping.wait();
    if (!gcore_works) SKIP_OR_FAIL_IN_CI("gcore cannot dump a process of its own user here");
  }
  for (const auto& entry : std::filesystem::directory_iterator(cores.path()))
    std::filesystem::remove(entry.path());

  const std::string file = home_ / "proxy-password";
  WriteFile(file, std::string(kOddPassword) + "\n", 0600);
  if (!as_user.empty()) {
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  proxy.Hold("setup");
  env_.wrapper = as_user;
  if (by_signal) {
    env_.wrapper = {"/usr/bin/prlimit",
                    "--core=unlimited",
                    "--",
                    "/bin/sh",
                    "-c",
                    "cd \"$1\" && shift && exec \"$@\"",
                    "sh",
                    cores.path()};
  }
  // ASan would keep any core from being written.
  env_.extra = {"ASAN_OPTIONS=detect_leaks=0:disable_coredump=0"};
  BackgroundRun run(
      env_, {"-s", "--login", "jane", "--target", "site", "--passwd", "s3cret", "--useProxy",
             "--proxyHost", "jane@127.0.0.1", "--proxyPort", port, "--proxyPasswdFile", file});
  ASSERT_TRUE(proxy.AwaitRequests("setup", 1));
  const pid_t pid = run.Pid();
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_FALSE(HoldsSecret(ReadFile(proc + "/cmdline")));
  EXPECT_FALSE(HoldsSecret(ReadFile(proc + "/environ")));  // "" when not readable
  if (by_signal) {
    run.Signal(SIGQUIT);
  } else {
    EXPECT_FALSE(GcoreOf(pid, as_user, cores.path())) << "gcore could attach";
  }
  proxy.Release("setup");
  ProcessResult r = run.Wait();
  EXPECT_EQ(r.term_signal, by_signal ? SIGQUIT : 0);
  const Cores left = CoresIn(cores.path());
  EXPECT_FALSE(left.secret);
  EXPECT_FALSE(left.any) << "no core at all: zarv is not dumpable";
  env_.wrapper.clear();
  env_.extra.clear();
}

}  // namespace
