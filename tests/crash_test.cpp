// What a run leaves on disk when it is cut short, seen through strace: a
// sync and a setup killed at every file system call, and failing with a full
// disk or an I/O error at each write, fsync, rename and open; a sync asked
// to stop (SIGTERM) at every call; the order of every replacement's steps;
// and a power cut after every call of a run, which drops whatever was not
// synced. Every file stays whole, zarv.conf never claims data that is not on
// disk, every new version reaches its hook or leaves it owed, the next run
// clears up, catches up and calls the owed hooks, and no failure is silent. And
// the runs that must not start: no lock to be had, or a zarv.conf that could
// not be written back, touch nothing of the data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/result_code.h"
#include "support/file_calls.h"
#include "support/zarv_test.h"

namespace {

// The calls that also get a full disk and an I/O error.
const std::vector<std::string> kFailingCalls = {
    "openat", "open", "creat", "write", "fsync", "fdatasync", "rename", "renameat", "renameat2"};
// zarv tolerates a failed open of some files (the lock, the time zone), but
// it writes, syncs and renames only its own files: such a failure must show.
const std::vector<std::string> kNeverSilent = {"write",  "fsync",    "fdatasync",
                                               "rename", "renameat", "renameat2"};

const char kOldSerial[] = "1000";
const char kNewSerial[] = "1300000000";
const char kHook[] = "#!/bin/sh\necho \"$0\" >> \"${0%/*}/hooks.log\"\n";

std::string OldConf() {
  return SyncedConf({kOldSerial}, {kOldSerial}, {kOldSerial});
}
std::string OldBody(const DataSet& set) {
  return std::string("0,") + kOldSerial + ",csv,1\r\nold " + set.endpoint + "\r\n";
}
std::string NewBody(const DataSet& set) {
  return std::string("0,") + kNewSerial + ",csv,2\r\nnew " + set.endpoint + "\r\n" +
         std::string(3000, 'n') + "\r\n";
}

// How a replacement ends when it succeeds.
const char kDurable[] = "create write fsync close rename dirsync";
const char kRenameUnsynced[] = "create write fsync close rename";

struct Scenario {
  const char* name;
  std::vector<std::string> args;  // the run, injected and then again plain
  bool news[kDataSetCount];       // the data sets the service has new data for
  std::string new_serial;         // of every data set after the run
  bool conf_fixed;                // the run writes the same zarv.conf every time
  // What it replaces, in order: the file and how its replacement ends.
  std::vector<std::pair<std::string, std::string>> replacements;
};

const Scenario kSync = {"sync",
                        {"-t", "-c", "-j", "-f"},
                        {true, true, true},
                        kNewSerial,
                        false,
                        // Each new serial comes with its hook's mark, which
                        // goes once the hook succeeded: rename unsynced.
                        {{kTargetsFileName, kDurable},
                         {kConfFileName, kDurable},
                         {kConfFileName, kRenameUnsynced},
                         {kChannelsFileName, kDurable},
                         {kConfFileName, kDurable},
                         {kConfFileName, kRenameUnsynced},
                         {kJobsFileName, kDurable},
                         {kConfFileName, kDurable},
                         {kConfFileName, kRenameUnsynced}}};
const Scenario kSetup = {"setup",
                         {"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site"},
                         {false, false, false},
                         "0",
                         true,
                         {{kConfFileName, kDurable}}};
// Only lastSync changes: one fsync, no directory sync.
const Scenario kNothingNew = {"nothing_new", {"-j", "-f"}, {false, false, false},
                              kNewSerial,    false,        {{kConfFileName, kRenameUnsynced}}};
const Scenario kOneNew = {"one_new",
                          {"-t", "-c", "-j", "-f"},
                          {false, true, false},
                          kNewSerial,
                          false,
                          {{kConfFileName, kRenameUnsynced},
                           {kChannelsFileName, kDurable},
                           {kConfFileName, kDurable},
                           {kConfFileName, kRenameUnsynced},
                           {kConfFileName, kRenameUnsynced}}};

const Scenario* const kAllScenarios[] = {&kSync, &kSetup, &kNothingNew, &kOneNew};

// Names the scenario in test names and listings.
void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}
std::string ScenarioName(const testing::TestParamInfo<Scenario>& info) {
  return info.param.name;
}

