// What a recorder syncing from a timer for years meets: serials past
// 2147483647, runs started exactly one interval apart whatever a sync takes,
// and a hand-edited zarv.conf that cannot be written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// "@YYYY-MM-DD hh:mm:ss" for faketime, in UTC as zarv's runs are.
std::string FakeTime(time_t when) {
  struct tm utc {};
  gmtime_r(&when, &utc);
  char text[64];
  strftime(text, sizeof text, "@%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

class SerialTest : public ZarvTest {};

TEST_F(SerialTest, EveryUnsignedSerialCounts) {
  const struct {
    const char* stored;
    const char* offered;
    const char* kept;  // the serial stored after the sync
  } cases[] = {
      {"2147483650", "2147490000", "2147490000"},  // time-based, after 2038-01-19
      {"0", "3000000000", "3000000000"},
      {"3000000000", "2999999999", "3000000000"},
      {"5", "-1", "5"},  // no serial
      // None stored: a hand edit, or stored in 32 bits. Any serial is newer.
      {"-1", "5", "5"},
      {"-1", "0", "0"},
      {"4294967295", "0", "0"},
      {"4294967295", "-1", "4294967295"},
      {"-1", "4294967295", "-1"},  // -1 in 32 bits: no serial either
      {"5", "4294967295", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " -> " + c.offered);
    RemoveTree(DataDir());
    WriteConf(SyncedConf({}, {}, {c.stored}));
    const std::string body = std::string("0,") + c.offered + ",csv,1\r\njob\r\n";
    service().Script("jobs", 200, body);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    const bool newer = std::string(c.kept) != c.stored;
    EXPECT_THAT(Messages(),
                ElementsAre("Info: syncing jobs",
                            newer ? "Info: data written" : "Info: no new data available",
                            "Info: changed zarv.conf written", "Info: leaving with error 0"));
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "serial"), c.kept);
    EXPECT_EQ(FileExists(At(kJobsFileName)), newer);
  }
}

TEST_F(SerialTest, SerialOutsideThirtyTwoBitsIsRefusedAndTheNextSaneOneStored) {
  const struct {
    const char* stored;
    const char* offered;
  } cases[] = {
      {"4294967293", "99999999999"},  // would be kept clamped, as 4294967295
      {"5", "-2"},                    // would be kept as 4294967294
      {"0", "4294967296"},
      {"7", "-99999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " -> " + c.offered);
    RemoveTree(DataDir());
    const std::string conf = SyncedConf({}, {}, {c.stored, "100"});
    WriteConf(conf);
    service().Script("jobs", 200, std::string("0,") + c.offered + ",csv,1\r\njob\r\n");
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultBadHeader));
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs",
                                        std::string("Error: response header has serial ") +
                                            c.offered + ", outside 0 to 4294967295; nothing stored",
                                        "Info: leaving with error 403"));
    EXPECT_EQ(ReadFile(ConfPath()), conf);  // serial and lastSync as they were
    EXPECT_FALSE(FileExists(At(kJobsFileName)));

    // The next sane answer is stored.
    service().Script("jobs", 200, "0,4294967294,csv,1\r\njob\r\n");
    r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_EQ(ConfValue(ReadFile(ConfPath()), "JOBS", "serial"), "4294967294");
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "0,4294967294,csv,1\r\njob\r\n");
  }
}

TEST_F(SerialTest, KeyGivenTwiceInADataSetSectionStopsBeforeAnyRequest) {
  const struct {
    std::string jobs;  // the [JOBS] section's lines
    const char* key;
    const char* lines;  // where they are ([JOBS] is line 12)
  } cases[] = {
      {"serial=5;\nlastSync=0;\nserial=7;\n", "serial", "13 and 15"},
      {"serial=5;\nlastSync=0;\nlastSync=9;\n", "lastSync", "14 and 15"},
      {"serial=5;\nactionPending=1;\nlastSync=0;\nactionPending=1;\n", "actionPending",
       "14 and 16"},
  };
  service().Script("jobs", 200, "0,8,csv,1\r\njob\r\n");
  service().ClearRequests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    RemoveTree(DataDir());
    // A -t run refuses it too: every sync rewrites zarv.conf whole.
    const std::string conf = std::string(kTestSetup) +
                             "[TARGETS]\nserial=0;\nlastSync=0;\n"
                             "[CHANNELS]\nserial=0;\nlastSync=0;\n[JOBS]\n" +
                             c.jobs;
    WriteConf(conf);
    for (const char* option : {"-j", "-t"}) {
      ProcessResult r = Run({option, "-f"});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed)) << option;
    }
    const std::string twice = std::string("Error: zarv.conf gives ") + c.key +
                              " twice in [JOBS] (lines " + c.lines + "); keep one of them";
    EXPECT_THAT(Messages(), ElementsAre(twice, "Info: leaving with error 103", twice,
                                        "Info: leaving with error 103"));
    EXPECT_TRUE(service().Requests().empty());
    EXPECT_EQ(ReadFile(ConfPath()), conf);
    EXPECT_FALSE(FileExists(At(kJobsFileName)));
  }
}

