// zarv_test_launch FD PROGRAM [ARG...]: runs PROGRAM as a child of its own,
// writes the child's peak resident set size (KiB, wait4's ru_maxrss) in
// decimal to file descriptor FD, and ends as the child ended.
//
// Tests start their children with posix_spawn, which shares the test's
// memory until exec, and the kernel carries that memory's peak into the
// child's count. A child forked from this small program starts afresh.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: zarv_test_launch FD PROGRAM [ARG...]\n");
    return 127;
  }
  const int fd = atoi(argv[1]);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execve(argv[2], argv + 2, environ);
    _exit(127);
  }

  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const std::string rss = std::to_string(usage.ru_maxrss);
  if (write(fd, rss.data(), rss.size()) < 0) return 127;
  close(fd);

  if (WIFSIGNALED(status)) {
    // End by the same signal, without a core file of this program.
    const int sig = WTERMSIG(status);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    return 128 + sig;
  }
  return WEXITSTATUS(status);
}