// A scenario with what a plain run of it showed.
struct Case {
  const Scenario* scenario = nullptr;
  std::string new_conf;               // when the scenario's zarv.conf is fixed
  std::map<std::string, int> counts;  // calls of the zarv process by name
  // Writes that are no file system call of zarv's: the sanitizer runtime
  // probes memory by writing it into a fresh pipe. A failure injected there
  // is a fault of the test build, not one a user can meet.
  std::set<int> probe_writes;
  // The calls by name made before zarv.log was opened for its last line:
  // the run has looked for a stop for the last time.
  std::map<std::string, int> before_last_line;
  bool filtered = false;  // errors are injected under --seccomp-bpf
};

struct Fault {
  std::string call, action;  // "write", "signal=KILL", "signal=TERM" or "error=ENOSPC"
  int number;                // the how-manyth call of that name
  std::string Name() const { return action + " at " + call + " #" + std::to_string(number); }
};

std::string DataDirOf(const ZarvEnv& env) {
  return env.home + "/.zarv";
}

// zarv.conf and the data files before the run.
Files OldFiles() {
  Files files = {{kConfFileName, OldConf()}};
  for (const DataSet& set : kDataSets) files[set.file] = OldBody(set);
  return files;
}

// The data directory holding `files`, and the hooks.
void LayFiles(const std::string& dir, const Files& files) {
  RemoveTree(dir);
  MakeDirectories(dir);
  for (const auto& [name, bytes] : files)
    WriteFile(PathIn(dir, name.c_str()), bytes, name == kConfFileName ? 0600 : 0666);
  for (const DataSet& set : kDataSets) WriteFile(PathIn(dir, set.hook), kHook, 0700);
}

// What a run left of zarv.conf and the data files; "" for one that is not
// there.
Files ReadFiles(const std::string& dir) {
  Files files;
  for (const auto& [name, bytes] : OldFiles()) files[name] = ReadFile(PathIn(dir, name.c_str()));
  return files;
}

// Problems with what a run left; "" when every data file is its complete old
// or new version and zarv.conf claims no data that is not on disk. *is_new
// tells whether all of it is as the completed run leaves it.
std::string CheckFiles(const Case& c, const Files& files, bool* is_new) {
  const Scenario& s = *c.scenario;
  std::string problems;
  *is_new = true;
  auto at = [&](const char* name) {
    auto it = files.find(name);
    return it == files.end() ? std::string() : it->second;
  };
  const std::string conf = at(kConfFileName);
  if (s.conf_fixed) {
    if (conf == OldConf()) {
      *is_new = false;
    } else if (conf != c.new_conf) {
      problems += "zarv.conf is neither old nor new; ";
    }
  } else if (ConfValue(conf, "SETUP", "hash") != "aGFzaA==") {
    problems += "zarv.conf lost the access hash; ";
  }
  for (const DataSet& set : kDataSets) {
    const bool news = s.news[DataSetIndex(set)];
    const std::string body = at(set.file);
    const std::string new_body = news ? NewBody(set) : OldBody(set);
    const std::string new_serial = news || s.conf_fixed ? s.new_serial : kOldSerial;
    const std::string serial = ConfValue(conf, set.section, "serial");
    if (body != OldBody(set) && body != new_body)
      problems += std::string(set.file) + " is neither old nor new; ";
    if (serial != kOldSerial && serial != new_serial)
      problems += std::string(set.section) + " serial is " + serial + "; ";
    if (serial == new_serial && body != new_body)
      problems += std::string(set.section) + " claims data that is not in " + set.file + "; ";
    if (serial != new_serial || body != new_body) *is_new = false;
  }
  return problems;
}

// Temporary files beside zarv.conf and the data files.
std::string Leftovers(const std::string& dir) {
  std::string names;
  for (const auto& [name, bytes] : OldFiles()) {
    const std::string temporary = TemporaryPathFor(PathIn(dir, name.c_str()));
    if (FileExists(temporary)) names += temporary + " ";
  }
  return names;
}

// What the run wrote on standard error, without strace's own lines.
std::string OwnErrors(const ProcessResult& r) {
  std::string own;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);)
    if (line.rfind("strace: ", 0) != 0) own += line + "\n";
  return own;
}

