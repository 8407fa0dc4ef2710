// The data syncs seen from outside: the built binary against the local test
// service, with a hand-written zarv.conf and real action scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/option_rows.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::IsEmpty;

namespace {

uint32_t Now() {
  return static_cast<uint32_t>(time(nullptr));
}

// A stored time that must lie within [from, to].
void ExpectTimeWithin(const std::string& text, uint32_t from, uint32_t to) {
  // stoul throws on text without digits, so a value missing from zarv.conf fails the test here
  // rather than passing as 0.
  uint32_t value = static_cast<uint32_t>(std::stoul(text));
  EXPECT_GE(value, from) << text;
  EXPECT_LE(value, to) << text;
}

void Chown(const std::string& path, uid_t uid, gid_t gid) {
  // ASSERT_EQ returns from this helper alone: a failed chown is recorded, but the calling test
  // goes on.
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
}

// The service starts with the fixture, so env_.service_url is set before any run. service_ refers
// to the object the base class owns and hides the base's private pointer of that name. The data
// directory is made here because tests write scripts into it before WriteConf would make it.
class SyncTest : public ZarvTest {
 protected:
  SyncTest() : service_(service()) { MakeDirectories(Dir()); }

  // Runs and notes the time around the run, for checking stored times.
  ProcessResult TimedRun(const std::vector<std::string>& args) {
    // Both bounds are whole seconds and count as inside, so a time stored in the same second as
    // either one passes.
    before_ = Now();
    ProcessResult r = Run(args);
    after_ = Now();
    return r;
  }

  std::string Dir() const { return DataDir(); }
  std::string StoredConf() const { return ReadFile(ConfPath()); }
  // Forgets what the last run logged, what its scripts noted and what the service received.
  // zarv.conf, the data files, the scripts and the service's answers stay, so a test that needs
  // those fresh sets them itself.
  void ClearRun() {
    unlink(LogPath().c_str());
    unlink(At("hooks.log").c_str());
    service_.ClearRequests();
  }

