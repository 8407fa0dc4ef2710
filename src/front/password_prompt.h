// Asking for the password on the terminal, so that it need not stand on the
// command line (where shell history and ps show it).
#ifndef ZARV_FRONT_PASSWORD_PROMPT_H_
#define ZARV_FRONT_PASSWORD_PROMPT_H_

#include <optional>
#include <string>

// When standard input is a terminal: writes "Password: " to the terminal,
// reads one line with echo off and returns it without its line end. Nothing
// when standard input is no terminal or nothing could be read.
std::optional<std::string> AskPassword();

#endif  // ZARV_FRONT_PASSWORD_PROMPT_H_
