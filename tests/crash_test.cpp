// A sync and a setup killed at every file system call, and failing with a
// full disk or an I/O error at each write, fsync, rename and open, under
// strace: every file stays whole, zarv.conf never claims data that is not on
// disk, the next run clears up and catches up, and no failure is silent.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/zarv_test.h"

namespace {

const char kStrace[] = "/usr/bin/strace";
// The file system calls of a run; "?" marks names some architectures lack.
const char kFileCalls[] =
    "openat,?open,?creat,write,fsync,fdatasync,?rename,renameat,renameat2,?unlink,unlinkat,"
    "close,flock";
// The calls that also get a full disk and an I/O error.
const std::vector<std::string> kFailingCalls = {
    "openat", "open", "creat", "write", "fsync", "fdatasync", "rename", "renameat", "renameat2"};
// zarv tolerates a failed open of some files (the lock, the time zone), but
// it writes, syncs and renames only its own files: such a failure must show.
const std::vector<std::string> kNeverSilent = {"write",  "fsync",    "fdatasync",
                                               "rename", "renameat", "renameat2"};

struct DataFile {
  std::string section, file, endpoint;
};

const DataFile kFiles[] = {
    {"TARGETS", "zarvTargets.csv", "targets"},
    {"CHANNELS", "zarvChannels.csv", "channels"},
    {"JOBS", "zarvJobs.csv", "jobs"},
};

const char kOldSerial[] = "1000";
const char kOldConf[] =
    "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site.example;\ndocType=csv;\n"
    "[TARGETS]\nserial=1000;\nlastSync=0;\n[CHANNELS]\nserial=1000;\nlastSync=0;\n"
    "[JOBS]\nserial=1000;\nlastSync=0;\n";
const char kHook[] = "#!/bin/sh\necho \"$0\" >> \"${0%/*}/hooks.log\"\n";

std::string OldBody(const DataFile& f) {
  return "0,1000,csv,1\r\nold " + f.endpoint + "\r\n";
}
std::string NewBody(const DataFile& f) {
  return "0,1300000000,csv,2\r\nnew " + f.endpoint + "\r\n" + std::string(3000, 'n') + "\r\n";
}

struct Scenario {
  std::string name;
  std::vector<std::string> args;  // the run, injected and then again plain
  std::string new_serial;         // of every data set after the run
  bool new_data;                  // the run stores new data files
  bool conf_fixed;                // the run writes the same zarv.conf every time
};

const Scenario kScenarios[] = {
    {"sync", {"-t", "-c", "-j", "-f"}, "1300000000", true, false},
    {"setup",
     {"-s", "--login", "jane", "--passwd", "s3cret", "--target", "site.example"},
     "0",
     false,
     true},
};

// A scenario with what a plain run of it showed.
struct Case {
  const Scenario* scenario = nullptr;
  std::string new_conf;               // when the scenario's zarv.conf is fixed
  std::map<std::string, int> counts;  // calls of the zarv process by name
  // Writes that are no file system call of zarv's: the sanitizer runtime
  // probes memory by writing it into a fresh pipe. A failure injected there
  // is a fault of the test build, not one a user can meet.
  std::set<int> probe_writes;
};

struct Fault {
  std::string call, action;  // "write", "signal=KILL" or "error=ENOSPC"
  int number;                // the how-manyth call of that name
  std::string Name() const { return action + " at " + call + " #" + std::to_string(number); }
};

// The value of key in [section] of a zarv.conf text; "<none>" when absent.
std::string ConfValue(const std::string& conf, const std::string& section, const std::string& key) {
  size_t pos = conf.find("[" + section + "]\n");
  if (pos == std::string::npos) return "<none>";
  std::istringstream lines(conf.substr(pos + section.size() + 3));
  for (std::string line; std::getline(lines, line) && line.rfind('[', 0) != 0;) {
    if (line.rfind(key + "=", 0) == 0 && line.back() == ';')
      return line.substr(key.size() + 1, line.size() - key.size() - 2);
  }
  return "<none>";
}

std::string DataDir(const ZarvEnv& env) {
  return env.home + "/.zarv";
}

// The data directory before the run: old zarv.conf, old data, the hooks.
void LayOldFiles(const std::string& dir) {
  RemoveTree(dir);
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/zarv.conf", kOldConf, 0600);
  for (const DataFile& f : kFiles) {
    WriteFile(dir + "/" + f.file, OldBody(f));
    WriteFile(dir + "/" + f.section + ".action", kHook, 0700);
  }
}

// Problems with what a run left; "" when every data file is its complete old
// or new version and zarv.conf claims no data that is not on disk. *is_new
// tells whether all of it is the new version.
std::string CheckFiles(const Case& c, const std::string& dir, bool* is_new) {
  const Scenario& s = *c.scenario;
  std::string problems;
  *is_new = true;
  const std::string conf = ReadFile(dir + "/zarv.conf");
  if (s.conf_fixed) {
    if (conf == kOldConf) {
      *is_new = false;
    } else if (conf != c.new_conf) {
      problems += "zarv.conf is neither old nor new; ";
    }
  } else if (ConfValue(conf, "SETUP", "hash") != "aGFzaA==") {
    problems += "zarv.conf lost the access hash; ";
  }
  for (const DataFile& f : kFiles) {
    const std::string body = ReadFile(dir + "/" + f.file);
    const std::string new_body = s.new_data ? NewBody(f) : OldBody(f);
    const std::string serial = ConfValue(conf, f.section, "serial");
    if (body != OldBody(f) && body != new_body) problems += f.file + " is neither old nor new; ";
    if (serial != kOldSerial && serial != s.new_serial)
      problems += f.section + " serial is " + serial + "; ";
    if (serial == s.new_serial && body != new_body)
      problems += f.section + " claims data that is not in " + f.file + "; ";
    if (serial != s.new_serial || body != new_body) *is_new = false;
  }
  return problems;
}

// Temporary files beside zarv.conf and the data files.
std::string Leftovers(const std::string& dir) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name.find(".tmp") != std::string::npos) names += name + " ";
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