  TestService& service_;
  uint32_t before_ = 0;
  uint32_t after_ = 0;
};

// Syncs three sets in one run, starting from serial 0. The test pairs by position: sent[i] belongs
// to kDataSets[i], and the requests are expected in that same order.
TEST_F(SyncTest, FirstSyncOfEachSetStoresBodyAndRunsItsScript) {
  // The values hold characters that a form-encoded body must escape, so zarv.conf and the request
  // differ: the blank goes out as +, the & as %26, the dots as %2E, and the hash's +, / and = as
  // %2B, %2F and %3D.
  const std::string setup =
      "[SETUP]\nlogin=a b&c;\nhash=ab+cd/ef==;\ntarget=www.site.example;\ndocType=csv;\n";
  WriteConf(SyncedConf({}, {}, {}, setup));
  // The bodies hold a quoted comma, a bare line feed, an empty line and a last line without an
  // end. The stored files must equal them byte for byte, with the header line kept.
  const struct {
    std::string body, request;
  } sent[] = {
      {"0,1200000000,csv,2\r\nsite.one,Site One\r\nsite.two,\"Two, Inc\"\r\n",
       "product=35&doctype=csv"},
      {"0,1200000100,csv,1\r\n1,ARD\r\n",
       "serial=0&account=a+b%26c&product=35&target=www%2Esite%2Eexample&doctype=csv"
       "&access=ab%2Bcd%2Fef%3D%3D"},
      {"0,1200000200,csv,12\r\n7,a\nb\r\n\r\nlast line without end",
       "serial=0&initiator=0&access=ab%2Bcd%2Fef%3D%3D&account=a+b%26c&doctype=csv"
       "&target=www%2Esite%2Eexample&product=35"},
  };
  std::vector<std::string> messages, hooks;
  for (size_t i = 0; i < 3; ++i) {
    const DataSet& s = kDataSets[i];
    service_.Script(s.endpoint, 200, sent[i].body);
    WriteFile(At(s.hook), LoggingHook(), 0700);
    // A set is finished, its script included, before the next one starts, so its four messages
    // stay together.
    messages.insert(messages.end(), {std::string("Info: syncing ") + s.endpoint,
                                     "Info: data written", "Info: changed zarv.conf written",
                                     std::string("Info: calling ") + s.hook + " returned 0"});
    hooks.push_back(At(s.hook));
  }
  messages.push_back("Info: leaving with error 0");

  ProcessResult r = TimedRun({"-t", "-c", "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(Messages(), ElementsAreArray(messages));
  EXPECT_EQ(ReadFile(At("hooks.log")), hooks[0] + "\n" + hooks[1] + "\n" + hooks[2] + "\n");

  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string conf = StoredConf();
  for (size_t i = 0; i < 3; ++i) {
    const DataSet& s = kDataSets[i];
    SCOPED_TRACE(s.section);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, std::string("/pvr/") + s.endpoint);
    EXPECT_EQ(requests[i].body, sent[i].request);
    EXPECT_EQ(ReadFile(At(s.file)), sent[i].body);
    EXPECT_EQ(FileMode(At(s.file)), 0666 & ~kTestUmask);
    // Each body starts with "0,", so the ten characters from index 2 are its serial: 1200000000
    // for the first.
    EXPECT_EQ(ConfValue(conf, s.section, "serial"), sent[i].body.substr(2, 10));
    ExpectTimeWithin(ConfValue(conf, s.section, "lastSync"), before_, after_);
  }
  EXPECT_EQ(ConfValue(conf, "SETUP", "hash"), "ab+cd/ef==");
  EXPECT_EQ(ConfValue(conf, "SETUP", "login"), "a b&c");
  EXPECT_EQ(FileMode(ConfPath()), 0600);
}

// What a data set's request carries and which header codes its answer may
// bring come from its row alone: each row is checked by what its fields
// say, so a row added to the table is checked the same way, and no code
// elsewhere names a data set.
TEST_F(SyncTest, RequestAndHeaderCodesOfEachDataSetAreItsRows) {
  const std::string setup = "[SETUP]\nlogin=jane;\nhash=h4sh;\ntarget=site;\ndocType=csv;\n";
  // A parameter list in one order, whatever the dictionary's.
  auto sorted = [](const std::string& body) {
    std::vector<std::string> params;
    // With no further & the end of the body closes the last parameter, and at moves past it, which
    // ends the loop. For "a=1&b=2", 7 characters long, at goes 0, 4, 8.
    for (size_t at = 0; at <= body.size();) {
      const size_t amp = std::min(body.find('&', at), body.size());
      params.push_back(body.substr(at, amp - at));
      at = amp + 1;
    }
    std::sort(params.begin(), params.end());
    return params;
  };
  for (const DataSet& set : kDataSets) {
    SCOPED_TRACE(set.section);
    const OptionRow* option = OptionForDataSet(set);
    ASSERT_NE(option, nullptr);
    ASSERT_NE(option->letter, 0);
    const std::string arg = std::string("-") + option->letter;
    // Written unescaped, as these values hold only letters and digits. The 7 is the serial that
    // SyncedConf gets below for each section; the answers carry 9, so a served one counts as new.
    std::string params = "doctype=csv&product=35";
    if (set.sends_account) params += "&serial=7&target=site&account=jane&access=h4sh";
    if (set.extra_key) params += std::string("&") + set.extra_key + "=" + set.extra_value;
    // Every code some row serves: this row's answers count with its own only.
    for (const DataSet& other : kDataSets) {
      // Crosses each set with the codes of the whole table. The code 1, served by the channels,
      // must store the list when they get it and end the run with error 1 when the targets do.
      const int32_t code = other.served_code;
      if (code == 0) continue;
      const bool served = code == set.served_code;
      SCOPED_TRACE("code " + std::to_string(code));
      WriteConf(SyncedConf({"7"}, {"7"}, {"7"}, setup));
      ClearRun();
      unlink(At(set.file).c_str());
      const std::string body = std::to_string(code) + ",9,csv,1\r\nrow\r\n";
      service_.Script(set.endpoint, 200, body);
      ProcessResult r = Run({arg});
      std::vector<std::string> messages = {set.start_message};
      // The table's texts end with one character more than the log lines, which are read back
      // without their line ends.
      messages.back().pop_back();
      if (served) {
        if (set.served_warning) {
          messages.push_back(set.served_warning);
          messages.back().pop_back();
        }
        messages.insert(messages.end(), {"Info: data written", "Info: changed zarv.conf written",
                                         "Info: leaving with error 0"});
      } else {
        messages.insert(messages.end(), {"Error: server returned error " + std::to_string(code),
                                         "Info: leaving with error " + std::to_string(code)});
      }
      EXPECT_THAT(Messages(), ElementsAreArray(messages));
      EXPECT_EQ(ReadFile(At(set.file)), served ? body : "");
      std::vector<RecordedRequest> requests = service_.Requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].target, std::string("/pvr/") + set.endpoint);
      EXPECT_EQ(sorted(requests[0].body), sorted(params));
      EXPECT_EQ(r.exit_code, ExitStatusFor(served ? kResultOk : code)) << r.err;
    }
  }
}

