// The password at the prompt and in memory: the terminal is given back
// however the prompt ends, and a run that holds a password or the access
// hash cannot be dumped or read by a debugger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/terminal.h"
#include "support/zarv_test.h"

using testing::HasSubstr;

namespace {

void Survive(int) {}

class PromptTest : public ZarvTest {};

TEST_F(PromptTest, TheTerminalIsGivenBackHoweverThePromptEnds) {
  service().Script("setup", 200, kSetupAnswer);
  ZarvEnv env = env_;
  env.wrapper = kOnTheTerminal;
  const struct {
    const char* name;
    const char* typed;  // written to the terminal after the prompt
    int sent;           // else this signal is sent to the terminal's process group
    int ended_by;       // the signal that ends zarv, or 0
  } cases[] = {
      {"a line", "s3cret\n", 0, 0},      {"end of input", "\x04", 0, 0},
      {"Ctrl-C", "\x03", 0, SIGINT},     {"Ctrl-\\", "\x1c", 0, SIGQUIT},
      {"SIGTERM", "", SIGTERM, SIGTERM}, {"SIGHUP", "", SIGHUP, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The terminal's first process stays to report; zarv, in its process
      // group, gets what the terminal sends.
      struct sigaction survive {};
      survive.sa_handler = Survive;
      for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(s, &survive, nullptr);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      struct termios before {};
      tcgetattr(STDIN_FILENO, &before);
      ProcessResult r = RunZarvBinary(env, {"-s", "--login", "jane", "--target", "site.example"});
      struct termios after {};
      tcgetattr(STDIN_FILENO, &after);
      printf("\nRESULT %d %d %d %d END\n", r.exit_code, r.term_signal,
             before.c_lflag == after.c_lflag ? 1 : 0, (after.c_lflag & ECHO) ? 1 : 0);
      fflush(stdout);
      _exit(0);
    }
    std::string seen = ReadUntil(master, "Password: ");
    ASSERT_THAT(seen, HasSubstr("Password: "));
    if (c.typed[0]) {
      ASSERT_EQ(write(master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
    }
    if (c.sent) {
      ASSERT_EQ(kill(-pid, c.sent), 0);
    }
    seen = ReadUntil(master, "END\n");
    if (seen.find("END\n") == std::string::npos) kill(-pid, SIGKILL);  // no report: it hangs
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);

    std::istringstream result(seen.substr(seen.find("RESULT") + 6));
    int exit_code = -2, term_signal = -2, same = -2, echo = -2;
    result >> exit_code >> term_signal >> same >> echo;
    EXPECT_EQ(term_signal, c.ended_by) << seen;
    if (!c.ended_by) {
      EXPECT_NE(exit_code, -1) << seen;
    }
    EXPECT_EQ(same, 1) << "the terminal's local modes as before";
    EXPECT_EQ(echo, 1);
  }
  // The line was the password.
  EXPECT_THAT(ReadFile(ConfPath()), HasSubstr(std::string("hash=") + kJaneHash + ";\n"));
}

// Whether process `pid` may be dumped: the /proc files (not the directory)
// of one that may not belong to root. It must not be root's own.
bool Dumpable(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  EXPECT_EQ(stat((proc + "/environ").c_str(), &st), 0);
  std::string status = ReadFile(proc + "/status");
  uid_t uid = static_cast<uid_t>(std::stoul(status.substr(status.find("\nUid:") + 5)));
  EXPECT_NE(uid, 0u) << "a run of root's tells nothing";
  return st.st_uid == uid;
}

TEST_F(PromptTest, ARunCannotBeDumpedWhileItHoldsThePasswordOrTheHash) {
  ASSERT_EQ(mkdir(DataDir().c_str(), 0755), 0);
  // As root the run is made another user's, to tell the owners apart.
  if (geteuid() == 0) {
    chmod(home_.path().c_str(), 0755);
    ASSERT_EQ(chown(home_.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(DataDir().c_str(), kNobody, kNobody), 0);
    env_.wrapper = kAsNobody;
  }
  service().Script("setup", 200, kSetupAnswer);
  service().Hold("setup");
  const std::vector<std::string> password_options[] = {
      {"-s", "--passwd", "s3cret"},
      {"-sv", "--pass=s3cret"},
  };
  size_t requests = 0;
  for (const auto& options : password_options) {
    SCOPED_TRACE(options[1]);
    WriteFile(LogPath(), "", 0666);
    // The password waits in memory while another run holds the lock.
    WriteFile(At(kLockFileName), "", 0600);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(At(kLockFileName).c_str(), kNobody, kNobody), 0);
    }
    auto lock = std::make_unique<HeldLock>(At(kLockFileName));

    std::vector<std::string> args = options;
    args.insert(args.end(), {"--login", "jane", "--target", "site"});
    BackgroundRun run(env_, args);
    EXPECT_TRUE(Eventually([&] { return Log().find("waiting for another") != std::string::npos; }));
    EXPECT_FALSE(Dumpable(run.Pid()));
    lock.reset();

    // The request is made from the hash; the password is wiped by then, but
    // the hash is a secret too.
    EXPECT_TRUE(service().AwaitRequests("setup", ++requests));
    EXPECT_FALSE(Dumpable(run.Pid()));
    service().Release("setup");
    EXPECT_EQ(run.Wait().exit_code, ExitStatusFor(kResultOk));
    service().Hold("setup");
  }

  // A sync holds the hash from zarv.conf, and maybe the proxy's password.
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  service().Hold("jobs");
  BackgroundRun sync(env_, {"-j", "-f"});
  EXPECT_TRUE(service().AwaitRequests("jobs", 1));
  EXPECT_FALSE(Dumpable(sync.Pid()));
  service().Release("jobs");
  EXPECT_EQ(sync.Wait().exit_code, ExitStatusFor(kResultOk));
}

}  // namespace
