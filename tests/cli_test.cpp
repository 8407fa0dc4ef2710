// The command line, the directories, the log and the info report, seen from
// outside: the built binary in scratch directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

std::string Usage(const std::string& p) {
  return p +
         " version 0.4.c3\n"
         "usage: " +
         p +
         " <commands> <options>\n"
         "commands:\n"
         "-h, -? or --help: print this text\n"
         "-i or --info: display settings from your config\n"
         "-s or --setup: creates a new config, discarding your old one if any\n"
         "\toptions needed: --login, --passwd and --target\n"
         "\toptions optional: --useProxy (needs --proxyHost and proxyPort)\n"
         "\t                  and -p or --path\n"
         "-t or --gettargets: syncs the target sites available\n"
         "-c or --getchannels: syncs your channel configuration\n"
         "-j or --getjobs: syncs your joblist\n"
         "options:\n"
         "--login <your login@zarv>: used with the setup command\n"
         "--passwd <your password@zarv>: used with the setup command\n"
         "--target <zarv site you login>: used with the setup command\n"
         "--useProxy: used with the setup command\n"
         "--proxyHost <host>: used with the setup command\n"
         "--proxyPort <portnumber>: used with the setup command\n"
         "--path or -p <path to directory for zarv config and data>:\n"
         "\tIf once used this has to be specified all the time.\n"
         "\tThe directory specified needs to exist with appropriate\n"
         "\trights for the user.\n"
         "\tInitially " +
         p +
         " creates a directory called >zarv< in the\n"
         "\tdirectory specified.\n"
         "\tIf this option is not used a directory named >.zarv< will\n"
         "\tbe created in the user HOME directory.\n"
         "\nexamples:\n" +
         p + " -s --login jane.doe --passwd secret --target www.zarv.example\n" + p + " -j or " +
         p + " --getjobs\n" + p + " -t -c -j\n" + p +
         " -s --login jane.doe --passwd secret \\\n"
         "\t--target www.zarv.example -p /usr/local/data\n" +
         p + " -j -p /usr/local/data\n" +
         "not listed above: -a or --all, --check, --status [--warning N] [--critical N], -f or "
         "--force, -v or --verbose, --version, "
         "--passwdFile <file or ->, --proxyPasswdFile <file or ->; see man zarv\n";
}

// Adds nothing to ZarvTest; it gives these tests a suite name of their own.
class CliTest : public ZarvTest {};

TEST_F(CliTest, HelpPrintsUsageAndTouchesNothing) {
  // `option_error` marks arguments the option parser rejects. A long option may be shortened while
  // it stays unique, so "--hel" is accepted as --help, whereas "--get" fits --gettargets,
  // --getchannels and --getjobs alike. "--help=yes" gives a value to an option that takes none,
  // and "--login" and "-p" at the end lack theirs.
  struct Case {
    std::vector<std::string> args;
    bool option_error;
  } cases[] = {
      {{"-h"}, false},      {{"-?"}, false},
      {{"--help"}, false},  {{"-i", "-t", "-h"}, false},
      {{"-x"}, true},       {{"-i", "--login"}, true},
      {{"--get"}, true},    {{"--help=yes"}, true},
      {{"-s", "-p"}, true}, {{"--hel"}, false},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args, "./some/dir/zarv");
    // back() needs a non-empty list, which holds for the cases above; the test for a missing
    // command has an empty one and so sets no such trace.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.option_error ? kResultCommandLine : kResultOk));
    // The usage text goes to standard output for rejected options as well; the exit status and
    // standard error are what tell the two kinds of case apart.
    EXPECT_EQ(r.out, Usage("./some/dir/zarv"));
    if (c.option_error) {
      EXPECT_THAT(r.err, HasSubstr("zarv: "));  // the platform's own words
    } else {
      EXPECT_EQ(r.err, "");
    }
    // Checked after "-i -t -h" too: help wins over commands given before it, and no data directory
    // is created on the way.
    EXPECT_FALSE(FileExists(DataDir()));
  }
}

