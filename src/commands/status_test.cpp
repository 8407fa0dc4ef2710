#include "commands/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_names.h"
#include "support/process.h"

namespace {

constexpr int64_t kStatusNow = 1700000000;

// The report on the jobs of a zarv.conf whose jobs section holds `jobs`.
std::string JobsReport(const std::string& jobs, int32_t* health) {
  TempDir dir;
  WriteFile(PathIn(dir.path(), kConfFileName),
            "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site;\n[JOBS]\n" + jobs, 0600);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  *health = RunStatus(out, {dir.path(), dir.path(), false, {false, false, true}, kStatusNow});
  fclose(out);
  std::string report(text, size);
  free(text);
  return report;
}

std::string LastSync(int64_t ago) {
  return "serial=0;\nlastSync=" + std::to_string(kStatusNow - ago) + ";\n";
}

// The edges of the thresholds: three and twelve intervals (599 s) are
// still the better state.
TEST(RunStatus, JobsAtTheEdgesOfTheirThresholds) {
  setenv("TZ", "UTC", 1);
  // The limits are 3 * 599 = 1797 and 12 * 599 = 7188, and an age must exceed them to count. Spans
  // round down and change unit: 7189 s is 119 min, 7200 s is 2 h. An owed action alone turns fresh
  // jobs into a WARNING.
  const struct {
    std::string jobs;
    int32_t health;
    std::string first_line;
  } cases[] = {
      {LastSync(1797), 0, "ZARV OK - jobs fresh | jobs_age=1797s;1797;7188;0\n"},
      {LastSync(1798), 1,
       "ZARV WARNING - jobs late: last answer 29 min ago, due every 10 min | "
       "jobs_age=1798s;1797;7188;0\n"},
      {LastSync(7188), 1,
       "ZARV WARNING - jobs late: last answer 119 min ago, due every 10 min | "
       "jobs_age=7188s;1797;7188;0\n"},
      {LastSync(7189), 2,
       "ZARV CRITICAL - jobs stale: last answer 119 min ago, due every 10 min | "
       "jobs_age=7189s;1797;7188;0\n"},
      {LastSync(7200), 2,
       "ZARV CRITICAL - jobs stale: last answer 2 h ago, due every 10 min | "
       "jobs_age=7200s;1797;7188;0\n"},
      {LastSync(48 * 3600 + 5), 2,
       "ZARV CRITICAL - jobs stale: last answer 2 days ago, due every 10 min | "
       "jobs_age=172805s;1797;7188;0\n"},
      {LastSync(-50), 0, "ZARV OK - jobs fresh | jobs_age=0s;1797;7188;0\n"},  // clock set back
      {"serial=0;\n", 2, "ZARV CRITICAL - jobs never synced | jobs_age=U;1797;7188;0\n"},
      {LastSync(1) + "actionPending=1;\n", 1,
       "ZARV WARNING - JOBS.action owed | jobs_age=1s;1797;7188;0\n"},
      {LastSync(1) + "actionPending=0;\n", 0, "ZARV OK - jobs fresh | jobs_age=1s;1797;7188;0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs);
    int32_t health = -1;
    std::string report = JobsReport(c.jobs, &health);
    EXPECT_EQ(health, c.health);
    // With no line end, find gives npos, npos + 1 is 0, and the empty string fails the comparison.
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.first_line);
  }
}

// A zarv.conf that every sync refuses is CRITICAL at once, whatever the
// ages say, with the refusal's reason; printed so that nothing from the
// file can break the plugin form.
TEST(RunStatus, AConfigurationEverySyncRefusesIsCriticalAtOnce) {
  const struct {
    std::string jobs;
    std::string first_line;
  } cases[] = {
      {"serial=0;\nlastSync=5;\n" + LastSync(1).substr(9),
       "ZARV CRITICAL - every sync refuses it: zarv.conf gives lastSync twice in [JOBS] (lines 7 "
       "and 9), keep one of them | jobs_age=1s;1797;7188;0\n"},
      {LastSync(2000) + "serial=1;\n",
       "ZARV CRITICAL - every sync refuses it: zarv.conf gives serial twice in [JOBS] (lines 6 and "
       "8), keep one of them, jobs late: last answer 33 min ago, due every 10 min | "
       "jobs_age=2000s;1797;7188;0\n"},
      // A value the writer cannot give back: ";" and then "#" in quotes.
      {LastSync(1) + "[S]\nk=\";#\";a=\n;\n",
       "ZARV CRITICAL - every sync refuses it: zarv.conf cannot be written back: the value of "
       "k in [S], edit it | jobs_age=1s;1797;7188;0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs);
    int32_t health = -1;
    std::string report = JobsReport(c.jobs, &health);
    EXPECT_EQ(health, 2);
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.first_line);
  }
}

TEST(PluginText, NeitherBarNorLineEndNorSemicolonSurvives) {
  EXPECT_EQ(PluginText("/srv/a|b\nZARV OK - x\r\t\x7f/zarv"), "/srv/a?b?ZARV OK - x?\x3f?/zarv");
  EXPECT_EQ(PluginText("/var/lib/pvr/zarv"), "/var/lib/pvr/zarv");
  EXPECT_EQ(PluginText("[JOBS]; keep one"), "[JOBS], keep one");
}

// The data's serial as the report names it.
TEST(RunStatus, SerialLineReadsTheSerialAsATime) {
  setenv("TZ", "UTC", 1);
  const struct {
    const char* serial;
    const char* shown;
  } cases[] = {
      {"1699990000", "data serial 2023-11-14 19:26:40"},
      {"0", "data serial never"},
      {"-1", "data serial none"},
      {"4294967295", "data serial none"},  // -1 as stored in 32 bits
      {"4294967294", "data serial 2106-02-07 06:28:14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    int32_t health = -1;
    const std::string report = JobsReport(
        std::string("serial=") + c.serial + ";\nlastSync=" + std::to_string(kStatusNow) + ";\n",
        &health);
    EXPECT_EQ(report.substr(report.find('\n') + 1),
              std::string("jobs: fresh, last answer 2023-11-14 22:13:20 (0 s ago), ") + c.shown +
                  ", next due 2023-11-14 22:23:19\n");
  }
}

}  // namespace
