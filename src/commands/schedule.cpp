#include "commands/schedule.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "config/conf.h"
#include "front/log.h"

namespace {

// Result code of a sync asked for before its interval has passed.
constexpr int32_t kNotInTimeslot = 104;

// Longest script path we run; longer ones are skipped.
constexpr size_t kMaxScriptPath = 4096;

// Minimum seconds between two syncs of types 3, 4 and 5; one second short of
// 24 hours, 12 hours and 10 minutes, so a scheduler firing exactly on the
// period is never turned away by a second of jitter.
uint32_t MinInterval(uint32_t type) {
  switch (type) {
    case 3:
      return 86399;
    case 4:
      return 43199;
    case 5:
      return 599;
    default:
      return 0;
  }
}

// Only async-signal-safe calls from here: runs in the child between fork and
// exec. A file without an interpreter line is handed to the shell as its
// argument, never as a command line.
[[noreturn]] void ExecScript(const char* path, char* const* argv, char* const* shell_argv) {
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

bool IsSyncDue(uint32_t now, uint32_t type, int32_t* result) {
  uint32_t interval = MinInterval(type);
  if (interval == 0) return false;

  // Unsigned on purpose: a lastSync ahead of the clock wraps to a huge
  // elapsed time, so a clock set back does not stall the schedule.
  uint32_t last = static_cast<uint32_t>(conf_get_last_sync(type));
  uint32_t elapsed = now - last;
  if (elapsed >= interval) return true;

  if (result) *result = kNotInTimeslot;
  return false;
}

void RunActionScript(uint32_t type) {
  const char* section = conf_section_name(type);
  const char* dir = conf_dir();
  if (!section || !dir) return;

  std::string path = std::string(dir) + "/" + section + ".action";
  if (path.size() > kMaxScriptPath) return;
  if (!IsExecutableByUser(path.c_str())) return;

  int status = RunAndWait(path);
  WriteLog("Info: calling %s.action returned %d\n", section, status);
}

bool IsExecutableByUser(const char* path) {
  if (!path) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;

  mode_t mode = st.st_mode;
  if (st.st_uid == geteuid() && (mode & S_IXUSR)) return true;
  if (st.st_gid == getegid() && (mode & S_IXGRP) && (mode & S_IXUSR)) return true;
  return (mode & S_IXUSR) && (mode & S_IXGRP) && (mode & S_IXOTH);
}
