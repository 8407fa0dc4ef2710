// Asking for the password on the terminal, so that it need not stand on the
// command line (where shell history and ps show it).
#ifndef ZARV_FRONT_PASSWORD_PROMPT_H_
#define ZARV_FRONT_PASSWORD_PROMPT_H_

#include <string>

// When standard input is a terminal: writes `prompt` ("Password: ") to the
// terminal, reads one line with echo off into *password (without its line
// end) and returns true. False, with *password empty, when standard input is no
// terminal or nothing could be read. The terminal's settings are restored
// however the prompt ends: on a line, at the end of input, or by SIGINT,
// SIGQUIT, SIGTERM or SIGHUP, which then end zarv with their default action.
bool AskPassword(const char* prompt, std::string* password);

// Reads the first line of `path` ("-": standard input) into *password,
// without its line end, in a buffer that is wiped if it has to grow. False,
// with *password empty and *error set (an errno, or EFBIG for a line over
// kMaxPasswordLine bytes), when it cannot be read.
constexpr size_t kMaxPasswordLine = 4096;
bool ReadPasswordFile(const std::string& path, std::string* password, int* error);

#endif  // ZARV_FRONT_PASSWORD_PROMPT_H_
