#include "commands/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_names.h"
#include "support/process.h"

namespace {

constexpr int64_t kNow = 1700000000;

// The report on the jobs of a zarv.conf whose jobs section holds `jobs`.
std::string JobsReport(const std::string& jobs, int32_t* health) {
  TempDir dir;
  WriteFile(PathIn(dir.path(), kConfFileName), "[JOBS]\n" + jobs, 0600);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  *health = RunStatus(out, dir.path(), {false, false, true}, kNow);
  fclose(out);
  std::string report(text, size);
  free(text);
  return report;
}

std::string LastSync(int64_t ago) {
  return "serial=0;\nlastSync=" + std::to_string(kNow - ago) + ";\n";
}

// The edges of the thresholds: three and twelve intervals (599 s) are
// still the better state.
TEST(RunStatus, JobsAtTheEdgesOfTheirThresholds) {
  setenv("TZ", "UTC", 1);
  const struct {
    std::string jobs;
    int32_t health;
    std::string first_line;
  } cases[] = {
      {LastSync(1797), 0, "ZARV OK - jobs fresh | jobs_age=1797s;1797;7188;0\n"},
      {LastSync(1798), 1, "ZARV WARNING - jobs late | jobs_age=1798s;1797;7188;0\n"},
      {LastSync(7188), 1, "ZARV WARNING - jobs late | jobs_age=7188s;1797;7188;0\n"},
      {LastSync(7189), 2, "ZARV CRITICAL - jobs stale | jobs_age=7189s;1797;7188;0\n"},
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
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.first_line);
  }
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    int32_t health = -1;
    const std::string report = JobsReport(
        std::string("serial=") + c.serial + ";\nlastSync=" + std::to_string(kNow) + ";\n", &health);
    EXPECT_EQ(
        report.substr(report.find('\n') + 1),
        std::string("jobs: fresh, last answer 2023-11-14 22:13:20 (0 s ago), ") + c.shown + "\n");
  }
}

}  // namespace