// Whether the run said that something went wrong: on standard error, or an
// error in zarv.log.
bool Reported(const ProcessResult& r, const std::string& log) {
  return !OwnErrors(r).empty() || log.find("  Error: ") != std::string::npos ||
         (log.find("  Info: leaving with error ") != std::string::npos &&
          log.find("  Info: leaving with error 0\n") == std::string::npos);
}

// LeakSanitizer cannot run under ptrace, so the traced zarv goes without;
// and strace sees the paths of a run only while it is dumpable.
const std::vector<std::string> kTraced = {
    kStrace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-E", "ZARV_ALLOW_CORE_DUMPS=1"};

// With `filtered`, an injected error is made under --seccomp-bpf: then the
// run stops only at the calls of the injected name, not at every call, and
// takes about a fifth less time. (strace 6.1 loses an injected signal there.)
std::vector<std::string> StraceFor(const Fault& f, bool filtered = false) {
  std::vector<std::string> argv = kTraced;
  if (filtered && f.action.starts_with("error=")) argv.push_back("--seccomp-bpf");
  const std::string when = ":when=" + std::to_string(f.number);
  argv.insert(argv.end(), {"-o", "/dev/null", "-e", "trace=" + f.call, "-e",
                           "inject=" + f.call + ":" + f.action + when});
  return argv;
}

// How often each hook wrote its line into hooks.log.
std::map<std::string, int> HookRuns(const std::string& dir) {
  std::map<std::string, int> runs;
  std::istringstream lines(ReadFile(PathIn(dir, "hooks.log")));
  for (std::string line; std::getline(lines, line);) ++runs[line];
  return runs;
}

// The hand-over of a cut-short run: a data set whose new serial zarv.conf
// claims has had its hook run, or its hook is marked owed.
std::string HandOverProblems(const Case& c, const std::string& dir) {
  std::string problems;
  const std::string conf = ReadFile(PathIn(dir, kConfFileName));
  std::map<std::string, int> runs = HookRuns(dir);
  for (const DataSet& set : kDataSets) {
    if (!c.scenario->news[DataSetIndex(set)] ||
        ConfValue(conf, set.section, "serial") != c.scenario->new_serial)
      continue;
    if (ConfValue(conf, set.section, "actionPending") != "1" && runs[PathIn(dir, set.hook)] == 0)
      problems += std::string(set.hook) + " neither ran nor is owed; ";
  }
  return problems;
}

// The plain run after a cut-short one: it must clear up and catch up, and
// call every hook that is owed.
std::string CatchUp(const Case& c, const ZarvEnv& env) {
  const std::string dir = DataDirOf(env);
  std::string problems;
  unlink(PathIn(dir, kLogFileName).c_str());
  const std::string conf_before = ReadFile(PathIn(dir, kConfFileName));
  std::map<std::string, int> runs_before = HookRuns(dir);
  const ProcessResult next = RunZarvBinary(env, c.scenario->args);
  if (next.exit_code != 0) problems += "next run exits " + std::to_string(next.exit_code) + "; ";
  const std::string conf_after = ReadFile(PathIn(dir, kConfFileName));
  std::map<std::string, int> runs_after = HookRuns(dir);
  for (const DataSet& set : kDataSets) {
    const std::string hook = PathIn(dir, set.hook);
    if (ConfValue(conf_before, set.section, "actionPending") == "1" &&
        runs_after[hook] <= runs_before[hook])
      problems += std::string("next run did not call the owed ") + set.hook + "; ";
    if (ConfValue(conf_after, set.section, "actionPending") != "<none>")
      problems += std::string(set.hook) + " still owed after the next run; ";
  }
  bool is_new = false;
  const std::string after = CheckFiles(c, ReadFiles(dir), &is_new);
  if (!after.empty() || !is_new) problems += "next run did not catch up (" + after + "); ";
  const std::string left = Leftovers(dir);
  if (!left.empty()) problems += "left behind: " + left + "; ";
  return problems;
}

// What a run asked to stop must show: it ends by that signal, says so last
// in zarv.log (unless it was stopped before it had one, or after its last
// line) and leaves no temporary behind, for the next run may not come for
// hours.
std::string StopProblems(const Case& c, const Fault& f, const ProcessResult& r,
                         const std::string& dir, bool is_new) {
  std::string problems;
  if (r.term_signal != SIGTERM)
    problems += "ended with exit " + std::to_string(r.exit_code) + " and signal " +
                std::to_string(r.term_signal) + "; ";
  auto made = c.before_last_line.find(f.call);
  const bool after_end = f.number > (made == c.before_last_line.end() ? 0 : made->second);
  const std::string log_path = PathIn(dir, kLogFileName);
  if (FileExists(log_path)) {
    const std::vector<std::string> messages = LogMessages(ReadFile(log_path));
    const std::string last = messages.empty() ? "" : messages.back();
    if (after_end ? last != "Info: leaving with error 0" || !is_new
                  : last != "Error: stopped by signal 15")
      problems += "zarv.log ends with \"" + last + "\"; ";
  }
  const std::string left = Leftovers(dir);
  if (!left.empty()) problems += "left behind: " + left + "; ";
  return problems;
}

// One injected run, the checks after it, the plain run that follows and the
// checks after that. Returns the problems found, "" for none.
std::string RunFault(const Case& c, const Fault& f, const ZarvEnv& env) {
  const Scenario& s = *c.scenario;
  const std::string dir = DataDirOf(env);
  LayFiles(dir, OldFiles());
  ZarvEnv traced = env;
  traced.wrapper = StraceFor(f, c.filtered);
  const ProcessResult r = RunZarvBinary(traced, s.args);
  const bool stop = f.action == "signal=TERM";
  const bool killed = r.term_signal == (stop ? SIGTERM : SIGKILL);

  bool is_new = false;
  std::string problems = CheckFiles(c, ReadFiles(dir), &is_new);
  problems += HandOverProblems(c, dir);
  if (stop) problems += StopProblems(c, f, r, dir, is_new);
  if (RunZarvBinary(env, {"-i"}).exit_code != 0) problems += "zarv -i fails on zarv.conf; ";
  const bool never_silent =
      std::find(kNeverSilent.begin(), kNeverSilent.end(), f.call) != kNeverSilent.end();
  if (!killed && !is_new && r.exit_code == 0) problems += "failed with exit 0; ";
  if (!killed && r.exit_code != 0 && !Reported(r, ReadFile(PathIn(dir, kLogFileName))))
    problems += "exit " + std::to_string(r.exit_code) + " with nothing in zarv.log or on stderr; ";
  if (!killed && f.action.starts_with("error=") && never_silent && r.exit_code == 0 &&
      OwnErrors(r).empty())
    problems += "the failed call went unnoticed; ";

  problems += CatchUp(c, env);
  return problems.empty() ? "" : f.Name() + ": " + problems;
}

// Runs every job in a few parallel workers, each in its own HOME. A job
// returns its problems, "" for none.
using Job = std::function<std::string(const ZarvEnv&)>;
std::vector<std::string> RunAll(const std::vector<std::pair<std::string, Job>>& jobs,
                                const ZarvEnv& env) {
  std::vector<std::string> problems(jobs.size());
  std::atomic<size_t> next{0};
  auto work = [&]() {
    TempDir home;
    ZarvEnv own = env;
    own.home = home.path();
    for (size_t i; (i = next++) < jobs.size();) {
      try {
        problems[i] = jobs[i].second(own);
      } catch (const std::exception& e) {
        problems[i] = jobs[i].first + ": " + e.what();
      }
    }
  };
  std::vector<std::thread> workers;
  // ctest runs the scenarios side by side; each takes a few workers.
  const unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  for (std::thread& w : workers) w.join();
  problems.erase(std::remove(problems.begin(), problems.end(), ""), problems.end());
  return problems;
}

std::vector<std::pair<std::string, Job>> FaultJobs(const Case& c,
                                                   const std::vector<Fault>& faults) {
  std::vector<std::pair<std::string, Job>> jobs;
  for (const Fault& f : faults)
    jobs.push_back({f.Name(), [&c, f](const ZarvEnv& env) { return RunFault(c, f, env); }});
  return jobs;
}

// `signal` ("signal=KILL") at every call of the run.
std::vector<Fault> Signals(const Case& c, const char* signal) {
  std::vector<Fault> faults;
  for (const auto& [call, count] : c.counts)
    for (int k = 1; k <= count; ++k) faults.push_back({call, signal, k});
  return faults;
}

std::vector<Fault> Errors(const Case& c) {
  std::vector<Fault> faults;
  for (const auto& [call, count] : c.counts) {
    if (std::find(kFailingCalls.begin(), kFailingCalls.end(), call) == kFailingCalls.end())
      continue;
    for (int k = 1; k <= count; ++k) {
      if (call == "write" && c.probe_writes.count(k)) continue;
      for (const char* error : {"error=ENOSPC", "error=EIO"}) faults.push_back({call, error, k});
    }
  }
  return faults;
}

// Counts the file system calls of the zarv process (the first one strace
// names) in the lines "PID  name(...", and notes which of its writes go into
// a pipe made just before (the sanitizer's memory probes).
void CountCalls(const std::string& trace, Case* c) {
  std::istringstream lines(trace);
  std::string first_pid;
  std::string pipe_end;  // "write(N," for the write end of the last pipe
  bool probe_next = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pid, call;
    fields >> pid >> call;
    if (first_pid.empty()) first_pid = pid;
    size_t paren = call.find('(');
    if (pid != first_pid || paren == std::string::npos || paren == 0) continue;
    const std::string name = call.substr(0, paren);
    // zarv.log is opened relative to the data directory's descriptor.
    if (name == "openat" && line.find(std::string("\"") + kLogFileName + "\"") != std::string::npos)
      c->before_last_line = c->counts;
    if (name == "pipe2") {
      // strace cannot show the pipe's descriptors while the process may not
      // be read (a setup keeps itself out of dumps, and the second pass
      // traces without privileges): then the write that follows is the
      // probe.
      const size_t open = line.find("([");
      probe_next = open == std::string::npos;
      if (probe_next) continue;
      size_t comma = line.find(", ", open);
      pipe_end = "write(" + line.substr(comma + 2, line.find(']', comma) - comma - 2) + ",";
      continue;
    }
    int n = ++c->counts[name];
    if (name == "write" && (probe_next || (!pipe_end.empty() && call == pipe_end)))
      c->probe_writes.insert(n);
    probe_next = false;
  }
}