// An answer is new when its serial is above the stored one, or when its header has none; then the
// time of the run becomes the serial. Anything else leaves the job list, the stored serial and the
// script alone, yet counts as a sync: lastSync moves in both cases.
TEST_F(SyncTest, SerialDecidesWhetherDataIsNew) {
  // With 1200000000 stored, the same number and -1 are old and 1200000001 is new; 4 against a
  // stored 5 is old and does not lower it. "0,csv,12" has the doctype where the serial would be. A
  // blank before the 42 does not hinder its reading.
  const struct {
    std::string stored, header;
    bool written;
    std::string serial;  // stored afterwards; "now" for the time of the run
  } cases[] = {
      {"1200000000", "0,1200000000,csv,12", false, "1200000000"},
      {"0", "0,-1,csv,0", false, "0"},
      {"1200000000", "0,-1,csv,0", false, "1200000000"},
      {"5", "0,4,csv,0", false, "5"},
      {"1200000000", "0,1200000001,csv,0", true, "1200000001"},
      {"1200000000", "0,csv,12", true, "now"},
      {"0", "0, 42,csv,0", true, "42"},
  };
  WriteFile(At(kJobsSet.hook), LoggingHook(), 0700);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " " + c.header);
    ClearRun();
    // One row follows whatever count the header gives: "0,csv,12" is stored all the same.
    const std::string body = c.header + "\r\nnew\r\n";
    service_.Script("jobs", 200, body);
    WriteFile(At(kJobsFileName), "old\r\n");
    // A last sync at 1000, in 1970, makes the jobs due and cannot be mistaken for the time of this
    // run.
    WriteConf(SyncedConf({}, {}, {c.stored, "1000"}));

    ProcessResult r = TimedRun({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
    const std::string conf = StoredConf();
    ExpectTimeWithin(ConfValue(conf, "JOBS", "lastSync"), before_, after_);
    if (c.serial == "now") {
      ExpectTimeWithin(ConfValue(conf, "JOBS", "serial"), before_, after_);
    } else {
      EXPECT_EQ(ConfValue(conf, "JOBS", "serial"), c.serial);
    }
    EXPECT_EQ(ConfValue(conf, "TARGETS", "lastSync"), "0");
    if (c.written) {
      EXPECT_EQ(ReadFile(At(kJobsFileName)), body);
      EXPECT_EQ(ReadFile(At("hooks.log")), At(kJobsSet.hook) + "\n");
      EXPECT_THAT(
          Messages(),
          ElementsAre("Info: syncing jobs", "Info: data written", "Info: changed zarv.conf written",
                      "Info: calling JOBS.action returned 0", "Info: leaving with error 0"));
    } else {
      EXPECT_EQ(ReadFile(At(kJobsFileName)), "old\r\n");
      EXPECT_FALSE(FileExists(At("hooks.log")));
      EXPECT_THAT(Messages(),
                  ElementsAre("Info: syncing jobs", "Info: no new data available",
                              "Info: changed zarv.conf written", "Info: leaving with error 0"));
    }
  }
}

