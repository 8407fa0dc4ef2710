// Reading zarv.log and other texts in tests: the lines, and the log's
// messages without their timestamps.
#ifndef ZARV_TESTS_SUPPORT_LOG_LINES_H_
#define ZARV_TESTS_SUPPORT_LOG_LINES_H_

#include <string>
#include <vector>

// The lines of `text`, without their line ends (a last line without one
// counts too).
std::vector<std::string> Lines(const std::string& text);

// The log lines with their timestamps taken off; checks that every line
// starts with "YYYY-MM-DD hh:mm:ss" and two blanks.
std::vector<std::string> LogMessages(const std::string& log_text);

#endif  // ZARV_TESTS_SUPPORT_LOG_LINES_H_
