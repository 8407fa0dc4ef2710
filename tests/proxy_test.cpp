// Through a real proxy that asks for credentials (tinyproxy with BasicAuth on
// 127.0.0.1): given as --proxyHost USER:PASSWORD@HOST they reach it, and the
// password is shown nowhere but kept in zarv.conf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/result_code.h"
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

  Tinyproxy proxy_;
};

TEST_F(ProxyTest, CredentialsInTheProxyHostReachTheProxyAndAreShownNowhere) {
  if (!FileExists(kTinyproxy)) SKIP_OR_FAIL_IN_CI("tinyproxy is not installed");
  const std::string why = proxy_.Start();
  if (!why.empty()) SKIP_OR_FAIL_IN_CI(why);
  TestService& service = this->service();
  service.Script("setup", 200, kSetupAnswer);
  service.Script("jobs", 200, "0,5,csv,1\r\njob\r\n");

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
       "USER:PASSWORD@127.0.0.1, or write them so into proxyHost in zarv.conf"},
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

}  // namespace
