// Reading zarv.log in tests: the messages without their timestamps.
#ifndef ZARV_TESTS_SUPPORT_LOG_LINES_H_
#define ZARV_TESTS_SUPPORT_LOG_LINES_H_

#include <string>
#include <vector>

// The log lines with their timestamps taken off; checks that every line
// starts with "YYYY-MM-DD hh:mm:ss" and two blanks.
std::vector<std::string> LogMessages(const std::string& log_text);

#endif  // ZARV_TESTS_SUPPORT_LOG_LINES_H_