// LeakSanitizer cannot run under ptrace, so the traced zarv goes without.
const std::vector<std::string> kTraced = {kStrace, "-f", "-qq", "-E",
                                          "ASAN_OPTIONS=detect_leaks=0"};

std::vector<std::string> StraceFor(const Fault& f) {
  std::vector<std::string> argv = kTraced;
  const std::string when = ":when=" + std::to_string(f.number);
  argv.insert(argv.end(), {"-o", "/dev/null", "-e", "trace=" + f.call, "-e",
                           "inject=" + f.call + ":" + f.action + when});
  return argv;
}

// One injected run, the checks after it, the plain run that follows and the
// checks after that. Returns the problems found, "" for none.
std::string RunCase(const Case& c, const Fault& f, const ZarvEnv& env, bool check_leftovers) {
  const Scenario& s = *c.scenario;
  const std::string dir = DataDir(env);
  LayOldFiles(dir);
  ZarvEnv traced = env;
  traced.wrapper = StraceFor(f);
  const ProcessResult r = RunZarvBinary(traced, s.args);
  const bool killed = r.term_signal == SIGKILL;

  bool is_new = false;
  std::string problems = CheckFiles(c, dir, &is_new);
  if (RunZarvBinary(env, {"-i"}).exit_code != 0) problems += "zarv -i fails on zarv.conf; ";
  const bool never_silent =
      std::find(kNeverSilent.begin(), kNeverSilent.end(), f.call) != kNeverSilent.end();
  if (!killed && !is_new && r.exit_code == 0) problems += "failed with exit 0; ";
  if (!killed && r.exit_code != 0 && !Reported(r, ReadFile(dir + "/zarv.log")))
    problems += "exit " + std::to_string(r.exit_code) + " with nothing in zarv.log or on stderr; ";
  if (!killed && f.action != "signal=KILL" && never_silent && r.exit_code == 0 &&
      OwnErrors(r).empty())
    problems += "the failed call went unnoticed; ";

  unlink((dir + "/zarv.log").c_str());
  const ProcessResult next = RunZarvBinary(env, s.args);
  if (next.exit_code != 0) problems += "next run exits " + std::to_string(next.exit_code) + "; ";
  const std::string after = CheckFiles(c, dir, &is_new);
  if (!after.empty() || !is_new) problems += "next run did not catch up (" + after + "); ";
  const std::string left = Leftovers(dir);
  if (check_leftovers && !left.empty()) problems += "left behind: " + left + "; ";
  return problems.empty() ? "" : f.Name() + ": " + problems;
}

