// zarv --status as a real monitoring engine runs it: Nagios 4 checks each
// state as a service, and what it records (state, output, long output,
// performance data) must be what zarv meant, split where the plugin form
// splits it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/zarv_test.h"

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Runs a real Nagios engine over a table of data directories and compares its records with what
// zarv prints. Each table row gets a data directory and a shell script that calls zarv under a
// fixed clock; the generated configuration makes one service per script. The engine runs in a
// child process until status.dat shows all services checked, and is then stopped. The same scripts
// are run again directly, and their exit code and output, split by hand, must equal the engine's
// fields. Rows, scripts and commands are paired by index, while rows and engine records are paired
// by name.
const char kNagios[] = "/usr/sbin/nagios4";
const char kFaketime[] = "/usr/bin/faketime";
// Must stay the same instant as kFakeNow: stored sync times are computed from this number, while
// zarv reads its clock from the string, which the scripts interpret with TZ=UTC. Changing one
// alone shifts every expected age.
constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
const char kFakeNow[] = "2023-11-14 22:13:20";
const char kSerial[] = "1699990000";

// A stored time that many seconds before the fixed clock, as text for zarv.conf: Ago(3600) is
// "1699996400".
std::string Ago(int64_t seconds) {
  return std::to_string(kNow - seconds);
}

// One service of the engine: a data directory in a state, and how the
// check is called.
struct Check {
  // Doubles as service description, directory name and key into the parsed status, so it must be
  // unique. Two rows of one name would collapse into one map entry, and the wait for checks.size()
  // services would never succeed.
  std::string name;
  std::string conf;               // zarv.conf; "" for none
  std::vector<std::string> args;  // after --status -p BASE
  // The plugin exit code: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. The direct run must exit with it
  // too.
  int state;                      // what the engine must record
  std::string output;             // how the first line must begin
  bool unreadable = false;        // zarv.conf out of the check's reach
};

// The service blocks of a Nagios status.dat: description -> key -> value,
// the value as status.dat keeps it (a line end in it as "\n").
std::map<std::string, std::map<std::string, std::string>> ServiceStatus(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> services;
  std::istringstream in(text);
  std::map<std::string, std::string> block;
  bool in_service = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "servicestatus {") {
      in_service = true;
      block.clear();
    } else if (in_service && line == "\t}") {
      in_service = false;
      // A block is stored only at its closing brace, so one cut off at the end of the text is left
      // out rather than returned half filled.
      services[block["service_description"]] = block;
    } else if (in_service) {
      size_t eq = line.find('=');
      // Splits at the first "=" only, since performance data contains more of them, and skips the
      // leading tab. In "\tperformance_data=jobs_age=61s" eq is 17, so the key is the 16
      // characters after the tab and the value is "jobs_age=61s".
      if (eq != std::string::npos) block[line.substr(1, eq - 1)] = line.substr(eq + 1);
    }
  }
  return services;
}

// What status.dat makes of an output text: line ends as "\n".
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

class MonitorTest : public ZarvTest {
 protected:
  void SetUp() override {
    if (access(kNagios, X_OK) != 0 || access(kFaketime, X_OK) != 0)
      SKIP_OR_FAIL_IN_CI("needs nagios4-core and faketime");
  }