void ExpectNone(const std::vector<std::string>& problems, size_t runs) {
  std::string shown;
  for (size_t i = 0; i < problems.size() && i < 10; ++i) shown += "\n  " + problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << runs
                                << " runs went wrong:" << shown;
}

// The targets of zarv's replacements in the data directory.
std::vector<std::string> Targets(const std::string& dir) {
  std::vector<std::string> targets;
  for (const auto& [name, bytes] : OldFiles()) targets.push_back(PathIn(dir, name.c_str()));
  return targets;
}

// What the model of the disk leaves out: files no claim depends on.
std::vector<std::string> Unfollowed() {
  std::vector<std::string> names = {kLogFileName, kLockFileName, "hooks.log"};
  for (const DataSet& set : kDataSets) names.push_back(set.hook);
  return names;
}

class FileCallTest : public ZarvTest {
 protected:
  void SetUp() override {
    if (access(kStrace, X_OK) != 0) SKIP_OR_FAIL_IN_CI("needs " << kStrace);
    service().Script("setup", 200, "0,csv,1\r\nendtime,x,y\r\n2009-12-31,a,b\r\n");
  }

  // Scripts the answers of the scenario's data sets.
  void Answer(const Scenario& s) {
    for (const DataSet& set : kDataSets)
      service().Script(set.endpoint, 200, s.news[DataSetIndex(set)] ? NewBody(set) : OldBody(set));
  }