// An abbreviation that fits several long options is an option error, also
// when they all take a value: nothing is read, created or sent.
TEST_F(CliTest, AmbiguousAbbreviationIsAnOptionError) {
  const std::vector<std::vector<std::string>> cases = {
      {"-s", "--login", "a", "--passwd", "b", "--target", "c", "--pr=h"},
      {"-s", "--pro=h"},
      {"-s", "--proxy=h"},
      {"-s", "--login", "a", "--passwd", "b", "--target", "c", "--proxyP=8"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    ProcessResult r = Run(args, "./some/dir/zarv");
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
    EXPECT_EQ(r.out, Usage("./some/dir/zarv"));
    EXPECT_THAT(r.err, HasSubstr("ambiguous"));
    EXPECT_FALSE(FileExists(DataDir()));
  }
}

// Options without a command, setup values included, are not an error: the run prints the hint,
// exits with success and creates no directory.
TEST_F(CliTest, NoCommandPrintsHint) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-f"}, {"-v"}, {"-p", home_.path()}, {"--login", "a", "--passwd", "b"}, {"--useProxy"}};
  for (const auto& args : cases) {
    ProcessResult r = Run(args, "zarv");
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
    EXPECT_EQ(r.out, "use zarv [-h|-?|--help] to get usage information\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(FileExists(DataDir()));
    // With -p the data directory would be "zarv" under the given path, without the dot, so the
    // check on DataDir() alone would miss the "-p" case.
    EXPECT_FALSE(FileExists(home_ / "zarv"));
  }
}

TEST_F(CliTest, LeftoverArgumentsArePrintedAndOptionsStillCount) {
  WriteConf("[SETUP]\nlogin=me;\n");
  ProcessResult r = Run({"x", "-i", "y"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  // Leftovers are listed before the report, a space after each, hence the blank before the line
  // end. "-i" stands between "x" and "y" and still counts as an option.
  EXPECT_THAT(r.out, testing::StartsWith("non-option ARGV-elements: x y \n"));
  EXPECT_THAT(r.out, HasSubstr("         zarv login: me\n"));
}

TEST_F(CliTest, MissingHomeFailsOnStandardError) {
  env_.home.clear();
  ProcessResult r = Run({"-t"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNoBaseDir));
  EXPECT_EQ(r.out, "");
  // Without a base directory there is no place for zarv.log, so the entries, the closing one
  // included, are expected on standard error.
  EXPECT_THAT(LogMessages(r.err),
              ElementsAre("Error: path at null does not exist",
                          "Error: HOME is not set: give the directory for zarv's data with -p",
                          "Info: leaving with error 100"));
}

TEST_F(CliTest, DirectoryFailures) {
  // A regular file as the base: it exists, but is no directory, and gets the same message as a
  // path that is absent.
  WriteFile(home_ / "plain", "x");
  MakeDirectories(home_ / "base");
  // A file already holds the name of the data directory, so the directory cannot be created.
  // Unlike missing write permission, this stops root as well.
  WriteFile(home_ / "base/zarv", "x");
  struct Case {
    std::string path;
    int32_t code;
    std::string message;
  } cases[] = {
      {home_ / "plain", kResultNoBaseDir,
       "Error: path at " + (home_ / "plain") + " does not exist"},
      {home_ / "absent", kResultNoBaseDir,
       "Error: path at " + (home_ / "absent") + " does not exist"},
      {home_ / "base", kResultNoDataDir,
       "Error: path at " + (home_ / "base/zarv") + " does not exist or could not be created"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run({"-j", "-p", c.path});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << c.path;
    EXPECT_THAT(LogMessages(r.err),
                ElementsAre(c.message, "Info: leaving with error " + std::to_string(c.code)));
  }
}

// ~/.zarv may be a link of the user's own to the real directory; a run as
// root follows no link, and no run follows another user's.
TEST_F(CliTest, DataDirectoryLinkIsFollowedOnlyWhenItIsTheUsersOwn) {
  const std::string real = home_ / "real";
  MakeDirectories(real);
  WriteFile(real + "/zarv.conf", "[SETUP]\nlogin=me;\n", 0600);
  ASSERT_EQ(symlink(real.c_str(), DataDir().c_str()), 0);
  const bool root = geteuid() == 0;
  ProcessResult r = Run({"-i"});
  if (root) {
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNoDataDir));
    // It is there: the line names the link and what to do instead.
    EXPECT_THAT(LogMessages(r.err),
                ElementsAre("Error: " + DataDir() +
                                " is a symbolic link, and a run as root follows none: give the "
                                "real directory with -p",
                            "Info: leaving with error 101"));
  } else {
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_THAT(r.out, HasSubstr("         zarv login: me\n"));
  }
  if (!root) return;
  // Root's link, followed by nobody: not theirs.
  chmod(home_.path().c_str(), 0755);
  chmod(real.c_str(), 0777);
  chmod((real + "/zarv.conf").c_str(), 0666);
  env_.wrapper = kAsNobody;
  r = Run({"-i"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNoDataDir)) << r.out;
  EXPECT_THAT(LogMessages(r.err),
              ElementsAre("Error: " + DataDir() +
                              " is a symbolic link of root's, and zarv follows only the running "
                              "user's own: give the real directory with -p",
                          "Info: leaving with error 101"));
  // nobody's own link is followed.
  ASSERT_EQ(lchown(DataDir().c_str(), kNobody, kNobody), 0);
  r = Run({"-i"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
  EXPECT_THAT(r.out, HasSubstr("         zarv login: me\n"));
}

TEST_F(CliTest, DataDirectoryPathBeyondLimitFails) {
  // A base of 4093 characters exists, but base + "/zarv" would exceed 4096.
  std::string base = home_.path();
  while (base.size() + 201 < 4093) base += "/" + std::string(200, 'd');
  // Fills up to exactly 4093. From 20 characters, the loop adds 201 at a time up to 4040, and this
  // adds "/" and 52 letters. Between 1 and 201 characters remain after the loop, so the last name
  // has at most 200 letters, within the usual limit of 255 for a file name.
  base += "/" + std::string(4093 - base.size() - 1, 'e');
  ASSERT_EQ(base.size(), 4093u);
  MakeDirectories(base);
  ProcessResult r = Run({"-i", "-p", base});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNoDataDir));
  // The message is cut at 1023 characters, so it has no line end and the
  // closing entry follows on the same line.
  const std::string message =
      "Error: path at " + base + "/zarv does not exist or could not be created\n";
  std::vector<std::string> lines = LogMessages(r.err);
  ASSERT_EQ(lines.size(), 1u);
  // Guards the substr(1023) below, which must find the closing entry behind the cut message.
  ASSERT_GT(lines[0].size(), 1023u);
  // "Error: path at " takes 15 of the 1023 characters, which leaves 1008 for the path; the words
  // after the path are lost in the cut.
  EXPECT_EQ(lines[0].substr(0, 1023), message.substr(0, 1023));
  EXPECT_THAT(LogMessages(lines[0].substr(1023)), ElementsAre("Info: leaving with error 101"));
}

TEST_F(CliTest, FreshBaseCreatesDataDirectoryAndLogsThere) {
  ProcessResult r = Run({"-t", "-c"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
  EXPECT_EQ(FileMode(DataDir()), 0755 & ~0022);
  // The directory was not there: a registration elsewhere, whose base -p
  // names, comes first.
  auto created = [](const std::string& dir) {
    return "Error: " + dir +
           " did not exist and this run created it: if zarv is registered in another "
           "directory, give its base directory with -p (for a data directory "
           "/var/lib/pvr/zarv, -p /var/lib/pvr)";
  };
  EXPECT_THAT(
      LogMessages(Log()),
      ElementsAre("Error: failed reading/parsing config at " + DataDir(), created(DataDir()),
                  "Error: no zarv.conf yet; register first with zarv -s",
                  "Info: leaving with error 103"));
  // It is there now: only the setup is left to suggest.
  unlink(LogPath().c_str());
  r = Run({"-j"});
  EXPECT_THAT(LogMessages(Log()),
              ElementsAre("Error: failed reading/parsing config at " + DataDir(),
                          "Error: no zarv.conf yet; register first with zarv -s",
                          "Info: leaving with error 103"));

  // -p names the directory "zarv"; a trailing slash is kept as it is.
  r = Run({"-i", "-p", home_.path() + "/"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
  EXPECT_TRUE(FileExists(home_ / "zarv/zarv.log"));
  EXPECT_THAT(LogMessages(ReadFile(home_ / "zarv/zarv.log")),
              ElementsAre("Error: failed reading/parsing config at " + home_.path() + "//zarv",
                          created(home_.path() + "//zarv"),
                          "Error: no zarv.conf yet; register first with zarv -s",
                          "Info: leaving with error 103"));
}

TEST_F(CliTest, UnopenableLogGoesToStandardError) {
  MakeDirectories(DataDir() + "/zarv.log");  // holds for root too
  ProcessResult r = Run({"-j"});
  // The log that cannot be opened does not change the result: the run goes on to the config and
  // fails for that.
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
  EXPECT_THAT(LogMessages(r.err),
              ElementsAre("Error: failed reading/parsing config at " + DataDir(),
                          "Error: no zarv.conf yet; register first with zarv -s",
                          "Info: leaving with error 103"));
}

TEST_F(CliTest, OverlongLogPathGoesToStandardError) {
  std::string base = home_.path();
  // Ends at exactly 1020 characters: a step adds at most 201, and the last one is shortened to
  // fit. The log path is then 1020 + 5 + 9 = 1034 characters long.
  while (base.size() < 1020)
    base += "/" + std::string(std::min<size_t>(200, 1019 - base.size()), 'b');
  MakeDirectories(base + "/zarv");
  // An empty config is a valid one, so -i succeeds. Its path is one character longer than the
  // log's and is still read: the length costs the run its log and nothing else.
  WriteFile(base + "/zarv/zarv.conf", "");
  ProcessResult r = Run({"-i", "-p", base});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(LogMessages(r.err), ElementsAre("Info: leaving with error 0"));
  EXPECT_FALSE(FileExists(base + "/zarv/zarv.log"));
}

// Serials are seconds since 1970, shown in UTC: 1200000000 is 2008-01-10 21:20:00, and -1 is the
// second before the epoch. Zero, a missing serial and one that is no number, such as "soon", are
// all reported as "never"; missing texts become "unknown".
TEST_F(CliTest, InfoReport) {
  struct Case {
    std::string conf;
    std::string report;
  } cases[] = {
      {"[SETUP]\nlogin=jane;\ntarget=site.example;\naboValidThrough=2009-12-31;\n"
       "[TARGETS]\nserial=1200000000;\n[CHANNELS]\nserial=-1;\n[JOBS]\nserial=0;\n",
       "         zarv login: jane\n"
       "          zarv site: site.example\n"
       " registered product: Vuded UVU\n"
       "service valid until: 2009-12-31\n"
       "   last target sync: 2008-01-10 21:20:00\n"
       "  last channel sync: 1969-12-31 23:59:59\n"
       "      last job sync: never\n"},
      {"[JOBS]\nserial=soon;\n",
       "         zarv login: unknown\n"
       "          zarv site: unknown\n"
       " registered product: Vuded UVU\n"
       "service valid until: unknown\n"
       "   last target sync: never\n"
       "  last channel sync: never\n"
       "      last job sync: never\n"},
  };
  for (const Case& c : cases) {
    WriteConf(c.conf);
    // The report wins over the other commands wherever -i stands, even over a setup with all its
    // values, which would otherwise discard the config.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-i"},
             {"--info", "-s", "--login", "a", "--passwd", "b", "--target", "c"},
             {"-t", "-c", "-j", "-i"}}) {
      ProcessResult r = Run(args);
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
      EXPECT_EQ(r.out, c.report);
    }
  }
  // Nothing but the closing lines went to the log, and zarv.conf is as it was.
  EXPECT_THAT(LogMessages(Log()), testing::Each("Info: leaving with error 0"));
  // WriteConf() replaced the first config in the second round, so the last one is what must be
  // left.
  EXPECT_EQ(ReadFile(DataDir() + "/zarv.conf"), cases[1].conf);
}

TEST_F(CliTest, UnparsableConfigFails) {
  WriteConf("[SETUP]\n login=x;\n");
  ProcessResult r = Run({"-i"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
  EXPECT_EQ(r.out, "");
  // The parser's own lines, the second naming the line it could not read,
  // then the error as zarv.log has it.
  const std::string parser =
      "ERROR parser: parsing input\nERROR parser: line 2 cannot be read:  login=x;\n";
  EXPECT_EQ(r.err.substr(0, parser.size()), parser);
  EXPECT_THAT(LogMessages(r.err.substr(parser.size())),
              ElementsAre("Error: failed reading/parsing config at " + DataDir()));
  EXPECT_THAT(LogMessages(Log()),
              ElementsAre("Error: failed reading/parsing config at " + DataDir(),
                          "Info: leaving with error 103"));
}

// A zarv.conf far beyond any real one (hand-made or hostile: 4 M keys) is
// refused with its size before it is parsed, by every command that reads
// it, and costs no memory; one of 64 KiB is still read.
TEST_F(CliTest, AnOversizedConfIsRefusedBeforeItIsParsed) {
  const std::string real = SyncedConf();
  std::string huge = real + "[MORE]\n";
  for (int n = 0; huge.size() < (47u << 20); ++n) huge += "k" + std::to_string(n) + "=1;\n";
  std::string limit = real + "#";
  limit.append((64u << 10) - limit.size() - 1, 'x').append("\n");
  ASSERT_EQ(limit.size(), 64u << 10);
  std::string over = limit + "\n";

  env_.measure_peak_rss = true;
  WriteConf(real);
  const long baseline = Run({"--status"}).max_rss_kb;
  for (const std::string* conf : {&over, &huge}) {
    SCOPED_TRACE(conf->size());
    WriteConf(*conf);
    const std::string refused = "zarv.conf is " + std::to_string(conf->size()) +
                                " bytes, over the 65536 a zarv.conf may have (a real one has a "
                                "few hundred); restore it from a backup or register again with "
                                "zarv -s";
    for (const char* option : {"-j", "-i"}) {
      unlink(LogPath().c_str());
      ProcessResult r = Run({option});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
      EXPECT_THAT(Messages(), ElementsAre("Error: failed reading/parsing config at " + DataDir(),
                                          "Error: " + refused, "Info: leaving with error 103"));
      EXPECT_LT(r.max_rss_kb, baseline + 4096) << option;
    }
    ProcessResult status = Run({"--status"});
    EXPECT_EQ(status.exit_code, 3);
    // The plugin form has no ";" in its text.
    std::string shown = refused;
    std::replace(shown.begin(), shown.end(), ';', ',');
    EXPECT_EQ(status.out.substr(0, status.out.find('\n')), "ZARV UNKNOWN - " + shown);
    EXPECT_LT(status.max_rss_kb, baseline + 4096);
  }
  WriteConf(limit);
  EXPECT_EQ(Run({"-i"}).exit_code, ExitStatusFor(kResultOk));
  EXPECT_TRUE(service().Requests().empty());
}

TEST_F(CliTest, VerboseEchoHidesTheAccessHash) {
  WriteConf("[SETUP]\nhash=c2VjcmV0c2VjcmV0c2VjcmV0PT0=;\nlogin=abc;\n");
  ProcessResult r = Run({"-i", "-v"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  // The hash is masked by its key while the login is echoed in clear. StartsWith leaves open what
  // follows the last line given here.
  EXPECT_THAT(r.out, testing::StartsWith("conf_parser: section set to [SETUP]\n"
                                         "conf_parser: sectionDict for SETUP not yet available "
                                         "-> creating\n"
                                         "conf_parser: [SETUP] hash=********\n"
                                         "conf_parser: [SETUP] login=abc\n"
                                         "conf_parser: finished. config read is:\n"
                                         "key = SETUP; value = ntDict\n"));
  // Searches the whole output, beyond the lines matched above, for the first eight characters of
  // the hash, so that a part of it showing up fails as well.
  EXPECT_THAT(r.out, testing::Not(HasSubstr("c2VjcmV0")));
}

TEST_F(CliTest, SetupWithoutAllValuesLeavesConfigAlone) {
  const std::string conf = "[SETUP]\nlogin=old;\n";
  WriteConf(conf);
  service();  // nothing may reach it
  // Each case lacks something: all three values, then the target, the login and the password in
  // turn. The last two add a sync command, which must not run after the refusal either.
  const std::vector<std::vector<std::string>> cases = {
      {"-s"},
      {"-s", "--login", "a", "--passwd", "b"},
      {"-s", "--passwd", "b", "--target", "c", "-t"},
      {"--setup", "--login", "a", "--target", "c", "-j"},
  };
  const std::string refused = "Error: setup needs --login, --passwd and --target";
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    // Runs append to the log, so it is removed to leave the entries of one run. In the first round
    // there is none yet, and the failed unlink() does not matter.
    unlink(At("zarv.log").c_str());
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultCommandLine));
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(Messages(), ElementsAre(refused, "Info: leaving with error 106"));
    EXPECT_EQ(LogMessages(r.err), std::vector<std::string>{refused});
    // Refused before the lock: nothing but the log is new.
    EXPECT_THAT(DirEntries(DataDir()), ElementsAre("zarv.conf", "zarv.log"));
  }
  EXPECT_EQ(ReadFile(DataDir() + "/zarv.conf"), conf);
  // Covers the four runs together: neither the refused setup nor the sync commands beside it sent
  // a request.
  EXPECT_TRUE(service().Requests().empty());
}

}  // namespace
