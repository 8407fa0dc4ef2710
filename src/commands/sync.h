// The data sync of one data set: fetch when due, store when newer, run the
// data set's action script when its serial changed.
#ifndef ZARV_COMMANDS_SYNC_H_
#define ZARV_COMMANDS_SYNC_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/replace_file.h"
#include "base/run_settings.h"
#include "config/stored_state.h"
#include "service/response.h"
#include "service/transfer.h"

class Conf;
struct DataSet;
struct dict_hash;

// The answer to one sync request as it arrives. Only its first line is kept
// in memory: it is judged as soon as it is complete, and when it brings a
// newer serial the body goes straight into the replacement of the data file;
// otherwise the body is read and dropped. Nothing of the verdict is reported
// here: that waits until the transfer has succeeded.
class SyncResponse : public BodySink {
 public:
  // `stored_serial` is the data set's serial before the sync; `path` the data
  // file, "" when there is none to write; `max_bytes` the largest data set
  // that is stored (the run's RunSettings::max_data_size).
  SyncResponse(const DataSet& set, uint32_t stored_serial, std::string path,
               uint64_t max_bytes = kDefaultMaxDataSize);
  // The same for the data set's own file in `dir` (none when null).
  SyncResponse(const DataSet& set, uint32_t stored_serial, const DataDir* dir,
               uint64_t max_bytes = kDefaultMaxDataSize);

  bool Take(const char* bytes, size_t length) override;
  void End() override;
  uint64_t MaxBytes() const override;
  // "data set JOBS"
  std::string LimitLabel() const override;

  // The transfer succeeded: the verdict is final.
  bool ended() const { return ended_; }
  const HeaderVerdict& verdict() const { return verdict_; }
  // Accepted, with a serial newer than the stored one.
  bool newer() const { return newer_; }
  uint32_t offered_serial() const { return offered_; }
  // kResultOk, or the data-file failure that ended the transfer early:
  // kResultDataNotCreated or kResultDataShort.
  int32_t write_failure() const { return write_failure_; }
  // The replacement of the data file, once a newer body is on its way.
  FileReplacement* file() { return file_ ? &*file_ : nullptr; }

 private:
  void Judge();
  bool Store(const char* bytes, size_t length);

  const DataSet& set_;
  uint32_t stored_serial_;
  std::string path_;
  const DataDir* dir_ = nullptr;
  uint64_t max_bytes_;
  HeaderLine line_;
  HeaderVerdict verdict_;
  bool judged_ = false;
  bool newer_ = false;
  bool ended_ = false;
  uint32_t offered_ = 0;
  int32_t write_failure_ = 0;
  std::optional<FileReplacement> file_;
};

// The request parameters of the data set's sync, from `conf`.
std::unique_ptr<dict_hash> SyncParams(const Conf& conf, const DataSet& set);

// Whether an answer brings data newer than `stored_serial`: accepted, with a
// serial, and above the stored one (any serial is newer than none).
bool OffersNewer(const HeaderVerdict& verdict, uint32_t stored_serial);

// What a sync needs from the registration and zarv.conf does not give (the
// access hash, the login or the target site, missing or empty), as the
// sentence that names it and the next step ("zarv.conf has no hash in
// [SETUP]: register again with zarv -s"); "" when it has them all. A sync
// that is due refuses such a file before it asks the service anything.
std::string MissingRegistration(const Conf& conf);

// The sync of one data set, through the run's transfer session, within the
// run's size limit and hook deadline; its hook holds `lock_fd`, the run's
// lock (RunLock::fd()), while it runs. `*requested`, when given, is set when
// the sync sent its request, to the time it began. Returns the sync's
// result, its Error line logged: the first failure, or kResultNotDue.
int32_t RunDataSync(TransferSession& session, Conf& conf, const RunSettings& settings,
                    const DataSet& set, bool force, bool verbose, int lock_fd,
                    std::optional<uint32_t>* requested = nullptr);
// `started` is the time the sync began, kept as its lastSync when the header
// is accepted and a newer body, if any, is on disk. kResultOk or the
// failure, logged.
int32_t HandleSyncResponse(SyncResponse& response, Conf& conf, const DataSet& set,
                           uint32_t started);
// kResultOk, or kResultNoData, kResultDataNotCreated (not created, not
// renamed into place, or its directory not synced after) or kResultDataShort
// (written short). The old file stays on failure, except after a rename
// whose directory sync failed.
int WriteDataFile(SyncResponse& response);

#endif  // ZARV_COMMANDS_SYNC_H_
