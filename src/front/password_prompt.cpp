#include "front/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/stop.h"
#include "base/wipe.h"

namespace {

// Room for the usual password without a wiped reallocation.
constexpr size_t kLineReserve = 128;

// What the signal handlers need; set before they are installed.
struct termios g_saved {};
volatile sig_atomic_t g_echo_off = 0;
int g_out = -1;

void WriteTo(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Gives the terminal back, then lets the signal end zarv as it would have
// without a handler (it is blocked here and arrives when the handler
// returns). Only async-signal-safe calls.
void EndPrompt(int signal_number) {
  if (g_echo_off) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  if (g_out >= 0) WriteTo(g_out, "\n", 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

constexpr int kPromptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t kPromptSignalCount = sizeof kPromptSignals / sizeof kPromptSignals[0];

// EndPrompt for the length of the prompt, the handlers before it after. A
// signal that is ignored stays ignored.
class PromptSignals {
 public:
  PromptSignals() {
    struct sigaction action {};
    action.sa_handler = EndPrompt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kPromptSignals) sigaddset(&action.sa_mask, signal_number);
    for (size_t i = 0; i < kPromptSignalCount; ++i) {
      installed_[i] = sigaction(kPromptSignals[i], nullptr, &old_[i]) == 0 &&
                      old_[i].sa_handler != SIG_IGN &&
                      sigaction(kPromptSignals[i], &action, nullptr) == 0;
    }
  }
  ~PromptSignals() {
    for (size_t i = 0; i < kPromptSignalCount; ++i) {
      if (installed_[i]) sigaction(kPromptSignals[i], &old_[i], nullptr);
    }
  }
  PromptSignals(const PromptSignals&) = delete;
  PromptSignals& operator=(const PromptSignals&) = delete;

 private:
  struct sigaction old_[kPromptSignalCount] = {};
  bool installed_[kPromptSignalCount] = {};
};

}  // namespace

bool AskPassword(const char* prompt, std::string* password) {
  password->clear();
  if (!isatty(STDIN_FILENO)) return false;
  int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  g_out = tty >= 0 ? tty : STDERR_FILENO;

  bool ended = false;
  {
    PromptSignals signals;
    struct termios saved {};
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      g_saved = saved;
      g_echo_off = 1;
      if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echo_off = 0;
    }
    WriteTo(g_out, prompt, strlen(prompt));

    password->reserve(kLineReserve);
    char c;
    for (;;) {
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR && StopSignal() == 0) continue;
      if (n != 1) break;
      if (c == '\n' || c == '\r') {
        ended = true;
        break;
      }
      AppendSecret(*password, c);
    }
    if (g_echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    g_echo_off = 0;
    WriteTo(g_out, "\n", 1);  // the line end the terminal did not echo
  }
  g_out = -1;
  if (tty >= 0) close(tty);
  return ended || !password->empty();
}

bool ReadPasswordFile(const std::string& path, std::string* password, int* error) {
  password->clear();
  password->reserve(kLineReserve);
  const bool from_stdin = path == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  *error = 0;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR && StopSignal() == 0) continue;
    if (n < 0) *error = errno;
    if (n != 1 || c == '\n') break;
    if (c == '\0') {
      *error = kPasswordZeroByte;
      break;
    }
    // Room for the longest password and the CR of a CR LF after it, so
    // that the line end counts alike at every length.
    if (password->size() == kMaxPasswordLine + 1) {
      *error = kPasswordLineTooLong;
      break;
    }
    AppendSecret(*password, c);
  }
  if (!from_stdin) close(fd);
  // A line written on Windows keeps no CR.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  if (*error == 0 && password->size() > kMaxPasswordLine) *error = kPasswordLineTooLong;
  if (*error == 0 && password->empty()) *error = kPasswordEmpty;
  if (*error == 0) return true;
  Wipe(*password);
  return false;
}

std::string PasswordFileProblem(int error) {
  switch (error) {
    case kPasswordLineTooLong:
      return "its first line is too long";
    case kPasswordZeroByte:
      return "its first line holds a zero byte";
    case kPasswordEmpty:
      return "its first line is empty";
    default:
      return strerror(error);
  }
}