  // A plain run of the scenario with its file system calls traced by
  // `wrapper`, from the old files; fills in what a run of it leaves.
  void TracedRun(const Scenario& s, const std::vector<std::string>& wrapper, Case* c) {
    c->scenario = &s;
    Answer(s);
    LayFiles(DataDir(), OldFiles());
    env_.wrapper = wrapper;
    ProcessResult r = Run(s.args);
    env_.wrapper.clear();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (s.conf_fixed) {
      c->new_conf = ReadFile(ConfPath());
      ASSERT_NE(c->new_conf, OldConf());
    }
    bool is_new = false;
    ASSERT_EQ(CheckFiles(*c, ReadFiles(DataDir()), &is_new), "");
    ASSERT_TRUE(is_new);
  }

  // The calls of a plain run, for the model of the disk.
  void TraceFileCalls(const Scenario& s, Case* c, std::vector<FileCall>* calls) {
    const std::string trace = home_ / "calls.trace";
    ASSERT_NO_FATAL_FAILURE(TracedRun(s, FileCallTracer(trace), c));
    *calls = ParseFileCalls(ReadFile(trace));
    ASSERT_FALSE(calls->empty()) << ReadFile(trace);
  }
};

TEST_F(FileCallTest, EachReplacementSyncsRenamesThenSyncsItsDirectory) {
  for (const Scenario* s : kAllScenarios) {
    SCOPED_TRACE(s->name);
    Case c;
    std::vector<FileCall> calls;
    ASSERT_NO_FATAL_FAILURE(TraceFileCalls(*s, &c, &calls));
    std::vector<std::string> got, want;
    for (const Replacement& r : Replacements(calls, Targets(DataDir())))
      got.push_back(r.target.substr(DataDir().size() + 1) + ": " + r.steps);
    int fsyncs = 0;
    for (const auto& [file, steps] : s->replacements) {
      want.push_back(file + ": " + steps);
      fsyncs += 1 + (steps == std::string(kDurable));
    }
    EXPECT_THAT(got, testing::ElementsAreArray(want));
    // No fsync but those of the replacements.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const FileCall& call) {
                              return call.name == "fsync" || call.name == "fdatasync";
                            }),
              fsyncs);
  }
}

