// The installed files, seen the way a user and the system tools meet them:
// `cmake --install` of this build into scratch prefixes, then the man page
// through mandoc, the completion through bash, the units through systemd,
// the logrotate example through logrotate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ci.h"
#include "support/log_lines.h"
#include "support/option_rows.h"
#include "support/process.h"
#include "support/zarv_run.h"

using testing::HasSubstr;
using testing::IsSubsetOf;
using testing::UnorderedElementsAreArray;

namespace fs = std::filesystem;

namespace {

const std::string kEnvPath = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";

// The path of a tool, or "" when it is not installed (sbin included, which a
// user's PATH may lack).
std::string FindTool(const std::string& name) {
  for (const char* dir :
       {"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

ProcessResult RunTool(std::vector<std::string> argv, std::vector<std::string> env = {},
                      const std::string& cwd = "") {
  ProcessSpec command;
  command.argv = std::move(argv);
  command.env = std::move(env);
  command.env.push_back(kEnvPath);
  command.cwd = cwd;
  return RunProcess(command);
}

// Regular files under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Option names as a text writes them: "-p", "-?", "--path", after a blank,
// a comma or a bracket.
std::set<std::string> OptionNames(const std::string& text) {
  static const std::regex option(R"((?:^|[\s,(\[])(--?[A-Za-z?][A-Za-z]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The sections of a man page rendered by mandoc -Tascii, by heading, with
// the overstriking of bold and underlined text taken out.
std::map<std::string, std::string> ManSections(const std::string& rendered) {
  std::string plain;
  for (size_t i = 0; i < rendered.size(); ++i) {
    if (i + 1 < rendered.size() && rendered[i + 1] == '\b') {
      ++i;
      continue;
    }
    plain += rendered[i];
  }
  std::map<std::string, std::string> sections;
  std::string heading;
  for (const std::string& line : Lines(plain)) {
    if (!line.empty() && line[0] != ' ') {
      heading = line;
    } else if (!heading.empty()) {
      sections[heading] += line + "\n";
    }
  }
  return sections;
}

// (code, exit status) pairs of rows of a table: from docs/result-codes.md
// ("| 300 | 44 | ...") or from the man page's rendered lines ("300  44  ...").
std::set<std::pair<int, int>> CodeRows(const std::string& text, const std::regex& row) {
  std::set<std::pair<int, int>> rows;
  for (const std::string& line : Lines(text)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) rows.insert({std::stoi(m[1]), std::stoi(m[2])});
  }
  return rows;
}

// The page of docs/ that is the table of result codes.
std::string ResultCodesPage() {
  return ReadFile(ZARV_SOURCE_DIR "/docs/result-codes.md");
}

// The pages of docs/, each installed beside the README.
std::vector<std::string> DocPages() {
  std::vector<std::string> pages;
  for (const fs::directory_entry& entry : fs::directory_iterator(ZARV_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path().filename().string());
  }
  return pages;
}

const std::vector<std::string> kUnits = {
    "zarv-targets.service", "zarv-targets.timer", "zarv-channels.service",
    "zarv-channels.timer",  "zarv-jobs.service",  "zarv-jobs.timer",
};
// The templates for a service user, zarv-jobs@USER.service and its timer.
const std::vector<std::string> kSystemUnits = {
    "zarv-targets@.service", "zarv-targets@.timer", "zarv-channels@.service",
    "zarv-channels@.timer",  "zarv-jobs@.service",  "zarv-jobs@.timer",
};

std::vector<std::string> ExpectedFiles() {
  std::vector<std::string> files = {
      "bin/zarv",
      "share/man/man1/zarv.1",
      "share/bash-completion/completions/zarv",
      "share/doc/zarv/README.md",
      "share/doc/zarv/examples/crontab",
      "share/doc/zarv/examples/logrotate.conf",
      "share/doc/zarv/examples/action.sh",
  };
  for (const std::string& page : DocPages()) files.push_back("share/doc/zarv/docs/" + page);
  for (const std::string& unit : kUnits) files.push_back("lib/systemd/user/" + unit);
  for (const std::string& unit : kSystemUnits) files.push_back("lib/systemd/system/" + unit);
  return files;
}

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r =
        RunTool({ZARV_CMAKE_COMMAND, "--install", ZARV_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  std::string Installed(const std::string& relative) const { return prefix_ + "/" + relative; }
  // What the completion that `load` sets up offers for `words`, the word
  // being completed last, in `cwd`.
  std::vector<std::string> Completed(const std::string& load, const std::vector<std::string>& words,
                                     const std::string& cwd) const {
    std::vector<std::string> argv = {
        "/bin/bash",
        "--norc",
        "--noprofile",
        "-c",
        load +
            " || exit 9\n"
            "function=$(complete -p zarv | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=()\n"
            "\"$function\" || exit 8\n"
            "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done",
        "bash"};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessResult r = RunTool(argv, {"XDG_DATA_DIRS=" + prefix_ + "/share", "HOME=" + cwd}, cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Lines(r.out);
  }

  TempDir dir_;
  const std::string prefix_ = dir_ / "prefix";
};

TEST(InstallLayoutTest, PrefixAndDestdirHoldExactlyTheListedFiles) {
  struct Case {
    bool destdir;  // else --prefix
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destdir ? "DESTDIR" : "--prefix");
    TempDir dir;
    std::string stage = dir / "stage";
    ProcessResult r =
        c.destdir ? RunTool({ZARV_CMAKE_COMMAND, "--install", ZARV_BUILD_DIR}, {"DESTDIR=" + stage})
                  : RunTool({ZARV_CMAKE_COMMAND, "--install", ZARV_BUILD_DIR, "--prefix", stage});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // With DESTDIR the files land under the stage plus the configured prefix.
    std::string root = c.destdir ? stage + ZARV_INSTALL_PREFIX : stage;
    std::vector<std::string> expected;
    for (const std::string& file : ExpectedFiles()) {
      expected.push_back(fs::relative(root + "/" + file, stage).string());
    }
    EXPECT_THAT(FilesUnder(stage), UnorderedElementsAreArray(expected));
    for (const std::string& file : ExpectedFiles()) {
      bool program = file == "bin/zarv" || file.ends_with("action.sh");
      EXPECT_EQ(FileMode(root + "/" + file), program ? 0755 : 0644) << file;
    }

    std::string zarv = root + "/bin/zarv";
    r = RunTool({zarv, "-h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, testing::StartsWith(zarv + " version "));
  }
}

TEST_F(InstallTest, ManPageLintsCleanAndNamesEveryOptionAndCode) {
  const std::string page = Installed("share/man/man1/zarv.1");
  const std::string mandoc = FindTool("mandoc");
  ASSERT_NE(mandoc, "") << "mandoc is not installed (scripts/install-deps.sh)";

  ProcessResult lint = RunTool({mandoc, "-Tlint", page});
  EXPECT_EQ(lint.exit_code, 0);
  EXPECT_EQ(lint.out + lint.err, "");

  ProcessResult rendered = RunTool({mandoc, "-Tascii", page});
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  std::map<std::string, std::string> sections = ManSections(rendered.out);
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT",
                              "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_TRUE(sections.count(heading)) << heading;
  }

  // Every option that the usage text names is described.
  ProcessResult usage = RunZarvBinary(ZarvEnv{}, {"-h"});
  ASSERT_EQ(usage.exit_code, 0);
  std::set<std::string> usage_options = OptionNames(usage.out);
  ASSERT_THAT(usage_options, testing::Contains("--passwd"));  // the parse found them
  std::set<std::string> described = OptionNames(sections["OPTIONS"]);
  EXPECT_THAT(usage_options, IsSubsetOf(described));
  EXPECT_THAT(OptionNames(sections["SYNOPSIS"]), IsSubsetOf(described));
  for (const char* more : {"-f", "--force", "-v", "--verbose", "--version"}) {
    EXPECT_TRUE(described.count(more)) << more;
  }

  // The man page's table of codes is that of docs/result-codes.md, row for row.
  std::set<std::pair<int, int>> documented =
      CodeRows(ResultCodesPage(), std::regex(R"(^\| (\d+) \| (\d+) \|)"));
  ASSERT_THAT(documented, testing::Contains(std::make_pair(105, 105)));
  EXPECT_EQ(CodeRows(sections["EXIT STATUS"], std::regex(R"(^\s+(\d+)\s+(\d+)(\s|$))")),
            documented);
}

TEST_F(InstallTest, CompletionOffersOptionsAndDirectoriesAndNoPassword) {
  const std::string script = Installed("share/bash-completion/completions/zarv");
  TempDir cwd;
  fs::create_directories(cwd / "alpha");
  fs::create_directories(cwd / "beta dir");
  WriteFile(cwd / "gamma", "");
  WriteFile(cwd / "-x", "");  // a file that an unquoted "-?" would match

  std::vector<std::string> long_options;
  for (const std::string& spelling : OptionSpellings()) {
    if (spelling.starts_with("--")) long_options.push_back(spelling);
  }
  struct Case {
    std::vector<std::string> words;  // the command line, the word being completed last
    std::vector<std::string> offered;
  } cases[] = {
      {{"zarv", "--"}, long_options},
      {{"zarv", "-s", "--pro"}, {"--proxyHost", "--proxyPort", "--proxyPasswdFile"}},
      {{"zarv", "-s", "--proxyPasswdFile", "g"}, {"gamma"}},
      {{"zarv", "-s", "--proxyPort", ""}, {}},
      {{"zarv", "-s", "--pa"}, {"--path", "--passwd", "--passwdFile"}},
      {{"zarv", "-s", "--passwdFile", "g"}, {"gamma"}},
      {{"zarv", "--s"}, {"--status", "--setup"}},
      {{"zarv", "-?"}, {"-?"}},
      {{"zarv", "-p", ""}, {"alpha", "beta dir"}},
      {{"zarv", "-j", "--path", "b"}, {"beta dir"}},
      {{"zarv", "--pat", "a"}, {"alpha"}},
      {{"zarv", "--path", "=", ""}, {"alpha", "beta dir"}},
      {{"zarv", "--passwd", ""}, {}},
      {{"zarv", "-s", "--passwd", "s"}, {}},
      {{"zarv", "--pass", "="}, {}},
      {{"zarv", "--login", ""}, {}},
  };

  // Once on its own, once found and loaded by the bash-completion package
  // from the installed location, as an interactive shell does it.
  const std::string loaded =
      "source /usr/share/bash-completion/bash_completion && __load_completion zarv";
  for (const std::string& load : {"source " + script, loaded}) {
    SCOPED_TRACE(load);
    if (load == loaded && !FileExists("/usr/share/bash-completion/bash_completion")) {
      ADD_FAILURE() << "bash-completion is not installed (scripts/install-deps.sh)";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.words));
      EXPECT_THAT(Completed(load, c.words, cwd.path()), UnorderedElementsAreArray(c.offered));
    }
  }
}

// The option table is what the completion offers and what the man page
// describes: every spelling, and a value after an option that takes one.
TEST_F(InstallTest, CompletionAndManPageListTheOptionTable) {
  std::set<std::string> table;
  for (const std::string& spelling : OptionSpellings()) table.insert(spelling);
  TempDir cwd;

  const std::string load = "source " + Installed("share/bash-completion/completions/zarv");
  std::vector<std::string> offered = Completed(load, {"zarv", ""}, cwd.path());
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), table);
  // No option is offered as the value of one: a directory for -p, else
  // nothing.
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionTable[i];
    std::vector<std::string> spellings = {std::string("--") + row.name};
    if (row.letter) spellings.push_back(std::string("-") + row.letter);
    for (const std::string& spelling : spellings) {
      std::vector<std::string> after = Completed(load, {"zarv", spelling, ""}, cwd.path());
      EXPECT_EQ(after.empty(), row.arg == OptionArg::kValue) << spelling;
    }
  }

  // The man page's OPTIONS: one tag line per option, "-p dir, --path dir".
  const std::string mandoc = FindTool("mandoc");
  ASSERT_NE(mandoc, "") << "mandoc is not installed (scripts/install-deps.sh)";
  ProcessResult rendered = RunTool({mandoc, "-Tascii", Installed("share/man/man1/zarv.1")});
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  std::set<std::string> described;
  std::map<std::string, bool> takes_value;
  static const std::regex tag_option(R"((--?[A-Za-z?]+)( [a-z]+)?)");
  for (const std::string& line : Lines(ManSections(rendered.out)["OPTIONS"])) {
    if (!line.starts_with("       -")) continue;  // a tag, not the text below it
    for (auto it = std::sregex_iterator(line.begin(), line.end(), tag_option);
         it != std::sregex_iterator(); ++it) {
      described.insert((*it)[1]);
      takes_value[(*it)[1]] = (*it)[2].matched;
    }
  }
  EXPECT_EQ(described, table);
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionTable[i];
    EXPECT_EQ(takes_value[std::string("--") + row.name], row.arg == OptionArg::kValue) << row.name;
  }
}

// Seconds between two elapses of a calendar expression, from systemd itself.
long CalendarPeriod(const std::string& tool, const std::string& expression) {
  ProcessResult r = RunTool({tool, "calendar", "--iterations=2", expression}, {"TZ=UTC"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<time_t> elapses;
  // "Next elapse:", then the iterations, which systemd 252 calls "Iter. #2:"
  // and 257 "Iteration #2:".
  static const std::regex elapse(R"((?:Next elapse|Iter[^#]* #2): \w+ (\S+ \S+) UTC)");
  for (const std::string& line : Lines(r.out)) {
    std::smatch m;
    if (!std::regex_search(line, m, elapse)) continue;
    struct tm tm = {};
    strptime(m[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    elapses.push_back(timegm(&tm));
  }
  return elapses.size() == 2 ? static_cast<long>(elapses[1] - elapses[0]) : -1;
}

// A systemd time span ("1h", "5min") in seconds, from systemd itself; -1
// when it does not read.
long TimespanSeconds(const std::string& tool, const std::string& span) {
  if (tool.empty()) return -1;
  ProcessResult r = RunTool({tool, "timespan", span});
  static const std::regex micros(R"(μs: (\d+))");
  std::smatch m;
  if (r.exit_code != 0 || !std::regex_search(r.out, m, micros)) return -1;
  return static_cast<long>(std::stoll(m[1]) / 1000000);  // past a 32-bit long
}

std::string UnitValue(const std::string& unit_text, const std::string& key) {
  for (const std::string& line : Lines(unit_text)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

TEST_F(InstallTest, SystemdUnitsRunTheInstalledBinaryOnTheDataSetsSchedule) {
  struct Case {
    std::string set;
    std::string option;
    long period;        // of the timer: a failed sync is tried again this much later
    long min_interval;  // zarv's own for the data set
  } cases[] = {
      {"targets", "-t", 3600, 86399}, {"channels", "-c", 3600, 43199}, {"jobs", "-j", 600, 599}};
  const std::string analyze = FindTool("systemd-analyze");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    std::string service = ReadFile(Installed("lib/systemd/user/zarv-" + c.set + ".service"));
    std::string timer = ReadFile(Installed("lib/systemd/user/zarv-" + c.set + ".timer"));
    EXPECT_EQ(UnitValue(service, "ExecStart"), ZARV_INSTALL_BINDIR "/zarv " + c.option);
    EXPECT_EQ(UnitValue(service, "Type"), "oneshot");
    EXPECT_EQ(UnitValue(service, "NoNewPrivileges"), "yes");
    // The service user's: its data directory in the state directory that
    // systemd makes theirs, on the same timer.
    std::string system = ReadFile(Installed("lib/systemd/system/zarv-" + c.set + "@.service"));
    EXPECT_EQ(UnitValue(system, "ExecStart"),
              ZARV_INSTALL_BINDIR "/zarv " + c.option + " -p %S/zarv/%i");
    EXPECT_EQ(UnitValue(system, "User"), "%i");
    EXPECT_EQ(UnitValue(system, "StateDirectory"), "zarv/%i");
    EXPECT_EQ(UnitValue(system, "ConditionPathExists"), "%S/zarv/%i/zarv/zarv.conf");
    EXPECT_EQ(UnitValue(system, "Type"), "oneshot");
    EXPECT_EQ(UnitValue(system, "SuccessExitStatus"), UnitValue(service, "SuccessExitStatus"));
    EXPECT_EQ(ReadFile(Installed("lib/systemd/system/zarv-" + c.set + "@.timer")), timer);
    EXPECT_EQ(UnitValue(timer, "Persistent"), "true");
    // Each installation at an offset of its own within the period, fixed,
    // so that the runs stay a period apart.
    EXPECT_EQ(UnitValue(timer, "FixedRandomDelay"), "true");
    const long spread = TimespanSeconds(analyze, UnitValue(timer, "RandomizedDelaySec"));
    if (analyze.empty()) continue;
    EXPECT_GT(spread, 0);
    EXPECT_LE(spread, c.period);
    // A run a period after the last finds its data set due again whenever
    // its interval is a whole number of periods, and zarv's are a second
    // short of theirs (86399, 43199, 599).
    const long period = CalendarPeriod(analyze, UnitValue(timer, "OnCalendar"));
    EXPECT_EQ(period, c.period);
    EXPECT_EQ((c.min_interval + 1) % period, 0);
  }
}

// The crontab example's zarv line, run through the same calendar: -a every
// ten minutes, from a minute of its own.
TEST_F(InstallTest, CrontabExampleRunsAllDataSetsEveryTenMinutes) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) SKIP_OR_FAIL_IN_CI("systemd-analyze is not installed");
  std::map<std::string, long> periods;
  static const std::regex line(R"(^(\S+) (\S+) \* \* \* +\S+/zarv (-[tcja])$)");
  for (const std::string& text : Lines(ReadFile(Installed("share/doc/zarv/examples/crontab")))) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    // cron's "*/10" is systemd's "00/10", its "7-59/10" "07/10"; "*" and
    // single numbers read alike.
    auto field = [](std::string f) {
      if (f.starts_with("*/")) return "00" + f.substr(1);
      static const std::regex range(R"(^(\d+)-59(/\d+)$)");
      std::smatch r;
      return std::regex_match(f, r, range) ? r[1].str() + r[2].str() : f;
    };
    periods[m[3]] = CalendarPeriod(analyze, "*-*-* " + field(m[2]) + ":" + field(m[1]) + ":00");
  }
  EXPECT_THAT(periods, testing::ElementsAre(testing::Pair("-a", 600)));
}

// A home of its own with a runtime directory, for systemd-analyze, which
// looks for both even when it judges unit files offline.
class AnalyzeHome {
 public:
  AnalyzeHome() {
    fs::create_directories(dir_ / "run");
    chmod((dir_ / "run").c_str(), 0700);
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const std::string& path() const { return dir_.path(); }
  std::vector<std::string> env() const {
    return {"XDG_RUNTIME_DIR=" + (dir_ / "run"), "HOME=" + dir_.path()};
  }

 private:
  TempDir dir_;
};

TEST_F(InstallTest, SystemdAcceptsTheUnits) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) SKIP_OR_FAIL_IN_CI("systemd-analyze is not installed");
  AnalyzeHome scratch;
  // The user's units as the user's manager loads them, else the system's.
  auto verify = [&](const std::vector<std::string>& units, bool user = true) {
    std::vector<std::string> argv = {analyze, "verify", "--man=no"};
    if (user) argv.insert(argv.begin() + 1, "--user");
    argv.insert(argv.end(), units.begin(), units.end());
    return RunTool(argv, scratch.env());
  };

  // A unit that is surely fine first: where even that fails (a container
  // without what systemd needs), there is nothing to learn.
  WriteFile(scratch / "probe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
  ProcessResult probe = verify({scratch / "probe.service"});
  if (probe.exit_code != 0)
    SKIP_OR_FAIL_IN_CI("systemd-analyze verify cannot run here: " << probe.err);

  // The services name the binary under the configured prefix, which this
  // scratch install is not; copies in `dir` point at the binary just
  // installed.
  auto relocated = [&](const std::string& installed_dir, const std::vector<std::string>& names,
                       const std::string& dir) {
    fs::create_directories(scratch / dir);
    std::vector<std::string> copies;
    for (const std::string& unit : names) {
      std::string text = ReadFile(Installed(installed_dir + "/" + unit));
      const std::string configured = "ExecStart=" ZARV_INSTALL_BINDIR "/zarv ";
      size_t at = text.find(configured);
      if (unit.ends_with(".service")) {
        EXPECT_NE(at, std::string::npos) << unit;
        if (at != std::string::npos)
          text.replace(at, configured.size(), "ExecStart=" + Installed("bin/zarv") + " ");
      }
      WriteFile(scratch / (dir + "/" + unit), text);
      copies.push_back(scratch / (dir + "/" + unit));
    }
    return copies;
  };
  ProcessResult r = verify(relocated("lib/systemd/user", kUnits, "units"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");

  // The system's templates, as systemd loads them for an instance.
  r = verify(relocated("lib/systemd/system", kSystemUnits, "system"), /*user=*/false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
}

// Where /proc/kmsg is a FIFO, as systemd-nspawn makes it, a user's manager
// cannot hide it: ProtectKernelLogs=, or an InaccessiblePaths= of it, ends
// every run of a user service with 226/NAMESPACE there. The system's
// services, set up by PID 1, keep it. (scripts/container-test.sh runs the
// units in such a container.)
TEST_F(InstallTest, OnlyTheSystemServicesHideTheKernelLog) {
  // The unit's settings, its comments left out.
  auto settings = [](const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(ReadFile(path))) {
      if (!line.starts_with("#")) lines.push_back(line);
    }
    return lines;
  };
  for (const std::string& unit : kUnits) {
    if (!unit.ends_with(".service")) continue;
    SCOPED_TRACE(unit);
    for (const std::string& line : settings(Installed("lib/systemd/user/" + unit))) {
      EXPECT_FALSE(line.starts_with("ProtectKernelLogs=")) << line;
      EXPECT_THAT(line, testing::Not(HasSubstr("/proc/kmsg")));
    }
  }
  for (const std::string& unit : kSystemUnits) {
    if (!unit.ends_with(".service")) continue;
    SCOPED_TRACE(unit);
    EXPECT_THAT(settings(Installed("lib/systemd/system/" + unit)),
                testing::Contains("ProtectKernelLogs=yes"));
  }
}

// The exposure that systemd itself gives each service: the sandbox that
// zarv and its hooks run in keeps the user's services at 2.5 at most, the
// service user's at 1.5 (a unit with no more than NoNewPrivileges= gets 9.4).
TEST_F(InstallTest, ServicesAreSandboxed) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) SKIP_OR_FAIL_IN_CI("systemd-analyze is not installed");
  const AnalyzeHome scratch;
  static const std::regex overall(R"(Overall exposure level for \S+: (\d+\.\d))");
  struct Case {
    std::string unit;
    bool user;
    double most;
  } cases[] = {
      {"user/zarv-targets.service", true, 2.5},      {"user/zarv-channels.service", true, 2.5},
      {"user/zarv-jobs.service", true, 2.5},         {"system/zarv-targets@.service", false, 1.5},
      {"system/zarv-channels@.service", false, 1.5}, {"system/zarv-jobs@.service", false, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    std::vector<std::string> argv = {analyze, "security", "--offline=yes", "--no-pager"};
    if (c.user) argv.push_back("--user");
    argv.push_back(Installed("lib/systemd/" + c.unit));
    ProcessResult r = RunTool(argv, scratch.env());
    std::smatch m;
    if (!std::regex_search(r.out, m, overall)) {
      SKIP_OR_FAIL_IN_CI("systemd-analyze security cannot run here: " << r.out << r.err);
    }
    EXPECT_LE(std::stod(m[1]), c.most) << r.out;
  }
}

// The drop-in that docs/systemd.md shows for running the units with -p DIR, for
// DIR /srv/pvr and the binary at /usr/bin/zarv.
std::string DocumentedDropIn() {
  const std::string page = ReadFile(ZARV_SOURCE_DIR "/docs/systemd.md");
  size_t at = page.find("    systemctl --user edit zarv-jobs.service\n");
  if (at != std::string::npos) at = page.find("\n    [Unit]\n", at);
  if (at == std::string::npos) return "";
  std::string block;
  for (const std::string& line : Lines(page.substr(at + 1))) {
    if (!line.empty() && !line.starts_with("    ")) break;
    block += (line.empty() ? line : line.substr(4)) + "\n";
  }
  while (block.ends_with("\n\n")) block.pop_back();
  return block;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Whether systemd would start each service, judged by systemd itself from the
// installed units in the user's unit directory: before the setup they are
// skipped, and the documented drop-in moves both the command and the condition
// to DIR/zarv.
TEST_F(InstallTest, ServicesRunOnceSetUpAndTheDocumentedDropInMovesThemToDir) {
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) SKIP_OR_FAIL_IN_CI("systemd-analyze is not installed");
  const std::string drop_in = DocumentedDropIn();
  ASSERT_THAT(drop_in, HasSubstr("/srv/pvr"));
  ASSERT_THAT(drop_in, HasSubstr("ExecStart=/usr/bin/zarv -j "));
  // The sandbox leaves only ~/.zarv writable.
  ASSERT_THAT(drop_in, HasSubstr("\nReadWritePaths=-/srv/pvr/zarv\n"));

  struct Case {
    bool with_drop_in;
    std::string conf;  // the zarv.conf that exists, under HOME; "" for none
    bool runs;
  } cases[] = {
      {false, "", false},
      {false, ".zarv/zarv.conf", true},
      {true, ".zarv/zarv.conf", false},
      {true, "pvr/zarv/zarv.conf", true},
  };
  const std::pair<std::string, std::string> services[] = {
      {"zarv-targets.service", "-t"}, {"zarv-channels.service", "-c"}, {"zarv-jobs.service", "-j"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.with_drop_in ? "drop-in, " : "") + "zarv.conf: " + c.conf);
    AnalyzeHome home;
    const std::string units = home / ".config/systemd/user";
    fs::create_directories(units);
    fs::create_directories(home / "pvr/zarv");
    for (const std::string& unit : kUnits) {
      WriteFile(units + "/" + unit, ReadFile(Installed("lib/systemd/user/" + unit)));
    }
    if (!c.conf.empty()) {
      fs::create_directories(fs::path(home / c.conf).parent_path());
      WriteFile(home / c.conf, "");
    }
    const std::vector<std::string> env = home.env();
    for (const auto& [service, option] : services) {
      SCOPED_TRACE(service);
      if (c.with_drop_in) {
        std::string text = drop_in;
        ReplaceAll(text, "/srv/pvr", home / "pvr");
        ReplaceAll(text, "/usr/bin/zarv -j ", Installed("bin/zarv") + " " + option + " ");
        fs::create_directories(units + "/" + service + ".d");
        WriteFile(units + "/" + service + ".d/override.conf", text);
      }
      ProcessResult r = RunTool({analyze, "--user", "condition", "--unit=" + service}, env);
      if (r.exit_code != 0 && r.err.find("Conditions failed") == std::string::npos) {
        SKIP_OR_FAIL_IN_CI("systemd-analyze condition cannot run here: " << r.err);
      }
      EXPECT_EQ(r.exit_code == 0, c.runs) << r.err;
      if (c.with_drop_in) {
        // The unit's own command, which the drop-in clears, names the
        // configured prefix, where no zarv is installed.
        r = RunTool({analyze, "--user", "verify", "--man=no", service}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
      }
    }
  }
}

TEST_F(InstallTest, LogrotateExampleRotatesTheLogAndZarvStartsANewOne) {
  const std::string logrotate = FindTool("logrotate");
  ASSERT_NE(logrotate, "") << "logrotate is not installed (scripts/install-deps.sh)";
  TempDir home;
  const std::string data = home / ".zarv";
  fs::create_directories(data);
  chmod(data.c_str(), 0755);
  WriteFile(data + "/zarv.log", "2026-01-01 00:00:00  Info: leaving with error 0\n");
  // As the crontab line has it: the configuration and the state file in the
  // data directory.
  WriteFile(data + "/logrotate.conf",
            ReadFile(Installed("share/doc/zarv/examples/logrotate.conf")));
  const std::vector<std::string> env = {"HOME=" + home.path()};
  const std::string state = "--state=" + data + "/logrotate.state";

  ProcessResult r = RunTool({logrotate, "-d", state, data + "/logrotate.conf"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("considering log " + data + "/zarv.log"));
  EXPECT_THAT(r.out + r.err, testing::Not(HasSubstr("error:")));

  r = RunTool({logrotate, "-f", state, data + "/logrotate.conf"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(FileExists(data + "/zarv.log"));
  EXPECT_EQ(ReadFile(data + "/zarv.log.1"), "2026-01-01 00:00:00  Info: leaving with error 0\n");

  ZarvEnv zarv_env;
  zarv_env.home = home.path();
  EXPECT_EQ(RunZarvBinary(zarv_env, {"-i"}).exit_code, 103);  // no zarv.conf
  EXPECT_THAT(LogMessages(ReadFile(data + "/zarv.log")),
              testing::ElementsAre(HasSubstr("Error: failed reading/parsing config"),
                                   "Error: no zarv.conf yet; register first with zarv -s",
                                   "Info: leaving with error 103"));
}

}  // namespace
