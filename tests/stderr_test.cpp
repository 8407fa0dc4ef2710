// What a run says on standard error: its errors and warnings beside zarv.log,
// every entry once when the log cannot take it, the journal's form under
// systemd, and the hints of a missing or unopenable zarv.conf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/zarv_test.h"

using testing::ElementsAreArray;

namespace {

const std::string kTruncated =
    "Warning: server truncated list of active jobs or list of deleted jobs to a maximum number "
    "of entries";

// The lines of zarv.log a person is to see: errors and warnings, whole.
std::string ErrorAndWarningLines(const std::string& log) {
  std::string lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // After "YYYY-MM-DD hh:mm:ss" and two blanks.
    std::string message = line.size() > 21 ? line.substr(21) : "";
    if (message.rfind("Error:", 0) == 0 || message.rfind("Warning:", 0) == 0) lines += line + "\n";
  }
  return lines;
}

class StderrTest : public ZarvTest {
 protected:
  // A fresh data directory holding a synced zarv.conf, and the jobs answer
  // to give.
  void Prepare(int status, const std::string& body) {
    RemoveTree(DataDir());
    WriteConf(SyncedConf());
    service().Script("jobs", status, body);
  }

  // The entry after a 404 of the jobs.
  std::string Asked() { return "Error: the address asked was " + service().base_url() + "/jobs"; }
};