class InjectionTest : public FileCallTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FileCallTest::SetUp());
    if (IsSkipped()) return;
    // The first open of /bin/true, killed the way the runs below are.
    ProcessSpec probe;
    probe.argv = StraceFor({"openat", "signal=KILL", 1});
    probe.argv.push_back("/bin/true");
    probe.env = {"PATH=/usr/bin:/bin"};
    ProcessResult r = RunProcess(probe);
    if (r.term_signal != SIGKILL) SKIP_OR_FAIL_IN_CI("strace cannot inject here: " << r.err);
  }
};

class CrashTest : public InjectionTest, public testing::WithParamInterface<Scenario> {
 protected:
  // A plain run under strace: what it writes and which file system calls
  // it makes.
  void Prepare(Case* c) {
    // A full disk at the first write of echo, injected under --seccomp-bpf.
    ProcessSpec probe;
    probe.argv = StraceFor({"write", "error=ENOSPC", 1}, true);
    probe.argv.insert(probe.argv.end(), {"/bin/echo", "probe"});
    probe.env = {"PATH=/usr/bin:/bin"};
    c->filtered = RunProcess(probe).exit_code != 0;
    const std::string trace = home_ / "calls.trace";
    std::vector<std::string> wrapper = kTraced;
    wrapper.insert(wrapper.end(),
                   {"-o", trace, "-e", std::string("trace=pipe2,flock,") + kTracedFileCalls});
    ASSERT_NO_FATAL_FAILURE(TracedRun(GetParam(), wrapper, c));
    CountCalls(ReadFile(trace), c);
    ASSERT_GT(c->counts["write"], 0) << ReadFile(trace);
  }
};

TEST_P(CrashTest, KilledAtEveryFileCall) {
  Case c;
  ASSERT_NO_FATAL_FAILURE(Prepare(&c));
  const std::vector<Fault> kills = Signals(c, "signal=KILL");
  ExpectNone(RunAll(FaultJobs(c, kills), env_), kills.size());
}