// One request per case, judged by HTTP status, header code, doctype and header shape. A code that
// the set serves stores the answer, at most with a warning; another code becomes the run's own
// result. A refusal leaves no data file and zarv.conf unchanged.
TEST_F(SyncTest, HeaderAndTransferVerdicts) {
  const std::string truncated =
      "Warning: server truncated list of active jobs or list of deleted jobs to a maximum "
      "number of entries";
  const std::string forced =
      "Warning: server forced doctype to be csv, because an unknown doctype was requested";
  const struct {
    std::string flag;
    int status;
    // A std::string, because a body may hold a zero byte: the last case gives its length, 11,
    // since a plain literal would end before its first character.
    std::string body;
    // The log shows this number in full, but a process's exit status keeps only 8 bits: 256 passed
    // on as it is would arrive as 0, success. Hence the log and the exit status are checked
    // separately.
    int32_t code;
    std::string message;  // after the start line; "" for none
    // What a parser prints on standard error without a timestamp; it must come first there and
    // stays out of zarv.log.
    std::string err = "";
    std::string next_step = "";  // an entry after the message
  } cases[] = {
      {"-c", 200, "1,5,csv,0\r\nch\r\n", kResultOk, ""},
      {"-j", 200, "2,5,csv,0\r\njob\r\n", kResultOk, truncated},
      {"-t", 200, "16,5,csv,0\r\nt\r\n", kResultOk, forced},
      {"-t", 200, "1,5,csv,0\r\n", 1, "Error: server returned error 1"},
      {"-j", 200, "3,0,csv,0\r\n", 3, "Error: server returned error 3"},
      {"-j", 200, "256,5,csv,0\r\n", 256, "Error: server returned error 256"},
      {"-j", 200, "0,5,xml,0\r\n", kResultBadDoctype, "Error: doctype xml is not supported"},
      {"-j", 200, "\r\n0,5,csv,0\r\n", kResultNoHeader, "Error: failed getting response header"},
      {"-j", 200, "0,\"csv\r\n", kResultBadHeader, "Error: response header could not be parsed",
       "ERROR csv_parser: parsing input\n"},
      {"-j", 200, "0,csv\r\n", kResultBadHeader,
       "Error: response header has only 2 values instead of 3 or more"},
      {"-c", 404, "0,5,csv,0\r\n", kResultHttpStatus, "Error: server status received: 404", "",
       "Error: the address asked was " + service_.base_url() + "/channels"},
      // An empty answer has no header to judge.
      {"-j", 200, "", kResultNoHeader, "Error: failed getting response header"},
      {"-c", 200, std::string("\0,5,csv,0\r\n", 11), kResultNoHeader,
       "Error: failed getting response header"},
  };
  const std::string conf = SyncedConf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + " " + std::to_string(c.status) + " " + c.body);
    const DataSet& set = *DataSetForLetter(c.flag[1]);
    ClearRun();
    unlink(At(set.file).c_str());
    WriteConf(conf);
    service_.Script(set.endpoint, c.status, c.body);

    ProcessResult r = Run({c.flag});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code));
    // A parser's own line, then the error or warning as zarv.log has it.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    std::vector<std::string> shown;
    if (!c.message.empty()) shown.push_back(c.message);
    if (!c.next_step.empty()) shown.push_back(c.next_step);
    // Standard error shows the warnings and errors, with timestamps as in the log, and no Info
    // lines. min keeps substr within the text when the output is shorter than expected, where it
    // would throw.
    EXPECT_EQ(LogMessages(r.err.substr(std::min(c.err.size(), r.err.size()))), shown);
    // A warned answer is a stored one: its code here is kResultOk, not the 1, 2 or 16 of the
    // header.
    const bool stored = c.code == 0;
    std::vector<std::string> messages = {std::string("Info: syncing ") + set.endpoint};
    messages.insert(messages.end(), shown.begin(), shown.end());
    if (stored)
      messages.insert(messages.end(), {"Info: data written", "Info: changed zarv.conf written"});
    messages.push_back("Info: leaving with error " + std::to_string(c.code));
    EXPECT_THAT(Messages(), ElementsAreArray(messages));
    ASSERT_EQ(service_.Requests().size(), 1u);

    if (stored) {
      EXPECT_EQ(ReadFile(At(set.file)), c.body);
      EXPECT_EQ(ConfValue(StoredConf(), set.section, "serial"), "5");
    } else {
      EXPECT_FALSE(FileExists(At(set.file)));
      EXPECT_EQ(StoredConf(), conf);  // lastSync too: the next run tries again
    }
  }
}

