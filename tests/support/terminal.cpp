/*
 * Provides a shell wrapper that moves a command onto its controlling terminal, and a reader that
 * collects terminal output.
 */
#include "support/terminal.h"

#include <poll.h>
#include <unistd.h>

const std::vector<std::string> kOnTheTerminal = {"/bin/sh", "-c",
                                                 "exec \"$@\" </dev/tty >/dev/tty 2>&1", "sh"};

std::string ReadUntil(int master, const std::string& text) {
  std::string got;
  // Searching all output so far finds text split across reads.
  while (got.find(text) == std::string::npos) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}
