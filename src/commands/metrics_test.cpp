/*
 * Checks how SyncsInMetricsText reads a data set's last sync back out of plain strings, with no
 * file involved. A good pair of samples, a timestamp and a result code, sets the baseline; the
 * other texts add to it or spoil it, and known tells whether the pair was taken.
 */
#include "commands/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the run reads back of the file it replaces: its own lines, whole
// numbers in range, nothing else.
TEST(SyncsInMetricsText, TakesOnlyWellFormedSamples) {
  const std::string good =
      "zarv_sync_timestamp_seconds{data_set=\"jobs\"} 1700000000\n"
      "zarv_sync_result_code{data_set=\"jobs\"} 601\n";
  // Place 2 in kDataSets is the jobs'.
  auto jobs = [](const std::string& text) { return SyncsInMetricsText(text)[2]; };
  EXPECT_TRUE(jobs(good).known);
  EXPECT_EQ(jobs(good).started, 1700000000);
  EXPECT_EQ(jobs(good).result, 601);
  EXPECT_EQ(jobs("# x\n" + good).result, 601);
  // Of two samples with one name the first counts, and a result may be negative.
  EXPECT_EQ(jobs("zarv_sync_result_code{data_set=\"jobs\"} -3\n" + good).result, -3);
  EXPECT_FALSE(SyncsInMetricsText(good)[0].known);
  // One spoilt sample is enough to lose the pair. Two of the values are one past their range:
  // 4294967296 is 2^32, 2147483648 is 2^31.
  for (const std::string& bad : {
           std::string("zarv_sync_timestamp_seconds{data_set=\"jobs\"} 1700000000\n"),
           std::string("zarv_sync_timestamp_seconds{data_set=\"jobs\"} 17e8\n"
                       "zarv_sync_result_code{data_set=\"jobs\"} 0\n"),
           std::string("zarv_sync_timestamp_seconds{data_set=\"jobs\"} 4294967296\n"
                       "zarv_sync_result_code{data_set=\"jobs\"} 0\n"),
           std::string("zarv_sync_timestamp_seconds{data_set=\"jobs\"} 1\n"
                       "zarv_sync_result_code{data_set=\"jobs\"} 2147483648\n"),
           std::string("zarv_sync_timestamp_seconds{data_set=\"jobs\"} 1\n"
                       "zarv_sync_result_code{data_set=\"jobs\"} 0"),  // no line end
           std::string("xzarv_sync_timestamp_seconds{data_set=\"jobs\"} 1\n"
                       "zarv_sync_result_code{data_set=\"jobs\"} 0\n"),
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(jobs(bad).known);
  }
}

}  // namespace