// Runs every fault in a few parallel workers, each in its own HOME.
std::vector<std::string> Sweep(const Case& c, const std::vector<Fault>& faults, const ZarvEnv& env,
                               bool check_leftovers) {
  std::vector<std::string> problems(faults.size());
  std::atomic<size_t> next{0};
  auto work = [&]() {
    TempDir home;
    ZarvEnv own = env;
    own.home = home.path();
    for (size_t i; (i = next++) < faults.size();) {
      try {
        problems[i] = RunCase(c, faults[i], own, check_leftovers);
      } catch (const std::exception& e) {
        problems[i] = faults[i].Name() + ": " + e.what();
      }
    }
  };
  std::vector<std::thread> workers;
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  for (std::thread& w : workers) w.join();
  problems.erase(std::remove(problems.begin(), problems.end(), ""), problems.end());
  return problems;
}

std::vector<Fault> Kills(const Case& c) {
  std::vector<Fault> faults;
  for (const auto& [call, count] : c.counts)
    for (int k = 1; k <= count; ++k) faults.push_back({call, "signal=KILL", k});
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
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pid, call;
    fields >> pid >> call;
    if (first_pid.empty()) first_pid = pid;
    size_t paren = call.find('(');
    if (pid != first_pid || paren == std::string::npos || paren == 0) continue;
    const std::string name = call.substr(0, paren);
    if (name == "pipe2") {
      size_t comma = line.find(", ", line.find("(["));
      pipe_end = "write(" + line.substr(comma + 2, line.find(']', comma) - comma - 2) + ",";
      continue;
    }
    int n = ++c->counts[name];
    if (name == "write" && !pipe_end.empty() && call == pipe_end) c->probe_writes.insert(n);
  }
}

void ExpectNone(const std::vector<std::string>& problems, size_t runs) {
  std::string shown;
  for (size_t i = 0; i < problems.size() && i < 10; ++i) shown += "\n  " + problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << runs
                                << " runs went wrong:" << shown;
}

class CrashTest : public ZarvTest {
 protected:
  void SetUp() override {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs " << kStrace;
    // The first open of /bin/true, killed the way the runs below are. (With
    // --seccomp-bpf, strace 6.1 loses such a kill, so it is not used.)
    ProcessSpec probe;
    probe.argv = StraceFor({"openat", "signal=KILL", 1});
    probe.argv.push_back("/bin/true");
    probe.env = {"PATH=/usr/bin:/bin"};
    ProcessResult r = RunProcess(probe);
    if (r.term_signal != SIGKILL) GTEST_SKIP() << "strace cannot inject here: " << r.err;
    for (const DataFile& f : kFiles) service().Script(f.endpoint, 200, NewBody(f));
    service().Script("setup", 200, "0,csv,1\r\nendtime,x,y\r\n2009-12-31,a,b\r\n");
  }

  // A plain run of the scenario under strace: what it writes and which file
  // system calls it makes.
  void Prepare(const Scenario& s, Case* c) {
    c->scenario = &s;
    LayOldFiles(DataDir());
    const std::string trace = home_ / "calls.trace";
    env_.wrapper = kTraced;
    env_.wrapper.insert(env_.wrapper.end(),
                        {"-o", trace, "-e", std::string("trace=pipe2,") + kFileCalls});
    ProcessResult r = Run(s.args);
    env_.wrapper.clear();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (s.conf_fixed) {
      c->new_conf = ReadFile(ConfPath());
      ASSERT_NE(c->new_conf, kOldConf);
    }
    bool is_new = false;
    ASSERT_EQ(CheckFiles(*c, DataDir(), &is_new), "");
    ASSERT_TRUE(is_new);
    CountCalls(ReadFile(trace), c);
    ASSERT_GT(c->counts["write"], 0) << ReadFile(trace);
  }
};

TEST_F(CrashTest, KilledOrFailingRunsLeaveWholeFilesAndSayWhy) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Case c;
    ASSERT_NO_FATAL_FAILURE(Prepare(s, &c));
    std::vector<Fault> kills = Kills(c);
    ExpectNone(Sweep(c, kills, env_, true), kills.size());
    std::vector<Fault> errors = Errors(c);
    ExpectNone(Sweep(c, errors, env_, true), errors.size());
  }
}

}  // namespace
