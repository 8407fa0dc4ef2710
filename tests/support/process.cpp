/*
 * Runs a child process with its standard streams on pipes, and supplies the scratch-file, polling
 * and locking helpers that tests build on. RunProcess spawns the child, drops the child's pipe
 * ends, pumps data until the input is closed and both outputs have ended, and only then reaps the
 * child and reads the reported peak. TempDir cleans up through RemoveTree, and ProcessEnded polls
 * /proc through Eventually and ReadFile. Failed setup mostly throws std::runtime_error, while
 * HeldLock reports through gtest expectations.
 */
#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// The pointers alias the strings' own buffers, so `strings` must outlive the result unchanged. The
// null at the end is how posix_spawn finds the end of the array.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The launcher's file descriptor for the peak it reports.
constexpr int kRssFd = 3;

// The number the launcher wrote, or -1.
long ReadReportedRss(int fd) {
  std::string text;
  char buf[64];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
    if (r > 0) text.append(buf, static_cast<size_t>(r));
  return text.empty() ? -1 : atol(text.c_str());
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& command) {
  int out_pipe[2], err_pipe[2], in_pipe[2], rss_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0 ||
      (command.measure_peak_rss && pipe2(rss_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

  std::vector<std::string> args = command.argv;
  if (command.measure_peak_rss) {
    // This copy comes after the three standard streams because descriptor 3 may itself be one of
    // the pipe ends copied above; by now it is no longer needed there.
    posix_spawn_file_actions_adddup2(&actions, rss_pipe[1], kRssFd);
    // {"/bin/x", "-a"} becomes {launcher, "3", "/bin/x", "-a"}, so argv[0] below is the launcher.
    args.insert(args.begin(), {ZARV_TEST_LAUNCH_BINARY, std::to_string(kRssFd)});
  }
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(command.env);
  // Every signal at its default action and none blocked, as cron starts a
  // command: an action the test inherited (SIGPIPE, SIGXFSZ ignored) must
  // not stand in for zarv's own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end of an output pipe, reading that pipe would never reach end
  // of file and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rss_pipe[1] >= 0) close(rss_pipe[1]);
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    if (rss_pipe[0] >= 0) close(rss_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + strerror(rc));
  }

  // Feed standard input and drain both outputs together, so that a chatty
  // child never blocks on a full pipe.
  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (command.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // A child that exits without reading all its input would otherwise end the test by SIGPIPE; with
  // the signal ignored, write fails and the loop closes the pipe. The setting is process-wide and
  // outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  int open_outputs = 2;
  while (open_outputs > 0 || in_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, POLLHUP and POLLERR too: a closed pipe may report nothing else, and the
      // read or write below then finds the end.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, command.input.data() + written, command.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write drops the rest of the input. Closing the pipe is what gives the child end
        // of file.
        if (w < 0 || written == command.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else {
        // End of file and read errors both land here; the -1 keeps the descriptor out of the next
        // poll.
        close(fds[i].fd);
        if (fds[i].fd == out_pipe[0])
          out_pipe[0] = -1;
        else
          err_pipe[0] = -1;
        --open_outputs;
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The launcher's few digits fit in the pipe's buffer, so it can write them and exit before
  // anyone reads.
  if (rss_pipe[0] >= 0) {
    result.max_rss_kb = ReadReportedRss(rss_pipe[0]);
    close(rss_pipe[0]);
  }
  // Exit status 3 gives exit_code 3 and term_signal 0; death by SIGKILL leaves exit_code at -1 and
  // gives term_signal 9.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

// mkdtemp fills in the six X's in place, so it needs a writable, null-terminated copy of the
// template.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zarv-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  RemoveTree(path_);
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as empty, which PidIn and ProcessEnded rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  // Close-on-exec: a process another test thread starts meanwhile must not
  // keep the file open for writing, or a hook written here could not be
  // executed (ETXTBSY) while that process lives.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  // open's mode is cut by the umask and ignored for an existing file; chmod sets exactly `mode`.
  chmod(path.c_str(), mode);
}

int FileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Make everything writable first, so that tests that remove permissions
  // still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Removing an entry needs permission on its directory, not on the file. The chmod comes before
    // the iterator descends, and links are skipped because chmod would follow them.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The condition is checked before the first sleep, so one that already holds costs no wait.
bool Eventually(const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t PidIn(const std::string& path) {
  const std::string text = ReadFile(path);
  char* end = nullptr;
  const long pid = strtol(text.c_str(), &end, 10);
  // Text after the number, such as a newline, is ignored; an empty or missing file leaves `end` at
  // the start and gives -1.
  return end != text.c_str() && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

bool ProcessEnded(pid_t pid) {
  if (pid < 1) return false;
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  return Eventually([&] {
    const std::string stat = ReadFile(stat_path);
    // The state follows the name, which is in parentheses.
    const size_t name_end = stat.rfind(") ");
    // In "42 (sh) Z 1" the last ") " is at 6, so the state is at 8. Searching from the end copes
    // with a name that itself contains ") ".
    return stat.empty() || (name_end != std::string::npos && stat[name_end + 2] == 'Z');
  });
}

// LOCK_NB makes a lock held elsewhere a failed expectation instead of a hang. Close-on-exec keeps
// programs started meanwhile from holding the lock past the destructor's close.
HeldLock::HeldLock(const std::string& path)
    : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  EXPECT_GE(fd_, 0) << path << ": " << strerror(errno);
  EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
}

HeldLock::~HeldLock() {
  if (fd_ >= 0) close(fd_);
}

void MakeDirectories(const std::string& path) {
  std::filesystem::path p(path);
  std::vector<std::filesystem::path> made;
  // The missing levels are noted before they are made, as existing ones must keep their modes.
  // With only /a present, /a/b/c notes /a/b/c and /a/b.
  for (; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) made.push_back(p);
  std::filesystem::create_directories(path);
  for (const auto& dir : made) chmod(dir.c_str(), 0755);
}