TEST_F(SyncTest, NotDueSendsNothingUnlessForced) {
  // A last sync of this very second makes the jobs not due. The service would answer with new
  // data, so the empty request list shows that zarv stopped before asking.
  const std::string conf = SyncedConf({}, {}, {"0", std::to_string(Now())});
  WriteConf(conf);
  service_.Script("jobs", 200, "0,9,csv,0\r\n");

  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
  EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs", "Info: syncing jobs not in timeslot",
                                      "Info: leaving with error 104"));
  EXPECT_THAT(service_.Requests(), IsEmpty());
  EXPECT_EQ(StoredConf(), conf);

  ClearRun();
  r = Run({"-j", "-f"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_THAT(Messages(),
              ElementsAre("Info: syncing jobs", "Info: data written",
                          "Info: changed zarv.conf written", "Info: leaving with error 0"));
  EXPECT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(ConfValue(StoredConf(), "JOBS", "serial"), "9");
}

TEST_F(SyncTest, FirstFailureEndsTheRun) {
  // Channels and jobs would succeed if asked, so their missing requests show that the run stopped
  // at the targets.
  service_.Script("channels", 200, "0,9,csv,0\r\n");
  service_.Script("jobs", 200, "0,9,csv,0\r\n");

  // Targets not due: channels and jobs are not attempted.
  WriteConf(SyncedConf({"0", std::to_string(Now())}));
  service_.Script("targets", 200, "0,9,csv,0\r\n");
  ProcessResult r = Run({"-t", "-c", "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultNotDue));
  EXPECT_THAT(Messages(),
              ElementsAre("Info: syncing targets", "Info: syncing targets not in timeslot",
                          "Info: leaving with error 104"));
  EXPECT_THAT(service_.Requests(), IsEmpty());

  // Targets fail in the transfer: only their request was sent.
  ClearRun();
  // A last sync of 0 makes the targets due again, so this time the run gets as far as the request.
  WriteConf(SyncedConf());
  service_.Script("targets", 404, "");
  r = Run({"-t", "-c", "-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultHttpStatus));
  EXPECT_THAT(Messages(),
              ElementsAre("Info: syncing targets", "Error: server status received: 404",
                          "Error: the address asked was " + service_.base_url() + "/targets",
                          "Info: leaving with error 601"));
  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pvr/targets");
  EXPECT_EQ(StoredConf(), SyncedConf());
}

// Which scripts are skipped is for the hooks' own tests; here: what a run
// logs of the one it ran.
TEST_F(SyncTest, ActionScriptStatusIsLogged) {
  const std::string kAgain = "; it runs again at the next run of that data set";
  // The "returned" number is the raw wait status, while the warning gives it decoded: exit status
  // 3 sits in the second byte, 3 * 256 = 768, and a killing signal in the low bits, so signal 9
  // shows as 9.
  const struct {
    std::string script;
    std::vector<std::string> logged;
  } cases[] = {
      {LoggingHook(3),
       {"Info: calling JOBS.action returned 768",
        "Warning: JOBS.action ended with exit status 3" + kAgain}},
      // No interpreter line: the shell runs it.
      {"echo \"$0\" >> \"${0%/*}/hooks.log\"\n", {"Info: calling JOBS.action returned 0"}},
      {"#!/bin/sh\necho \"$0\" >> \"${0%/*}/hooks.log\"\nkill -KILL $$\n",
       {"Info: calling JOBS.action returned 9",
        "Warning: JOBS.action was killed by signal 9" + kAgain}},
  };
  service_.Script("jobs", 200, "0,csv,0\r\n");  // new data at every sync
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ClearRun();
    WriteConf(SyncedConf());
    WriteFile(At(kJobsSet.hook), c.script, 0700);

    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));  // the script's status changes nothing
    EXPECT_THAT(Messages(), ElementsAreArray(JobsSyncMessages(c.logged)));
    EXPECT_EQ(ReadFile(At("hooks.log")), At(kJobsSet.hook) + "\n");
  }
}

TEST_F(SyncTest, ActionScriptRunsFromPathWithBlank) {
  // -p names the parent directory: the files are kept in its subdirectory zarv, where the default
  // below HOME is .zarv. A path cut at the blank would find neither zarv.conf nor the script.
  const std::string base = home_ / "with blank";
  const std::string dir = base + "/zarv";
  MakeDirectories(dir);
  WriteFile(PathIn(dir, kConfFileName), SyncedConf(), 0600);
  WriteFile(PathIn(dir, kJobsSet.hook), LoggingHook(), 0700);
  service_.Script("jobs", 200, "0,5,csv,0\r\n");

  ProcessResult r = Run({"-j", "-p", base});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(ReadFile(dir + "/hooks.log"), PathIn(dir, kJobsSet.hook) + "\n");
  EXPECT_THAT(
      LogMessages(ReadFile(PathIn(dir, kLogFileName))),
      ElementsAre("Info: syncing jobs", "Info: data written", "Info: changed zarv.conf written",
                  "Info: calling JOBS.action returned 0", "Info: leaving with error 0"));
}

TEST_F(SyncTest, ActionScriptOfOtherOwnerNeedsTheirExecuteBits) {
  REQUIRE_ROOT();
  // zarv runs as nobody in a data directory of its own; the script is a
  // binary, so execute permission alone lets it run.
  chmod(home_.path().c_str(), 0755);
  Chown(Dir(), kNobody, kNobody);
  env_.wrapper = kAsNobody;
  service_.Script("jobs", 200, "0,5,csv,0\r\n");
  // The rule is stricter than the kernel's, which looks at one class alone. The owner needs the
  // owner's execute bit, a member of the group also the group's, and others all three. So root's
  // script of mode 0701 is not run by nobody although the last bit would allow it, nor is 0050
  // with nobody's group, as the owner's bit is missing; 0711 and 0710 pass in their place.
  const struct {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool runs;
  } cases[] = {
      {kNobody, 0, 0100, true}, {0, 0, 0711, true},        {0, 0, 0701, false},
      {0, kNobody, 0750, true}, {0, kNobody, 0050, false}, {0, kNobody, 0710, true},
      {0, 0, 0755, true},       {0, 0, 0750, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.uid << ":" << c.gid << " " << std::oct << c.mode);
    ClearRun();
    WriteConf(SyncedConf());
    // The file is written by root with mode 0600, so zarv as nobody can read it only as its owner.
    Chown(ConfPath(), kNobody, kNobody);
    std::filesystem::copy_file("/bin/true", At(kJobsSet.hook),
                               std::filesystem::copy_options::overwrite_existing);
    Chown(At(kJobsSet.hook), c.uid, c.gid);
    chmod(At(kJobsSet.hook).c_str(), c.mode);

    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk)) << r.err;
    std::vector<std::string> expected = {"Info: syncing jobs", "Info: data written",
                                         "Info: changed zarv.conf written"};
    // One that may not run is owed the data until it may.
    expected.push_back(c.runs ? "Info: calling JOBS.action returned 0"
                              : "Warning: JOBS.action is not executable; it stays owed the data "
                                "of [JOBS]");
    expected.push_back("Info: leaving with error 0");
    EXPECT_THAT(Messages(), ElementsAreArray(expected));
  }
}

