#include "front/options.h"

#include <gtest/gtest.h>

#include "front/option_table.h"

#include <string>
#include <vector>

namespace {

// Parses `args` (argv[0] added) in this process, as often as a test likes.
RunOptions Parse(std::vector<std::string> args, std::string* printed = nullptr) {
  args.insert(args.begin(), "zarv");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunOptions o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();  // getopt's own complaints
  ParseCommandLine(static_cast<int>(args.size()), argv.data(), o);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (printed) *printed = out;
  return o;
}

// The flags of a RunOptions as letters, in a fixed order, for short tables.
std::string Flags(const RunOptions& o) {
  std::string f;
  const std::pair<bool, char> flags[] = {{o.help, 'h'},
                                         {o.optionError, 'E'},
                                         {o.info, 'i'},
                                         {o.setup, 's'},
                                         {o.path.has_value(), 'p'},
                                         {o.force, 'f'},
                                         {o.verbose, 'v'},
                                         {o.get[0], 't'},
                                         {o.get[1], 'c'},
                                         {o.get[2], 'j'},
                                         {o.login.has_value(), 'L'},
                                         {o.passwd.has_value(), 'P'},
                                         {o.target.has_value(), 'T'},
                                         {o.useProxy, 'U'},
                                         {o.status, 'S'}};
  for (const auto& [set, letter] : flags) {
    if (set) f += letter;
  }
  return f;
}

TEST(ParseCommandLine, ArgumentsToOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string flags;
  } cases[] = {
      {{}, ""},
      {{"-t", "-c", "-j"}, "tcj"},
      {{"-tcj", "-f", "-v"}, "fvtcj"},
      {{"--gettargets", "--getch", "--getj"}, "tcj"},  // unique prefixes
      {{"-i", "-s"}, "is"},
      {{"-h"}, "h"},
      {{"-?"}, "h"},
      {{"-v?"}, "hv"},
      // Option errors: help, and an error.
      {{"-x"}, "hE"},          // unknown option
      {{"--getjbos"}, "hE"},   // unknown long option
      {{"--get"}, "hE"},       // ambiguous prefix
      {{"-p"}, "hE"},          // argument missing
      {{"--login"}, "hE"},     // argument missing, long-only option
      {{"--help=yes"}, "hE"},  // argument where none is taken
      {{"-x?"}, "hE"},         // -? after an error in the same word
      {{"-?", "--login"}, "hE"},
      {{"-?"}, "h"},     // still help after the errors of the parses above
      {{"--ver"}, "v"},  // --verbose
      {{"--useProxy"}, "U"},
      {{"--status"}, "S"},
      {{"--st", "-j"}, "jS"},
      {{"--s"}, "hE"},  // --setup or --status
      {{"--se"}, "s"},  // still --setup
      // Long-only options of one argument kind are no less ambiguous.
      {{"--pr", "h"}, "hE"},  // --proxyHost, --proxyPort or --proxyPasswdFile
      {{"--pro", "h"}, "hE"},
      {{"--proxy", "h"}, "hE"},
      {{"--proxyP", "8"}, "hE"},  // --proxyPort or --proxyPasswdFile
      {{"--useP", "--lo", "a", "--pas", "b", "--ta", "c"}, "LPTU"},
      // --passwdFile extends --passwd: every abbreviation of --passwd keeps
      // meaning it, and a longer one is --passwdFile (which sets no P).
      {{"--passw", "b"}, "P"},
      {{"--passwdF", "f"}, ""},
      {{"-s", "--login", "a", "--passwd", "b", "--target", "c"}, "sLPT"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(Flags(Parse(c.args)), c.flags) << joined;
  }
}

TEST(ParseCommandLine, ValuesAreCopied) {
  RunOptions o = Parse({"-s", "--login=jane", "--passwd", "pw", "--target", "site", "--proxyHost",
                        "proxy", "--proxyPort=3128", "-p", "/data"});
  EXPECT_EQ(o.login, "jane");
  EXPECT_EQ(o.passwd, "pw");
  EXPECT_EQ(o.target, "site");
  EXPECT_EQ(o.proxyHost, "proxy");
  EXPECT_EQ(o.proxyPort, "3128");
  EXPECT_EQ(o.path, "/data");
  EXPECT_FALSE(o.hash);
  // Each long-only option by its shortest unique prefix.
  o = Parse({"--proxyH", "proxy", "--proxyPo", "3128", "--proxyPa", "-", "--sta"});
  EXPECT_EQ(o.proxyHost, "proxy");
  EXPECT_EQ(o.proxyPort, "3128");
  EXPECT_EQ(o.proxyPasswdFile, "-");
  EXPECT_TRUE(o.status);
  EXPECT_FALSE(o.optionError);
}

TEST(ParseCommandLine, LeftoverArgumentsArePrinted) {
  std::string printed;
  RunOptions o = Parse({"-j", "extra", "more"}, &printed);
  EXPECT_TRUE(o.Wants(*FindDataSet(kRequestJobs)));
  EXPECT_EQ(printed, "non-option ARGV-elements: extra more \n");
}

TEST(WipeSecretOptions, WipesTheSecretRowsAndTheHashAndKeepsTheRest) {
  RunOptions o;
  const std::vector<OptionRow> rows(kOptionTable, kOptionTable + kOptionCount);
  for (const OptionRow& row : rows)
    if (row.value) o.*row.value = std::string("value of ") + row.name;
  o.hash = "hash";
  WipeSecretOptions(o);
  for (const OptionRow& row : rows) {
    if (!row.value) continue;
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(o.*row.value);
    EXPECT_EQ(*(o.*row.value), row.secret ? "" : std::string("value of ") + row.name);
  }
  EXPECT_EQ(o.hash, "");
}

}  // namespace