// A ";" dropped at the end of a line takes the lines after it, up to the
// next ";", into its value, the next section's header among them: the key
// that follows then seems given twice. The message names the line that
// lacks the ";", not the key to delete.
TEST_F(SerialTest, AMissingSemicolonIsNamedWhereItMakesAKeySeemTwice) {
  service().Script("jobs", 200, "0,8,csv,1\r\njob\r\n");
  service().ClearRequests();
  // Lines 6 to 8 are [TARGETS], 9 to 11 [CHANNELS]; line 7 lacks its ";".
  const std::string conf = std::string(kTestSetup) +
                           "[TARGETS]\nserial=0;\nlastSync=0\n"
                           "[CHANNELS]\nserial=0;\nlastSync=0;\n[JOBS]\nserial=0;\nlastSync=0;\n";
  WriteConf(conf);
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
  EXPECT_THAT(Messages(),
              ElementsAre("Error: zarv.conf gives lastSync twice in [TARGETS] (lines 8 and 11), "
                          "but line 8 has no \";\" at its end, so lines up to 10 were read as "
                          "its value: add the \";\" there",
                          "Info: leaving with error 103"));
  EXPECT_TRUE(service().Requests().empty());
  EXPECT_EQ(ReadFile(ConfPath()), conf);
}

// A negative serial other than -1 would be compared as one above every
// answer's, so that nothing is ever stored again: every sync stops first,
// and --status says so.
TEST_F(SerialTest, NegativeStoredSerialOtherThanNoneStopsBeforeAnyRequest) {
  service().Script("jobs", 200, "0,8,csv,1\r\njob\r\n");
  for (const char* serial : {"-2", "-1000", "-9223372036854775809"}) {
    SCOPED_TRACE(serial);
    RemoveTree(DataDir());
    service().ClearRequests();
    const std::string conf = SyncedConf({}, {}, {serial, "100"});
    WriteConf(conf);
    const std::string refused = std::string("zarv.conf gives serial ") + serial +
                                " in [JOBS], below -1 (none); set it to 0, which fetches the "
                                "data again";
    for (const char* option : {"-j", "-t"}) {
      ProcessResult r = Run({option, "-f"});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed)) << option;
    }
    EXPECT_THAT(Messages(), ElementsAre("Error: " + refused, "Info: leaving with error 103",
                                        "Error: " + refused, "Info: leaving with error 103"));
    EXPECT_TRUE(service().Requests().empty());
    EXPECT_EQ(ReadFile(ConfPath()), conf);
    ProcessResult status = Run({"--status"});
    EXPECT_EQ(status.exit_code, 2);
    EXPECT_THAT(status.out, HasSubstr("ZARV CRITICAL - every sync refuses it: zarv.conf gives "
                                      "serial "));
  }
}

TEST_F(SerialTest, InfoShowsSerialsPast2038) {
  WriteConf(std::string(kTestSetup) +
            "[TARGETS]\nserial=4294967295;\n[CHANNELS]\nserial=-5;\n[JOBS]\nserial=2200000000;\n");
  ProcessResult r = Run({"-i"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(r.out, HasSubstr("   last target sync: 2106-02-07 06:28:15\n"
                               "  last channel sync: 1969-12-31 23:59:55\n"
                               "      last job sync: 2039-09-18 23:06:40\n"));
}

TEST_F(SerialTest, RunsOneIntervalApartAreAlwaysDue) {
  if (!FileExists("/usr/bin/faketime")) SKIP_OR_FAIL_IN_CI("faketime is not installed");
  const struct {
    std::vector<std::string> first;  // the first run; the second one leaves -f out
    const char* section;
    time_t interval;  // the shortest one that is due
  } cases[] = {
      {{"-j"}, "JOBS", 599},
      {{"-c", "-f"}, "CHANNELS", 43199},  // -f: the time is taken the same way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    RemoveTree(DataDir());
    const std::string now = std::to_string(time(nullptr));
    WriteConf(SyncedConf({}, {"0", now}));
    service().ClearRequests();
    // Every answer takes 2.5 s.
    service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n", 0, 2500);
    service().Script("channels", 200, "0,5,csv,1\r\nchannel\r\n", 0, 2500);

    const time_t started = time(nullptr);
    ProcessResult r = Run(c.first);
    const time_t ended = time(nullptr);
    ASSERT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    const long last_sync = std::stol(ConfValue(ReadFile(ConfPath()), c.section, "lastSync"));
    EXPECT_GE(last_sync, started);
    EXPECT_LE(last_sync, ended - 2);  // taken before the answer came

    // The next run of the timer, one interval and a second after the start.
    env_.wrapper = {"/usr/bin/faketime", "-f", FakeTime(started + c.interval + 1)};
    env_.extra = {"ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"};
    r = Run({c.first[0]});
    env_.wrapper.clear();
    env_.extra.clear();
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    EXPECT_EQ(service().Requests().size(), 2u);
  }
}

TEST_F(SerialTest, HandEditThatCannotBeWrittenBackStopsBeforeAnyRequest) {
  const struct {
    std::string section;  // added to a good zarv.conf
    const char* key;
    const char* name;
  } cases[] = {
      {"[S]\nk=\";#\";a=\n;\n", "k", "S"},
      {"[Extra]\nnote=\"" + std::string(3000, 'a') + ";" + std::string(1200, 'b') + "\";\n", "note",
       "Extra"},
  };
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    RemoveTree(DataDir());
    const std::string conf = SyncedConf() + c.section;
    WriteConf(conf);
    ProcessResult r = Run({"-j", "-f"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
    EXPECT_THAT(Messages(), ElementsAre(std::string("Error: zarv.conf cannot be written back: "
                                                    "the value of ") +
                                            c.key + " in [" + c.name + "]; edit it",
                                        "Info: leaving with error 103"));
    EXPECT_TRUE(service().Requests().empty());
    EXPECT_EQ(ReadFile(ConfPath()), conf);
    EXPECT_FALSE(FileExists(At(kJobsFileName)));
    // -i still shows it.
    r = Run({"-i"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
    EXPECT_THAT(r.out, HasSubstr("zarv login: jane\n"));
  }
}

}  // namespace