TEST_P(CrashTest, FailingAtEveryWriteSyncRenameAndOpen) {
  Case c;
  ASSERT_NO_FATAL_FAILURE(Prepare(&c));
  const std::vector<Fault> errors = Errors(c);
  ExpectNone(RunAll(FaultJobs(c, errors), env_), errors.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashTest, testing::Values(kSync, kSetup), ScenarioName);

class CrashStopTest : public CrashTest {};

// On a sync only: its transfers, hooks and replacements are what a stop
// has to end and clear up.
TEST_P(CrashStopTest, StoppedAtEveryFileCall) {
  Case c;
  ASSERT_NO_FATAL_FAILURE(Prepare(&c));
  const std::vector<Fault> stops = Signals(c, "signal=TERM");
  ExpectNone(RunAll(FaultJobs(c, stops), env_), stops.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashStopTest, testing::Values(kSync), ScenarioName);

// The calls among `calls` that touch the data directory `dir` other than
// through zarv.lock and zarv.log: every one of them, or only those that
// change something when `reads_allowed`.
std::vector<std::string> Intrusions(const std::vector<FileCall>& calls, const std::string& dir,
                                    bool reads_allowed) {
  std::vector<std::string> found;
  for (const FileCall& call : calls) {
    std::vector<std::string> touched = call.paths;
    if (!call.fd_path.empty()) touched.push_back(call.fd_path);
    const bool in_data = std::any_of(touched.begin(), touched.end(), [&](const std::string& p) {
      // The directory itself is opened once, to reach every file in it.
      if (!p.starts_with(dir + "/")) return false;
      const std::string name = p.substr(std::min(p.size(), dir.size() + 1));
      return name != kLockFileName && name != kLogFileName;
    });
    const bool changes =
        call.result >= 0 && (call.name == "write" || call.name.starts_with("rename") ||
                             call.name.starts_with("unlink") ||
                             (call.name.starts_with("open") && (call.creates || call.truncates)));
    if (in_data && (changes || !reads_allowed)) found.push_back(call.Text());
  }
  return found;
}

// Every file of the data directory but zarv.log and zarv.lock.
Files DataFiles(const std::string& dir) {
  Files files;
  for (const std::string& name : DirEntries(dir))
    if (name != kLogFileName && name != kLockFileName)
      files[name] = ReadFile(PathIn(dir, name.c_str()));
  return files;
}

// The names whose file is not the same in `before` and `after`.
std::vector<std::string> Changed(const Files& before, const Files& after) {
  Files all = before;
  all.insert(after.begin(), after.end());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : all) {
    auto was = before.find(name);
    auto is = after.find(name);
    if (was == before.end() || is == after.end() || was->second != is->second)
      names.push_back(name);
  }
  return names;
}

class CrashRefusalTest : public InjectionTest {};

// A run that may not go on ends before its first request, and before any
// file call that could change the data directory: neither the start-of-run
// clean-up nor a replacement. Without the lock, it must not even look at
// the data, which another run may be replacing.
TEST_F(CrashRefusalTest, NoLockOrNoRewriteTouchesNothing) {
  const std::string cannot_rewrite = "Error: zarv.conf cannot be written back: the value of ";
  const struct {
    const char* name;
    std::string conf_tail;  // added to the old zarv.conf
    std::string inject;     // "" for none; an openat only at the lock's
    int32_t result;
    std::string error;
  } cases[] = {
      {"no space for zarv.lock", "", "openat:error=ENOSPC", kResultLocked,
       "Error: cannot lock zarv.lock: No space left on device"},
      {"no permission for zarv.lock", "", "openat:error=EACCES", kResultLocked,
       "Error: cannot lock zarv.lock: Permission denied"},
      {"no lock service", "", "flock:error=ENOLCK", kResultLocked,
       "Error: cannot lock zarv.lock: No locks available"},
      {"a lock that fails", "", "flock:error=EIO", kResultLocked,
       "Error: cannot lock zarv.lock: Input/output error"},
      // Hand edits that read, but whose rewrite would not read back.
      {"\";#\" in a value", "[S]\nk=\";#\";a=\n;\n", "", kResultConfReadFailed,
       cannot_rewrite + "k in [S]; edit it"},
      {"a value of 4096 bytes with \";\"",
       "[Extra]\nnote=\"" + std::string(2047, 'a') + ";" + std::string(2048, 'b') + "\";\n", "",
       kResultConfReadFailed, cannot_rewrite + "note in [Extra]; edit it"},
  };
  Answer(kSync);
  // Where the lock's open comes among the run's opens.
  Case plain;
  std::vector<FileCall> plain_calls;
  ASSERT_NO_FATAL_FAILURE(TraceFileCalls(kSync, &plain, &plain_calls));
  int lock_open = 0;
  auto opens_lock = [&](const FileCall& call) {
    if (call.name != "openat") return false;
    ++lock_open;
    return !call.paths.empty() && call.paths.back() == At(kLockFileName);
  };
  ASSERT_TRUE(std::any_of(plain_calls.begin(), plain_calls.end(), opens_lock));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = OldFiles();
    files[kConfFileName] += c.conf_tail;
    LayFiles(DataDir(), files);
    const Files before = DataFiles(DataDir());
    service().ClearRequests();
    const std::string trace = home_ / "calls.trace";
    env_.wrapper = FileCallTracer(trace);
    // flock is traced too, or it could not fail.
    ASSERT_TRUE(env_.wrapper.back().starts_with("trace="));
    env_.wrapper.back() = std::string("trace=flock,") + kTracedFileCalls;
    if (!c.inject.empty()) {
      const std::string when =
          c.inject.starts_with("openat") ? ":when=" + std::to_string(lock_open) : "";
      env_.wrapper.insert(env_.wrapper.end(), {"-e", "inject=" + c.inject + when});
    }
    const ProcessResult r = Run(kSync.args);
    env_.wrapper.clear();

    EXPECT_EQ(r.exit_code, ExitStatusFor(c.result)) << r.err;
    EXPECT_THAT(Messages(), testing::ElementsAre(
                                c.error, "Info: leaving with error " + std::to_string(c.result)));
    EXPECT_EQ(service().Requests().size(), 0u);
    // The hand-edited zarv.conf is read, under the lock.
    const bool reads = !c.conf_tail.empty();
    EXPECT_THAT(Intrusions(ParseFileCalls(ReadFile(trace)), DataDir(), reads), testing::IsEmpty());
    EXPECT_THAT(Changed(before, DataFiles(DataDir())), testing::IsEmpty());
  }
}