TEST_F(StderrTest, ErrorsAndWarningsAlsoGoToStandardError) {
  const struct {
    std::string name;
    int status;
    std::string body;
    int32_t code;
    std::vector<std::string> shown;  // the messages on standard error
  } cases[] = {
      {"stored", 200, "0,5,csv,0\r\njob\r\n", kResultOk, {}},
      {"nothing new", 200, "0,0,csv,0\r\n", kResultOk, {}},
      {"warning", 200, "2,5,csv,0\r\njob\r\n", kResultOk, {kTruncated}},
      {"HTTP 404", 404, "", kResultHttpStatus, {"Error: server status received: 404", Asked()}},
      {"service error", 200, "7,5,csv,0\r\n", 7, {"Error: server returned error 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.status, c.body);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.code));
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(LogMessages(r.err), ElementsAreArray(c.shown));
    // Byte for byte as zarv.log has them, time included.
    EXPECT_EQ(r.err, ErrorAndWarningLines(Log()));
    EXPECT_THAT(Messages(),
                testing::Contains("Info: leaving with error " + std::to_string(c.code)));
  }
}

TEST_F(StderrTest, EntriesTheLogCannotTakeAreWrittenOnce) {
  const struct {
    std::string name;
    bool full;  // else zarv.log is a directory
  } cases[] = {{"log on a full disk", true}, {"log not openable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(404, "");
    // No write gets a byte into a file, as on a full disk.
    if (c.full) env_.wrapper = {"/usr/bin/prlimit", "--fsize=0", "--"};
    if (!c.full) MakeDirectories(LogPath());  // holds for root too
    ProcessResult r = Run({"-j"});
    env_.wrapper.clear();
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultHttpStatus));
    EXPECT_THAT(LogMessages(r.err), ElementsAreArray(std::vector<std::string>{
                                        "Info: syncing jobs", "Error: server status received: 404",
                                        Asked(), "Info: leaving with error 601"}));
  }
}

// A link planted as zarv.log would send every entry into the file it
// names, or create that file: the entries go to standard error instead.
TEST_F(StderrTest, LogIsNeverWrittenThroughALink) {
  TempDir elsewhere;
  const std::string file = elsewhere / "file";
  const std::string missing = elsewhere / "missing";
  for (const std::string& target : {file, missing}) {
    SCOPED_TRACE(target);
    Prepare(404, "");
    WriteFile(file, "someone's own\n", 0666);
    ASSERT_EQ(symlink(target.c_str(), LogPath().c_str()), 0);
    ProcessResult r = Run({"-j"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultHttpStatus));
    EXPECT_THAT(LogMessages(r.err), ElementsAreArray(std::vector<std::string>{
                                        "Info: syncing jobs", "Error: server status received: 404",
                                        Asked(), "Info: leaving with error 601"}));
    EXPECT_EQ(ReadFile(file), "someone's own\n");
    EXPECT_FALSE(FileExists(missing));
  }
}

TEST_F(StderrTest, MissingOrUnopenableConfigurationSaysWhatToDo) {
  const struct {
    std::string name;
    bool loop;  // else there is no zarv.conf
    std::string hint;
  } cases[] = {
      {"no zarv.conf", false, "Error: no zarv.conf yet; register first with zarv -s"},
      // A link to itself cannot be opened, whoever runs the test.
      {"zarv.conf not openable", true,
       std::string("Error: cannot open zarv.conf: ") + strerror(ELOOP)},
  };
  for (const auto& c : cases) {
    for (const char* command : {"-j", "-i"}) {
      SCOPED_TRACE(c.name + " " + command);
      RemoveTree(DataDir());
      MakeDirectories(DataDir());
      if (c.loop) {
        ASSERT_EQ(symlink(kConfFileName, ConfPath().c_str()), 0);
      }
      ProcessResult r = Run({command});
      EXPECT_EQ(r.exit_code, ExitStatusFor(kResultConfReadFailed));
      const std::vector<std::string> said = {"Error: failed reading/parsing config at " + DataDir(),
                                             c.hint};
      EXPECT_THAT(LogMessages(r.err), ElementsAreArray(said));
      std::vector<std::string> logged = said;
      logged.push_back("Info: leaving with error 103");
      EXPECT_THAT(Messages(), ElementsAreArray(logged));
    }
  }
}

// "DEV:INO" of a file, as systemd puts it into JOURNAL_STREAM.
std::string DeviceAndInode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// The messages of journal lines, their "<N>" taken off.
std::vector<std::string> WithoutPriorities(const std::string& journal) {
  std::vector<std::string> messages;
  std::istringstream in(journal);
  for (std::string line; std::getline(in, line);) messages.push_back(line.substr(3));
  return messages;
}

// Runs zarv with standard error going to a scratch file, and JOURNAL_STREAM
// naming that file's device and inode, or `journal_stream` when given.
// Returns what the file received.
std::string RunIntoFile(ZarvEnv env, const std::vector<std::string>& args,
                        const std::optional<std::string>& journal_stream = std::nullopt) {
  TempDir scratch;
  const std::string err = scratch / "stderr";
  WriteFile(err, "");
  env.wrapper = {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", err};
  env.extra.push_back("JOURNAL_STREAM=" + journal_stream.value_or(DeviceAndInode(err)));
  ProcessResult r = RunZarvBinary(env, args);
  EXPECT_EQ(r.out, "");
  return ReadFile(err);
}

TEST_F(StderrTest, JournalGetsEveryEntryWithItsPriority) {
  enum class Log { kWritable, kDirectory, kNoHome };
  // A base directory that does not exist, with a name long enough to cut
  // its message at 1023 characters.
  const std::string long_base = home_ / std::string(1100, 'b');
  const std::string cut = ("Error: path at " + long_base).substr(0, 1023);
  const struct {
    std::string name;
    Log log;
    int status;
    std::string body;
    std::vector<std::string> args;
    std::string journal;
  } cases[] = {
      {"stored",
       Log::kWritable,
       200,
       "0,5,csv,0\r\njob\r\n",
       {"-j"},
       "<6>Info: syncing jobs\n<6>Info: data written\n<6>Info: changed zarv.conf written\n"
       "<6>Info: leaving with error 0\n"},
      {"warning",
       Log::kWritable,
       200,
       "2,0,csv,0\r\n",
       {"-j"},
       "<6>Info: syncing jobs\n<4>" + kTruncated +
           "\n<6>Info: no new data available\n<6>Info: changed zarv.conf written\n"
           "<6>Info: leaving with error 0\n"},
      {"error",
       Log::kWritable,
       404,
       "",
       {"-j"},
       "<6>Info: syncing jobs\n<3>Error: server status received: 404\n<3>" + Asked() +
           "\n<6>Info: leaving with error 601\n"},
      // Each entry once, whether or not zarv.log took it.
      {"log not openable",
       Log::kDirectory,
       404,
       "",
       {"-j"},
       "<6>Info: syncing jobs\n<3>Error: server status received: 404\n<3>" + Asked() +
           "\n<6>Info: leaving with error 601\n"},
      {"no data directory",
       Log::kNoHome,
       200,
       "",
       {"-j"},
       "<3>Error: path at null does not exist\n<3>Error: HOME is not set: give the directory for "
       "zarv's data with -p\n<6>Info: leaving with error 100\n"},
      // A message cut short still ends its journal line.
      {"message cut short",
       Log::kNoHome,
       200,
       "",
       {"-j", "-p", long_base},
       "<3>" + cut + "\n<6>Info: leaving with error 100\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.status, c.body);
    if (c.log == Log::kDirectory) MakeDirectories(LogPath());
    ZarvEnv env = env_;
    if (c.log == Log::kNoHome) env.home.clear();
    EXPECT_EQ(RunIntoFile(env, c.args), c.journal);
    // zarv.log still has every entry, with its time.
    if (c.log == Log::kWritable) {
      EXPECT_EQ(Messages(), WithoutPriorities(c.journal));
    }
  }
}

TEST_F(StderrTest, JournalStreamOfAnotherFileIsNotTheJournal) {
  TempDir scratch;
  const std::string other = scratch / "other";  // on the same file system
  WriteFile(other, "");
  for (const std::string& value :
       {DeviceAndInode(other), std::string("garbage"), std::string("")}) {
    SCOPED_TRACE(value);
    Prepare(404, "");
    std::string err = RunIntoFile(env_, {"-j"}, value);
    EXPECT_EQ(err, ErrorAndWarningLines(Log()));
    EXPECT_THAT(LogMessages(err), ElementsAreArray(std::vector<std::string>{
                                      "Error: server status received: 404", Asked()}));
  }
}

}  // namespace
