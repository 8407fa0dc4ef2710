/*
 * Assembles the command line and the environment of a zarv process and hands both to RunProcess. A
 * background run goes the same way on a second thread, with a shell put in front of the wrapper;
 * the pid file that shell writes is how the test's thread learns which process to signal.
 */
#include "support/zarv_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/ci.h"

const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv",
                                            "--reuid=" + std::to_string(kNobody),
                                            "--regid=" + std::to_string(kNobody), "--clear-groups"};

const char* const kZarvBinary = ZARV_BINARY;

ProcessResult RunZarvBinary(const ZarvEnv& env, const std::vector<std::string>& args,
                            const std::string& argv0) {
  ProcessSpec command;
  command.argv = env.wrapper;
  if (!argv0.empty()) {
    // The program stays the binary; bash's exec -a hands it another argv[0].
    command.argv.insert(command.argv.end(), {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0});
  }
  // With `argv0` set, bash takes it as "$0", and the binary and `args` added from here on become
  // its "$@".
  command.argv.push_back(ZARV_BINARY);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  bool own_asan_options = false;
  for (const std::string& e : env.extra) own_asan_options |= e.rfind("ASAN_OPTIONS=", 0) == 0;
  // The default gives way to an entry in `extra`, so that the environment never holds two of that
  // name from here.
  if (!own_asan_options) command.env.push_back("ASAN_OPTIONS=detect_leaks=1");
  if (!env.home.empty()) command.env.push_back("HOME=" + env.home);
  if (!env.service_url.empty()) command.env.push_back("ZARV_SERVICE_URL=" + env.service_url);
  command.env.insert(command.env.end(), env.extra.begin(), env.extra.end());
  command.measure_peak_rss = env.measure_peak_rss;
  command.input = env.input;
  return RunProcess(command);
}

// The pid file is the shell's "$0"; "$@" then starts with the wrapper `env` came with. Each
// program on the way replaces itself by the next, so the noted pid ends up as zarv's.
BackgroundRun::BackgroundRun(ZarvEnv env, const std::vector<std::string>& args)
    : pid_file_(dir_ / "zarv.pid") {
  std::vector<std::string> wrapper = {
      "/bin/sh", "-c", "echo $$ > \"$0\" && exec env --default-signal \"$@\"", pid_file_};
  env.wrapper.insert(env.wrapper.begin(), wrapper.begin(), wrapper.end());
  result_ = std::async(std::launch::async, [env, args] { return RunZarvBinary(env, args); });
}

BackgroundRun::~BackgroundRun() {
  // After Wait() the future is no longer valid and there is nothing left to wait for.
  if (result_.valid()) result_.wait();
}

pid_t BackgroundRun::Pid() const {
  // The line is whole once its newline is there.
  if (!Eventually([&] { return ReadFile(pid_file_).ends_with("\n"); })) return -1;
  return PidIn(pid_file_);
}

void BackgroundRun::Signal(int signal_number) const {
  const pid_t pid = Pid();
  // Stops before kill() can see -1, which would signal every process the user may signal.
  ASSERT_GT(pid, 0) << "zarv did not start";
  ASSERT_EQ(kill(pid, signal_number), 0);
}

ProcessResult BackgroundRun::Wait() {
  // get() empties the future, so this works once per run.
  return result_.get();
}