class PowerCutTest : public FileCallTest, public testing::WithParamInterface<Scenario> {};

// A power cut before any of the run's calls, as the model of the disk has
// it: nothing that was not synced survives, and of the directory entries
// changed since the last directory sync, any may. What is left must hold,
// and a run on it must catch up. A cut after the run's end leaves what it
// reported done: the registration, and every new data set with the serial
// that records it (a serial lost after its hook ran would fetch that
// version again and call the hook twice). Only what the run leaves
// unsynced on purpose (the times, a hook's mark) may go back.
TEST_P(PowerCutTest, AfterEveryCallOnlySyncedDataCounts) {
  Case c;
  std::vector<FileCall> calls;
  ASSERT_NO_FATAL_FAILURE(TraceFileCalls(GetParam(), &c, &calls));
  DiskModel disk(DataDir(), OldFiles(), Unfollowed());
  std::set<Files> left;
  std::vector<std::string> problems;
  for (size_t k = 0; k <= calls.size(); ++k) {
    for (const Files& files : disk.PowerCutStates()) {
      bool is_new = false;
      std::string found = CheckFiles(c, files, &is_new);
      if (k == calls.size() && !is_new) found += "the run's result is not all on disk; ";
      if (!found.empty() && problems.size() < 10) {
        problems.push_back("cut before call #" + std::to_string(k) + " " +
                           (k < calls.size() ? calls[k].Text() : "(the end)") + ": " + found);
      }
      left.insert(files);
    }
    if (k < calls.size()) disk.Apply(calls[k]);
  }
  EXPECT_THAT(problems, testing::IsEmpty());

  std::vector<std::pair<std::string, Job>> jobs;
  int n = 0;
  for (const Files& files : left) {
    const std::string name = "power cut state " + std::to_string(++n);
    jobs.push_back({name, [&c, &files, name](const ZarvEnv& env) {
                      LayFiles(DataDirOf(env), files);
                      const std::string problems = CatchUp(c, env);
                      return problems.empty() ? "" : name + ": " + problems;
                    }});
  }
  ExpectNone(RunAll(jobs, env_), jobs.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCutTest,
                         testing::Values(kSync, kSetup, kNothingNew, kOneNew), ScenarioName);

}  // namespace