TEST_F(SyncTest, DirectoryInPlaceOfDataFileKeepsOldSerial) {
  WriteConf(SyncedConf({}, {}, {"0", "1000"}));
  // A file cannot take the place of a directory, so storing fails though the answer is new: 5
  // against 0. The file inside shows that zarv does not empty the directory to make room.
  MakeDirectories(At(kJobsFileName));
  WriteFile(At(std::string(kJobsFileName) + "/inside"), "kept");
  WriteFile(At(kJobsSet.hook), LoggingHook(), 0700);
  const std::string body = "0,5,csv,0\r\njob\r\n";
  service_.Script("jobs", 200, body);

  ProcessResult r = TimedRun({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultDataNotCreated));
  EXPECT_THAT(Messages(),
              ElementsAre("Info: syncing jobs", "Error: writing data failed with error 500",
                          "Error: zarvJobs.csv could not be written: Is a directory",
                          "Info: leaving with error 500"));
  EXPECT_EQ(ReadFile(At(std::string(kJobsFileName) + "/inside")), "kept");
  EXPECT_FALSE(FileExists(At("hooks.log")));
  // Not stored, so no sync: zarv.conf as it was, the set due again.
  EXPECT_EQ(StoredConf(), SyncedConf({}, {}, {"0", "1000"}));
  // No temporary file is left behind.
  EXPECT_THAT(DirEntries(Dir()), ElementsAre(kJobsSet.hook, kConfFileName, kLockFileName,
                                             kLogFileName, kJobsFileName));

  // The set is fetched again once the way is clear.
  RemoveTree(At(kJobsFileName));
  ClearRun();
  r = Run({"-j", "-f"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  EXPECT_EQ(ReadFile(At(kJobsFileName)), body);
  EXPECT_EQ(ConfValue(StoredConf(), "JOBS", "serial"), "5");
  EXPECT_EQ(ReadFile(At("hooks.log")), At(kJobsSet.hook) + "\n");
}

TEST_F(SyncTest, UnwritableDataDirectoryLeavesFilesAlone) {
  REQUIRE_ROOT();
  // Root's data directory, read by nobody: zarv.conf is readable, but
  // nothing can be created beside it.
  chmod(home_.path().c_str(), 0755);
  chmod(Dir().c_str(), 0755);
  env_.wrapper = kAsNobody;
  WriteFile(At(kJobsSet.hook), LoggingHook(), 0755);
  // A zarv.lock nobody may read is one it can lock; without one the run
  // stops at the lock.
  WriteFile(At(kLockFileName), "", 0644);
  // The answer's serial is 5 in both cases. Against a stored 0 it is new, and the run fails on the
  // job list with 500 before it reaches zarv.conf. Against a stored 5 there is nothing to store,
  // and the run fails only on noting the sync in zarv.conf, with 502.
  const struct {
    std::string stored;
    int32_t code;
    std::vector<std::string> messages;
  } cases[] = {
      {"0",
       kResultDataNotCreated,
       {"Info: syncing jobs", "Error: writing data failed with error 500",
        "Error: zarvJobs.csv could not be written: Permission denied",
        "Info: leaving with error 500"}},
      {"5",
       kResultConfWriteFailed,
       {"Info: syncing jobs", "Info: no new data available", "Error: writing zarv.conf failed",
        "Error: zarv.conf could not be written: Permission denied",
        "Info: leaving with error 502"}},
  };
  service_.Script("jobs", 200, "0,5,csv,0\r\nnew\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ClearRun();
    // nobody cannot create the log here, and ClearRun has removed it, so root makes it anew for
    // each case, writable for everyone.
    WriteFile(LogPath(), "", 0666);
    chmod(LogPath().c_str(), 0666);
    const std::string conf = SyncedConf({}, {}, {c.stored, "1000"});
    WriteFile(ConfPath(), conf, 0644);
    // nobody may write into this file, yet it must keep its old content: the failure comes from
    // the directory, where no new file can be made, and zarv does not fall back to writing in
    // place.
    WriteFile(At(kJobsFileName), "old\r\n", 0666);

    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code)) << r.err;
    EXPECT_THAT(Messages(), ElementsAreArray(c.messages));
    EXPECT_EQ(StoredConf(), conf);
    EXPECT_EQ(ReadFile(At(kJobsFileName)), "old\r\n");
    EXPECT_FALSE(FileExists(At("hooks.log")));
    EXPECT_THAT(DirEntries(Dir()), ElementsAre(kJobsSet.hook, kConfFileName, kLockFileName,
                                               kLogFileName, kJobsFileName));
  }
}