  // The engine's configuration, with one service for each check, which
  // runs the script of the same place.
  void WriteNagiosConfig(const std::string& dir, const std::vector<Check>& checks,
                         const std::vector<std::string>& scripts) {
    // Under root the engine must stay root, because the script of the unreadable row calls setpriv
    // to change user.
    const std::string user = getuid() == 0 ? "root" : "nobody";
    const std::string group = getuid() == 0 ? "root" : "nogroup";
    MakeDirectories(dir + "/checkresults");
    // All paths lie below dir, so the engine keeps its state, log and socket inside the test's own
    // directory. interval_length=1 makes the intervals in the object file count seconds, the delay
    // method n starts the checks without spreading them out, and a status update every second
    // keeps the polling short.
    WriteFile(dir + "/nagios.cfg",
              "log_file=" + dir + "/nagios.log\ncfg_file=" + dir +
                  "/objects.cfg\nobject_cache_file=" + dir +
                  "/objects.cache\nprecached_object_file=" + dir +
                  "/objects.precache\nstatus_file=" + dir +
                  "/status.dat\nstatus_update_interval=1\ntemp_file=" + dir +
                  "/nagios.tmp\ntemp_path=" + dir + "\nlock_file=" + dir +
                  "/nagios.lock\ncheck_result_path=" + dir +
                  "/checkresults\ncheck_external_commands=0\nquery_socket=" + dir +
                  "/nagios.qh\nretain_state_information=0\nstate_retention_file=" + dir +
                  "/retention.dat\ninterval_length=1\nservice_inter_check_delay_method=n\n"
                  "host_inter_check_delay_method=n\nenable_notifications=0\nuse_syslog=0\n"
                  "check_service_freshness=0\ncheck_host_freshness=0\nenable_flap_detection=0\n"
                  "illegal_macro_output_chars=`~$&|'\"<>\nnagios_user=" +
                  user + "\nnagios_group=" + group + "\n");
    std::string objects =
        "define timeperiod {\n timeperiod_name always\n alias always\n"
        " sunday 00:00-24:00\n monday 00:00-24:00\n tuesday 00:00-24:00\n"
        " wednesday 00:00-24:00\n thursday 00:00-24:00\n friday 00:00-24:00\n"
        " saturday 00:00-24:00\n}\n"
        "define command {\n command_name none\n command_line /bin/true\n}\n"
        "define contact {\n contact_name nobody_at_all\n host_notifications_enabled 0\n"
        " service_notifications_enabled 0\n host_notification_period always\n"
        " service_notification_period always\n host_notification_options n\n"
        " service_notification_options n\n host_notification_commands none\n"
        " service_notification_commands none\n}\n"
        "define host {\n host_name pvr\n alias pvr\n address 127.0.0.1\n max_check_attempts 1\n"
        " check_period always\n active_checks_enabled 0\n notifications_enabled 0\n"
        " notification_period always\n contacts nobody_at_all\n}\n";
    // The command line is just the script's path, so zarv's arguments and their quoting never pass
    // through Nagios's own parsing. With intervals counted in seconds, 3600 keeps a second check
    // well away from the test, and a single attempt makes the first result final.
    for (size_t i = 0; i < checks.size(); ++i) {
      const std::string command = "check_" + std::to_string(i);
      objects +=
          "define command {\n command_name " + command + "\n command_line " + scripts[i] + "\n}\n";
      objects += "define service {\n host_name pvr\n service_description " + checks[i].name +
                 "\n check_command " + command +
                 "\n max_check_attempts 1\n check_interval 3600\n retry_interval 3600\n"
                 " check_period always\n notifications_enabled 0\n notification_period always\n"
                 " notification_interval 0\n contacts nobody_at_all\n}\n";
    }
    WriteFile(dir + "/objects.cfg", objects);
  }
};

