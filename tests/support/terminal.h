// zarv on a pseudo-terminal, as a person starts it from a shell: the
// wrapper that puts its standard streams there, and reading what the
// terminal shows.
#ifndef ZARV_TESTS_SUPPORT_TERMINAL_H_
#define ZARV_TESTS_SUPPORT_TERMINAL_H_

#include <string>
#include <vector>

// A ZarvEnv wrapper, for a process forkpty started: zarv reads from and
// writes to the controlling terminal, /dev/tty, rather than the pipes the
// run would give it.
extern const std::vector<std::string> kOnTheTerminal;

// Reads from the terminal's master side until `text` arrived, it ends, or
// nothing came for 10 s.
std::string ReadUntil(int master, const std::string& text);

#endif  // ZARV_TESTS_SUPPORT_TERMINAL_H_