// A zarv.conf without what the registration gave is refused before any
// request: the service would only be asked with empty values. A missing
// serial is sent empty.
TEST_F(SyncTest, ConfWithoutTheRegistrationIsRefusedBeforeAnyRequest) {
  service_.Script("jobs", 200, "0,5,csv,0\r\n");
  service_.Script("targets", 200, "0,5,csv,0\r\n");
  // An empty value counts as a missing one. With several missing only one is named: without any
  // [SETUP] that is the hash.
  const struct {
    const char* key;
    std::string setup;
  } cases[] = {
      {"hash", "[SETUP]\nlogin=jane;\ntarget=site;\ndocType=csv;\n"},
      {"hash", "[SETUP]\nlogin=jane;\nhash=;\ntarget=site;\ndocType=csv;\n"},
      {"login", "[SETUP]\nhash=aGFzaA==;\ntarget=site;\ndocType=csv;\n"},
      {"target", "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ndocType=csv;\n"},
      {"hash", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    const std::string conf = c.setup + "[JOBS]\nlastSync=0;\n";
    const std::string refused =
        std::string("zarv.conf has no ") + c.key + " in [SETUP]: register again with zarv -s";
    // The targets are refused as well, although their request carries neither login nor hash.
    for (const char* set : {"jobs", "targets"}) {
      ClearRun();
      WriteConf(conf);
      ProcessResult r = Run({set == std::string("jobs") ? "-j" : "-t"});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
      EXPECT_THAT(Messages(), ElementsAre(std::string("Info: syncing ") + set, "Error: " + refused,
                                          "Info: leaving with error 103"));
      EXPECT_EQ(StoredConf(), conf);
    }
    ProcessResult status = Run({"--status"});
    EXPECT_EQ(status.exit_code, 2);
    EXPECT_THAT(status.out, testing::HasSubstr("every sync refuses it: " + refused));
  }
  EXPECT_TRUE(service_.Requests().empty());

  // The registration is complete now and only the jobs' serial is missing, which does not stop the
  // sync: the answer's 5 counts as new.
  WriteConf(
      "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site;\ndocType=csv;\n[JOBS]\nlastSync=0;\n");
  ProcessResult r = Run({"-j"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  std::vector<RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "serial=&initiator=0&access=aGFzaA%3D%3D&account=jane&doctype=csv&target=site&"
            "product=35");
  EXPECT_EQ(ConfValue(StoredConf(), "JOBS", "serial"), "5");
}

TEST_F(SyncTest, VerboseEchoesResponseBody) {
  WriteConf(SyncedConf());
  const std::string body = "0,5,csv,1\r\nline\r\n";
  service_.Script("jobs", 200, body);
  ProcessResult r = Run({"-j", "-v"});
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultOk));
  // EndsWith leaves open what verbose mode prints earlier. The body is shown with its own line
  // end, and one more follows.
  EXPECT_THAT(r.out, EndsWith("CallUrl returned:\n" + body + "\n"));
}

}  // namespace