TEST_F(MonitorTest, NagiosSeesEveryStateAsZarvReportsIt) {
  // The second value is the last sync time. These ages, 3600, 7200 and 61 seconds, come back in
  // the performance data checked at the end.
  const SetState fresh_targets = {kSerial, Ago(3600)};
  const SetState fresh_channels = {kSerial, Ago(7200)};
  const SetState fresh_jobs = {kSerial, Ago(61)};
  const std::string fresh = SyncedConf(fresh_targets, fresh_channels, fresh_jobs);
  // The ages are picked around the limits that the performance data shows. For jobs these are 1797
  // s and 7188 s, so 2460 s (41 min) is a warning; 13 days, 1123200 s, is past the critical
  // 1036788 s for targets. An age of 1260 s would be fresh by default, but passes the 1198 s that
  // a threshold of 2 gives.
  const std::vector<Check> checks = {
      {"fresh", fresh, {}, 0, "ZARV OK - targets, channels, jobs fresh"},
      {"jobs_late",
       SyncedConf(fresh_targets, fresh_channels, {kSerial, Ago(2460)}),
       {},
       1,
       "ZARV WARNING - jobs late: last answer 41 min ago, due every 10 min"},
      {"targets_stale",
       SyncedConf({kSerial, Ago(13 * 86400)}, fresh_channels, fresh_jobs),
       {},
       2,
       "ZARV CRITICAL - targets stale: last answer 13 days ago, due every 24 h"},
      {"never_synced", SyncedConf(), {"-j"}, 2, "ZARV CRITICAL - jobs never synced"},
      {"hook_owed", fresh + "[JOBS]\nactionPending=1;\n", {}, 1, "ZARV WARNING - JOBS.action owed"},
      {"no_serial", SyncedConf({}, {}, {"-1", Ago(61)}), {"-j"}, 0, "ZARV OK - jobs fresh"},
      {"refused_by_every_sync",
       fresh + "[JOBS]\nlastSync=" + Ago(30) + ";\n",
       {},
       2,
       "ZARV CRITICAL - every sync refuses it: zarv.conf gives lastSync twice in [JOBS] (lines 14 "
       "and 16), keep one of them"},
      {"not_registered", "", {}, 3, "ZARV UNKNOWN - not registered yet: run zarv -s (no "},
      {"option_error",
       fresh,
       {"--bogus"},
       3,
       "ZARV UNKNOWN - command line not understood, usage: zarv --status"},
      {"with_info", fresh, {"-i"}, 3, "ZARV UNKNOWN - --status does not go with -s or -i"},
      {"unreadable", fresh, {}, 3, "ZARV UNKNOWN - cannot read ", true},
      // The thresholds of the monitoring-plugin convention: a warning after
      // 20 minutes for the job list, and a threshold refused.
      {"jobs_late_at_a_warning_of_2",
       SyncedConf(fresh_targets, fresh_channels, {kSerial, Ago(1260)}),
       {"-j", "--warning", "2", "--critical", "6"},
       1,
       "ZARV WARNING - jobs late: last answer 21 min ago, due every 10 min"},
      {"jobs_stale_at_a_critical_of_2",
       SyncedConf(fresh_targets, fresh_channels, {kSerial, Ago(1260)}),
       {"-j", "--warning", "1", "--critical", "2"},
       2,
       "ZARV CRITICAL - jobs stale: last answer 21 min ago, due every 10 min"},
      {"warning_above_critical",
       fresh,
       {"--warning", "4", "--critical", "3"},
       3,
       "ZARV UNKNOWN - --warning 4 exceeds --critical 3"},
  };
  const bool root = getuid() == 0;
  // Lets uid 65534 pass through the home directory, so that the unreadable row fails at zarv.conf
  // itself and not on the way to it.
  chmod(home_.path().c_str(), 0755);
  std::vector<std::string> scripts(checks.size());
  for (size_t i = 0; i < checks.size(); ++i) {
    const Check& c = checks[i];
    // A "|" in a path is shown as "?": the output must not split there.
    const std::string base =
        home_ / (c.name == "not_registered" ? "base|" + c.name : "base_" + c.name);
    const std::string data_dir = base + "/zarv";
    MakeDirectories(data_dir);
    // Mode 0600 is what shuts out uid 65534 in the unreadable row when root owns the file. An
    // empty conf writes no file at all, which is the unregistered state.
    if (!c.conf.empty()) WriteFile(data_dir + "/zarv.conf", c.conf, 0600);
    std::string run_as;
    if (c.unreadable) {
      // The engine's own user, not the owner; setpriv right before zarv,
      // which it reaches below a directory only root may pass.
      if (root)
        run_as = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
      else
        chmod((data_dir + "/zarv.conf").c_str(), 0);
    }
    std::string args;
    // Joined without quoting, so an argument in the table must not hold spaces or shell
    // characters. The base path is quoted in the script because its "|" would otherwise start a
    // pipe.
    for (const std::string& a : c.args) args += " " + a;
    scripts[i] = home_ / ("check_" + std::to_string(i) + ".sh");
    // env -i gives the engine's run and the direct run the same environment. faketime -f with an
    // absolute time freezes the clock, so ages come out exact and both runs print the same text.
    // faketime works by preloading a library, which AddressSanitizer would reject at startup
    // without verify_asan_link_order=0.
    WriteFile(scripts[i],
              std::string("#!/bin/sh\nexec /usr/bin/env -i TZ=UTC "
                          "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ") +
                  kFaketime + " -f '" + kFakeNow + "' " + run_as + ZARV_BINARY + " --status -p '" +
                  base + "'" + args + "\n",
              0755);
  }
  const std::string dir = home_ / "nagios";
  WriteNagiosConfig(dir, checks, scripts);

  const pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // Started without the daemon option, the engine stays in the foreground as this very child, so
    // the pid from fork is the one to signal and reap.
    execl(kNagios, kNagios, (dir + "/nagios.cfg").c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the child from running on into the test or its
    // cleanup.
    _exit(127);
  }
  std::map<std::string, std::map<std::string, std::string>> services;
  const bool checked = Eventually([&] {
    services = ServiceStatus(ReadFile(dir + "/status.dat"));
    // Early snapshots may lack services or list them as not yet checked, so both conditions must
    // hold. The snapshot that passes stays in services for the comparisons below.
    if (services.size() != checks.size()) return false;
    for (auto& [name, s] : services)
      if (s["has_been_checked"] != "1") return false;
    return true;
  });
  // Stop and reap the engine before asserting: a failed ASSERT returns at once and would leave it
  // running.
  kill(engine, SIGTERM);
  waitpid(engine, nullptr, 0);
  ASSERT_TRUE(checked) << ReadFile(dir + "/nagios.log");

  for (size_t i = 0; i < checks.size(); ++i) {
    const Check& c = checks[i];
    SCOPED_TRACE(c.name);
    // What zarv prints, run as the engine runs it.
    ProcessSpec direct;
    direct.argv = {scripts[i]};
    ProcessResult r = RunProcess(direct);
    EXPECT_EQ(r.exit_code, c.state) << r.out << r.err;
    ASSERT_THAT(r.out, StartsWith(c.output));
    ASSERT_TRUE(r.out.ends_with("\n"));
    const std::string first = r.out.substr(0, r.out.find('\n'));
    const std::string rest = r.out.substr(first.size() + 1);
    const size_t bar = first.find(" | ");
    // Without a bar, find gives npos and substr keeps the whole line as text. Otherwise "A | b=1"
    // splits into "A" and "b=1", the three characters of the separator dropped.
    const std::string text = first.substr(0, bar);
    const std::string perf = bar == std::string::npos ? "" : first.substr(bar + 3);

    std::map<std::string, std::string>& s = services[c.name];
    EXPECT_EQ(s["current_state"], std::to_string(c.state));
    EXPECT_EQ(s["plugin_output"], text);
    EXPECT_EQ(s["performance_data"], perf);
    // The final line end is cut before escaping: a rest of "a\nb\n" is expected as a, a literal
    // \n, then b.
    EXPECT_EQ(s["long_plugin_output"],
              Escaped(rest.empty() ? "" : rest.substr(0, rest.size() - 1)));
    // Nagios puts this phrase in the output when a command's exit code is outside 0 to 3, such as
    // 127 for a program not found.
    EXPECT_THAT(s["plugin_output"], testing::Not(HasSubstr("out of bounds")));
  }
  // The OK report in full, as the engine keeps it.
  EXPECT_EQ(services["fresh"]["performance_data"],
            "targets_age=3600s;259197;1036788;0 channels_age=7200s;129597;518388;0 "
            "jobs_age=61s;1797;7188;0");
  // The same 599 s show here: 22:12:19 plus 9 min 59 s is 22:22:18. The stored serial -1 is
  // reported as none.
  EXPECT_EQ(services["no_serial"]["long_plugin_output"],
            "jobs: fresh, last answer 2023-11-14 22:12:19 (61 s ago), data serial none, next due "
            "2023-11-14 22:22:18");
  // --warning 2 and --critical 6 replace the factors: 2 * 599 = 1198 and 6 * 599 = 3594.
  EXPECT_EQ(services["jobs_late_at_a_warning_of_2"]["performance_data"],
            "jobs_age=1260s;1198;3594;0");
  EXPECT_THAT(services["not_registered"]["plugin_output"], HasSubstr("/base?not_registered/"));
  EXPECT_THAT(services["unreadable"]["plugin_output"],
              HasSubstr("Permission denied, run the check as"));
}

}  // namespace
