#include "commands/sync.h"

#include <ctime>
#include <memory>
#include <string>

#include "base/data_set.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/result_code.h"
#include "commands/hooks.h"
#include "commands/schedule.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/stored_state.h"
#include "containers/dict_hash.h"
#include "service/request.h"
#include "service/response.h"
#include "service/transfer.h"

std::unique_ptr<dict_hash> SyncParams(const Conf& conf, const DataSet& set) {
  std::unique_ptr<dict_hash> params = dict_hash_new(8);
  AddRequestParam(*params, "doctype", conf_get(conf, kDocTypeKey, kSetupSection));
  if (set.sends_account) {
    AddRequestParam(*params, "serial", StoredSerialText(conf, set));
    AddRequestParam(*params, "target", conf_get(conf, kTargetKey, kSetupSection));
    AddRequestParam(*params, "account", conf_get(conf, kLoginKey, kSetupSection));
    AddRequestParam(*params, "access", conf_get(conf, kHashKey, kSetupSection));
  }
  AddRequestParam(*params, "product", kProductId);
  if (set.extra_key) AddRequestParam(*params, set.extra_key, set.extra_value);
  return params;
}

bool OffersNewer(const HeaderVerdict& verdict, uint32_t stored_serial) {
  if (!verdict.accepted()) return false;
  const uint32_t offered = static_cast<uint32_t>(verdict.header.serial);
  // -1 is "no serial"; in the 32 bits a serial is stored in it is
  // 4294967295, which comes back from a hand edit of serial=-1, a clamped
  // value or older versions. Either way it is none: no answer that says so
  // is newer, and any answer with a serial is newer than none stored.
  const bool offers_none = verdict.header.serial == kNoSerial || offered == kStoredNoSerial;
  return !offers_none && (stored_serial == kStoredNoSerial || stored_serial < offered);
}

std::string MissingRegistration(const Conf& conf) {
  for (const char* key : {kHashKey, kLoginKey, kTargetKey}) {
    const std::string* value = conf_get(conf, key, kSetupSection);
    if (!value || value->empty())
      return std::string("zarv.conf has no ") + key + " in [" + kSetupSection +
             "]: register again with zarv -s";
  }
  return "";
}

SyncResponse::SyncResponse(const DataSet& set, uint32_t stored_serial, std::string path,
                           uint64_t max_bytes)
    : set_(set), stored_serial_(stored_serial), path_(std::move(path)), max_bytes_(max_bytes) {}

SyncResponse::SyncResponse(const DataSet& set, uint32_t stored_serial, const DataDir* dir,
                           uint64_t max_bytes)
    : set_(set), stored_serial_(stored_serial), dir_(dir), max_bytes_(max_bytes) {}

bool SyncResponse::Take(const char* bytes, size_t length) {
  if (!judged_) {
    size_t text = line_.Take(bytes, length);
    if (!line_.complete()) return true;
    Judge();
    // Every byte before the line's end is in its text.
    if (!newer_) return true;
    if (!Store(line_.text().data(), line_.text().size())) return false;
    bytes += text;
    length -= text;
  }
  return !newer_ || Store(bytes, length);
}

void SyncResponse::End() {
  ended_ = true;
  if (judged_) return;
  line_.End();
  Judge();
  if (newer_) Store(line_.text().data(), line_.text().size());
}

uint64_t SyncResponse::MaxBytes() const {
  return max_bytes_;
}

std::string SyncResponse::LimitLabel() const {
  return std::string("data set ") + set_.section;
}

void SyncResponse::Judge() {
  judged_ = true;
  verdict_ = JudgeResponseHeader(line_, set_.type);
  if (!verdict_.accepted()) return;
  offered_ = static_cast<uint32_t>(verdict_.header.serial);
  newer_ = OffersNewer(verdict_, stored_serial_);
  if (!newer_) return;
  if (dir_) {
    file_.emplace(*dir_, set_.file, 0666);
  } else if (!path_.empty()) {
    file_.emplace(path_, 0666);
  }
  if (!file_ || file_->status() != ReplaceStatus::kOk) write_failure_ = kResultDataNotCreated;
}

