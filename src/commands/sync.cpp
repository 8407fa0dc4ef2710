#include "commands/sync.h"

#include <ctime>
#include <memory>
#include <string>

#include "base/data_set.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/result_code.h"
#include "commands/hooks.h"
#include "commands/schedule.h"
#include "config/conf.h"
#include "containers/dict_hash.h"
#include "service/request.h"
#include "service/response.h"
#include "service/transfer.h"

namespace {

std::unique_ptr<dict_hash> SyncParams(const DataSet& set) {
  std::unique_ptr<dict_hash> params = dict_hash_new(8);
  AddRequestParam(*params, "doctype", conf_get("docType", "SETUP"));
  if (set.type != kRequestTargets) {
    AddRequestParam(*params, "serial", conf_get("serial", set.section));
    AddRequestParam(*params, "target", conf_get("target", "SETUP"));
    AddRequestParam(*params, "account", conf_get("login", "SETUP"));
    AddRequestParam(*params, "access", conf_get("hash", "SETUP"));
  }
  AddRequestParam(*params, "product", kProductId);
  if (set.type == kRequestJobs) AddRequestParam(*params, "initiator", "0");
  return params;
}

}  // namespace

int WriteDataFile(const ResponseBuffer* response, uint32_t type) {
  bool has_data = response && response->length() != 0;
  if (!has_data) return kResultNoData;
  const DataSet* set = FindDataSet(type);
  if (!set) return kResultNoDataSet;
  const char* dir = conf_dir();
  if (!dir) return kResultDataNotCreated;

  switch (ReplaceFile(std::string(dir) + "/" + set->file, response->data, 0666)) {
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

void HandleSyncResponse(ResponseBuffer* response, uint32_t type, int32_t* result) {
  ResponseHeader header;
  if (!ReadResponseHeader(response, type, result, &header)) return;

  const DataSet* set = FindDataSet(type);
  const char* section = set ? set->section : nullptr;
  uint32_t stored = conf_get_serial(type);
  conf_set(std::to_string(static_cast<uint32_t>(time(nullptr))).c_str(), "lastSync", section);

  uint32_t offered = static_cast<uint32_t>(header.serial);
  if (stored >= offered || header.serial == -1) {
    WriteLog("Info: no new data available\n");
  } else {
    // The new serial is kept only once its data is on disk, so a failed
    // write is fetched again at the next sync.
    int written = WriteDataFile(response, type);
    if (written == kResultOk) {
      conf_set(std::to_string(offered).c_str(), "serial", section);
      WriteLog("Info: data written\n");
    } else {
      WriteLog("Error: writing data failed with error %d\n", written);
      *result = written;
    }
  }

  if (conf_write_or_fail(result)) WriteLog("Info: changed zarv.conf written\n");
}

void RunDataSync(uint32_t type, bool force, bool verbose, int32_t* result) {
  const DataSet* set = FindDataSet(type);
  if (!set) return;
  WriteLog("%s", set->start_message);
  if (!force && !IsSyncDue(static_cast<uint32_t>(time(nullptr)), type, result)) {
    WriteLog("%s", set->not_due_message);
    return;
  }

  uint32_t serial_before = conf_get_serial(type);
  std::unique_ptr<dict_hash> params = SyncParams(*set);
  std::unique_ptr<ResponseBuffer> response;
  PerformRequest(type, params.get(), &response, result, verbose);
  if (*result == kResultOk && response) HandleSyncResponse(response.get(), type, result);

  if (conf_get_serial(type) != serial_before) RunActionScript(type);
}
