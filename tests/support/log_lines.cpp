/*
 * Splits text into lines and strips the fixed-width timestamp from log lines, reporting a bad
 * stamp as a non-fatal test failure.
 */
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogMessages(const std::string& log_text) {
  // "2007-03-03 14:05:09  ": digits where the pattern has 'd'.
  static const std::string pattern = "dddd-dd-dd dd:dd:dd  ";
  std::vector<std::string> messages;
  std::istringstream in(log_text);
  for (std::string line; std::getline(in, line);) {
    // A line shorter than the pattern fails here, so the loop never indexes past its end.
    bool stamped = line.size() >= pattern.size();
    for (size_t i = 0; stamped && i < pattern.size(); ++i) {
      stamped = pattern[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0
                                  : line[i] == pattern[i];
    }
    EXPECT_TRUE(stamped) << "bad log line: " << line;
    // An unstamped line is kept whole, so positions still match the log's lines.
    messages.push_back(stamped ? line.substr(pattern.size()) : line);
  }
  return messages;
}