bool SyncResponse::Store(const char* bytes, size_t length) {
  if (write_failure_ != kResultOk) return false;
  if (file_->Write(bytes, length)) return true;
  write_failure_ = kResultDataShort;
  return false;
}

int WriteDataFile(SyncResponse& response) {
  if (!response.newer()) return kResultNoData;
  if (response.write_failure() != kResultOk) return response.write_failure();

  switch (response.file()->Commit()) {
    case ReplaceStatus::kOk:
      return kResultOk;
    case ReplaceStatus::kWriteFailed:
      return kResultDataShort;
    case ReplaceStatus::kNotCreated:
    case ReplaceStatus::kNotRenamed:
    case ReplaceStatus::kDirNotSynced:  // in place, but maybe not after a crash
      break;
  }
  return kResultDataNotCreated;
}

int32_t HandleSyncResponse(SyncResponse& response, Conf& conf, const DataSet& set,
                           uint32_t started) {
  if (int32_t result = ReportResponseHeader(response.verdict(), nullptr); result != kResultOk)
    return result;

  // The sync counts, new serial and lastSync alike, only once its data is
  // on disk: a failed write leaves the data set due, so the next run
  // fetches it again and a monitor sees it grow late.
  if (response.newer()) {
    int written = WriteDataFile(response);
    if (written != kResultOk) {
      WriteLog("Error: writing data failed with error %d\n", written);
      if (const DataDir* dir = conf_data_dir(conf); dir && response.file())
        ReportWriteFailure(*dir, set.file, response.file()->error());
      return written;  // nothing changed that zarv.conf would keep
    }
  }
  // A new serial (and its owed hook) claims that its data is on disk, and
  // the data file was made durable first: the claim must be too, and so
  // must a section that was not there. A new lastSync alone may be lost in
  // a power cut: it costs one fetch more.
  const bool claims = response.newer() || !ReadStoredState(conf, set).section;
  StoreSyncTime(conf, set, started);
  if (!response.newer()) {
    WriteLog("Info: no new data available\n");
  } else {
    StoreSerial(conf, set, response.offered_serial());
    MarkHookOwed(conf, set);  // in the same replacement as the serial it is owed
    WriteLog("Info: data written\n");
  }

  const int32_t result =
      conf_write_or_fail(conf, claims ? Durability::kFull : Durability::kRenameUnsynced);
  if (result == kResultOk) WriteLog("Info: changed zarv.conf written\n");
  return result;
}

int32_t RunDataSync(TransferSession& session, Conf& conf, const RunSettings& settings,
                    const DataSet& set, bool force, bool verbose, int lock_fd,
                    std::optional<uint32_t>* requested) {
  // Owed from an earlier run, whether or not this one fetches anything.
  if (ReadStoredState(conf, set).owed) {
    if (int32_t result = HandOverOwed(conf, set, settings.hook_deadline, lock_fd, false);
        result != kResultOk)
      return result;
  }
  WriteLog("%s", set.start_message);
  // The start, not the end, is what the next run measures from: runs
  // started one interval apart are due however long each sync takes.
  const uint32_t started = static_cast<uint32_t>(time(nullptr));
  if (!force && !IsSyncDue(conf, started, set)) {
    WriteLog("%s", set.not_due_message);
    return kResultNotDue;
  }

  // Asked with empty values, the service could only refuse.
  if (const std::string missing = MissingRegistration(conf); !missing.empty()) {
    WriteLog("Error: %s\n", missing.c_str());
    return kResultConfReadFailed;
  }
  const uint32_t serial_before = ReadStoredState(conf, set).serial_bits();
  std::unique_ptr<dict_hash> params = SyncParams(conf, set);
  SyncResponse response(set, serial_before, conf_data_dir(conf), settings.max_data_size);
  if (requested) *requested = started;
  int32_t result = PerformRequest(session, conf, set.type, params.get(), response, verbose);
  if (result == kResultOk && response.ended())
    result = HandleSyncResponse(response, conf, set, started);

  if (ReadStoredState(conf, set).serial_bits() != serial_before)
    KeepFirst(&result, HandOver(conf, set, settings.hook_deadline, lock_fd,
                                /*run_failed=*/result != kResultOk, serial_before));
  return result;
}
