// Asking for the password on the terminal, so that it need not stand on the
// command line (where shell history and ps show it).
#ifndef ZARV_FRONT_PASSWORD_PROMPT_H_
#define ZARV_FRONT_PASSWORD_PROMPT_H_

#include <cerrno>
#include <string>

// When standard input is a terminal: writes `prompt` ("Password: ") to the
// terminal, reads one line with echo off into *password (without its line
// end) and returns true. False, with *password empty, when standard input is no
// terminal or nothing could be read. The terminal's settings are restored
// however the prompt ends: on a line, at the end of input, or by SIGINT,
// SIGQUIT, SIGTERM or SIGHUP, which then end zarv with their default action.
bool AskPassword(const char* prompt, std::string* password);

// Reads the first line of `path` ("-": standard input) into *password,
// without its line end (LF, or CR LF, or a CR at the end of input), in a
// buffer that is wiped if it has to grow. False, with *password empty and
// *error set, when it cannot be read: an errno, or one of the codes below
// for a line no password is taken from. PasswordFileProblem says which.
constexpr size_t kMaxPasswordLine = 4096;
constexpr int kPasswordLineTooLong = EFBIG;  // over kMaxPasswordLine bytes
constexpr int kPasswordZeroByte = EILSEQ;    // it would end the password early
constexpr int kPasswordEmpty = ENODATA;      // no bytes before the line end
bool ReadPasswordFile(const std::string& path, std::string* password, int* error);
// The reason ReadPasswordFile gave, as words ("its first line is empty").
std::string PasswordFileProblem(int error);

#endif  // ZARV_FRONT_PASSWORD_PROMPT_H_
