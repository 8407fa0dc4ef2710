// -a: every data set tried in turn, each on its own, against the local
// service: the mixes of due and not due, a failure among them, owed hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAreArray;

namespace {

const DataSet& kTargets = *FindDataSet(kRequestTargets);
const DataSet& kChannels = *FindDataSet(kRequestChannels);

// The serial each data set's answer offers: 10, 11 and 12.
std::string OfferedSerial(const DataSet& set) {
  return std::to_string(10 + DataSetIndex(set));
}

class AllSyncsTest : public ZarvTest {
 protected:
  AllSyncsTest() {
    for (const DataSet& set : kDataSets)
      service().Script(set.endpoint, 200, "0," + OfferedSerial(set) + ",csv,0\r\ndata\r\n");
  }
  // zarv.conf with the data sets that are `due` synced long ago, the others
  // just now; every serial 1.
  void WriteStates(const std::vector<bool>& due) {
    const std::string now = std::to_string(time(nullptr));
    SetState states[kDataSetCount];
    for (size_t i = 0; i < kDataSetCount; ++i) states[i] = {"1", due[i] ? "0" : now};
    WriteConf(SyncedConf(states[0], states[1], states[2]));
    unlink(LogPath().c_str());
    service().ClearRequests();
  }
  // The endpoints asked, in order.
  std::vector<std::string> Asked() {
    std::vector<std::string> asked;
    for (const RecordedRequest& r : service().Requests())
      asked.push_back(r.target.substr(r.target.rfind('/') + 1));
    return asked;
  }
  // The lines of a data set's sync that stored new data.
  static std::vector<std::string> Stored(const DataSet& set) {
    return {TrimmedLine(set.start_message), "Info: data written",
            "Info: changed zarv.conf written"};
  }
  static std::vector<std::string> NotDue(const DataSet& set) {
    return {TrimmedLine(set.start_message), TrimmedLine(set.not_due_message)};
  }
  static std::string TrimmedLine(const char* message) {
    std::string line = message;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
};

// Each of the eight mixes: the due ones synced, the others passed over
// without a request, and the run a success.
TEST_F(AllSyncsTest, SyncsWhatIsDueAndPassesOverTheRest) {
  for (int mask = 0; mask < 8; ++mask) {
    const std::vector<bool> due = {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0};
    SCOPED_TRACE("due mask " + std::to_string(mask));
    WriteStates(due);
    for (const char* spelling : {"-a", "--all"}) {
      SCOPED_TRACE(spelling);
      WriteStates(due);
      ProcessResult r = Run({spelling});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
      std::vector<std::string> expected, asked;
      for (const DataSet& set : kDataSets) {
        const bool is_due = due[DataSetIndex(set)];
        for (const std::string& line : is_due ? Stored(set) : NotDue(set)) expected.push_back(line);
        if (is_due) asked.push_back(set.endpoint);
        EXPECT_EQ(ConfValue(ReadFile(ConfPath()), set.section, "serial"),
                  is_due ? OfferedSerial(set) : "1");
      }
      expected.push_back("Info: leaving with error 0");
      EXPECT_THAT(Messages(), ElementsAreArray(expected));
      EXPECT_EQ(Asked(), asked);
    }
  }
}

// A data set that fails keeps no other from its sync; the run leaves with
// the first failure's code.
TEST_F(AllSyncsTest, AFailureInTheMiddleStopsNothingAndIsTheRunsCode) {
  const struct {
    const char* name;
    int channels_status;
    std::string jobs_body;  // "" for the usual answer
    int32_t code;
  } cases[] = {
      {"channels fail", 500, "", kResultHttpStatus},
      {"channels and jobs fail", 500, "3,0,csv,0\r\n", kResultHttpStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().Script(kChannels.endpoint, c.channels_status, "");
    if (!c.jobs_body.empty()) service().Script(kJobsSet.endpoint, 200, c.jobs_body);
    WriteStates({true, true, true});
    ProcessResult r = Run({"-a"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_EQ(Asked(), (std::vector<std::string>{"targets", "channels", "jobs"}));
    const std::string conf = ReadFile(ConfPath());
    EXPECT_EQ(ConfValue(conf, "TARGETS", "serial"), OfferedSerial(kTargets));
    EXPECT_EQ(ConfValue(conf, "CHANNELS", "serial"), "1");
    EXPECT_EQ(ConfValue(conf, "JOBS", "serial"),
              c.jobs_body.empty() ? OfferedSerial(kJobsSet) : "1");
    const std::vector<std::string> messages = Messages();
    EXPECT_THAT(messages, testing::Contains("Error: server status received: 500"));
    if (!c.jobs_body.empty()) {
      EXPECT_THAT(messages, testing::Contains("Error: server returned error 3"));
    }
    EXPECT_THAT(messages, testing::Contains(TrimmedLine(kJobsSet.start_message)));
    EXPECT_EQ(messages.back(), "Info: leaving with error " + std::to_string(c.code));
  }
}

// Each data set hands over the hook it is owed, whether it is due, not
// due, or comes after one that failed; and a new serial runs its hook.
TEST_F(AllSyncsTest, EveryDataSetHandsOverItsOwedHook) {
  service().Script(kTargets.endpoint, 500, "");
  WriteStates({true, false, true});
  for (const DataSet& set : kDataSets) WriteFile(At(set.hook), LoggingHook(0), 0755);
  WriteConf(ReadFile(ConfPath()) + "[CHANNELS]\nactionPending=1;\n[JOBS]\nactionPending=1;\n");
  ProcessResult r = Run({"-a"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultHttpStatus)) << r.err;
  EXPECT_EQ(Asked(), (std::vector<std::string>{"targets", "jobs"}));
  // The channels' owed hook, then the jobs' owed one and the one for the new
  // job list.
  EXPECT_EQ(ReadFile(At("hooks.log")),
            At(kChannels.hook) + "\n" + At(kJobsSet.hook) + "\n" + At(kJobsSet.hook) + "\n");
  const std::string conf = ReadFile(ConfPath());
  EXPECT_EQ(ConfValue(conf, "CHANNELS", "actionPending"), "<none>");
  EXPECT_EQ(ConfValue(conf, "JOBS", "actionPending"), "<none>");
  EXPECT_EQ(ConfValue(conf, "JOBS", "serial"), OfferedSerial(kJobsSet));
  EXPECT_THAT(Messages(),
              testing::Contains("Info: CHANNELS.action is still owed the data of [CHANNELS]; "
                                "calling it first"));
}

// -t -c -j keeps its meaning beside it: the first data set not due ends
// the syncs, with 104.
TEST_F(AllSyncsTest, TheChainStillStopsAtTheFirstNotDue) {
  WriteStates({false, true, true});
  ProcessResult r = Run({"-t", "-c", "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue)) << r.err;
  EXPECT_EQ(Asked(), std::vector<std::string>{});
  std::vector<std::string> expected = NotDue(kTargets);
  expected.push_back("Info: leaving with error 104");
  EXPECT_THAT(Messages(), ElementsAreArray(expected));
}

}  // namespace
