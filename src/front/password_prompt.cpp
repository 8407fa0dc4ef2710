#include "front/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

void WriteTo(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

std::optional<std::string> AskPassword() {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  int out = tty >= 0 ? tty : STDERR_FILENO;
  WriteTo(out, "Password: ", 10);

  struct termios saved {};
  bool echo_off = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (echo_off) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echo_off = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  std::string line;
  bool ended = false;
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1) {
    if (c == '\n' || c == '\r') {
      ended = true;
      break;
    }
    line += c;
  }
  if (echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  WriteTo(out, "\n", 1);  // the line end the terminal did not echo
  if (tty >= 0) close(tty);
  if (!ended && line.empty()) return std::nullopt;
  return line;
}
