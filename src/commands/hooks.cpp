#include "commands/hooks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/data_set.h"
#include "base/file_names.h"
#include "base/log.h"
#include "config/conf.h"

namespace {

// Longest script path we run; longer ones are skipped.
constexpr size_t kMaxScriptPath = 4096;

// Only async-signal-safe calls from here: runs in the child between fork and
// exec. A file without an interpreter line is handed to the shell as its
// argument, never as a command line.
[[noreturn]] void ExecScript(const char* path, char* const* argv, char* const* shell_argv) {
  signal(SIGXFSZ, SIG_DFL);  // zarv ignores it; an ignored signal survives exec
  execv(path, argv);
  if (errno == ENOEXEC) execv(shell_argv[0], shell_argv);
  // The exit codes a shell reports for a command it cannot run.
  _exit(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
}

// The wait status of the script, or -1 when it could not be started.
int RunAndWait(const std::string& path) {
  std::string shell = "/bin/sh";
  std::string script = path;
  std::vector<char*> argv = {script.data(), nullptr};
  std::vector<char*> shell_argv = {shell.data(), script.data(), nullptr};

  // Buffered output must not be written twice, once by each process.
  fflush(stdout);
  fflush(stderr);

  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) ExecScript(script.c_str(), argv.data(), shell_argv.data());

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

void RunActionScript(const DataSet& set) {
  const char* dir = conf_dir();
  if (!dir) return;

  std::string path = PathIn(dir, set.hook);
  if (path.size() > kMaxScriptPath) return;
  if (!IsExecutableByUser(path.c_str())) return;

  int status = RunAndWait(path);
  WriteLog("Info: calling %s returned %d\n", set.hook, status);
}

bool IsExecutableByUser(const char* path) {
  if (!path) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return MayExecute(st, geteuid(), getegid());
}

bool MayExecute(const struct stat& st, uid_t euid, gid_t egid) {
  if (!S_ISREG(st.st_mode)) return false;
  mode_t mode = st.st_mode;
  if (st.st_uid == euid && (mode & S_IXUSR)) return true;
  if (st.st_gid == egid && (mode & S_IXGRP) && (mode & S_IXUSR)) return true;
  return (mode & S_IXUSR) && (mode & S_IXGRP) && (mode & S_IXOTH);
}
