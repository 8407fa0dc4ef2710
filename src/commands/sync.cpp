#include "commands/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "commands/schedule.h"
#include "config/conf.h"
#include "containers/dict_hash.h"
#include "front/log.h"
#include "service/request.h"
#include "service/response.h"

namespace {

struct DataSet {
  const char* file;
  const char* start_message;
  const char* not_due_message;
};

const DataSet kDataSets[] = {
    {"zarvTargets.csv", "Info: syncing targets\n", "Info: syncing targets not in timeslot\n"},
    {"zarvChannels.csv", "Info: syncing channels\n", "Info: syncing channels not in timeslot\n"},
    {"zarvJobs.csv", "Info: syncing jobs\n", "Info: syncing jobs not in timeslot\n"},
};

const char* Text(const std::string* s) {
  return s ? s->c_str() : nullptr;
}

std::unique_ptr<dict_hash> SyncParams(uint32_t type) {
  const char* section = conf_section_name(type);
  std::unique_ptr<dict_hash> params = dict_hash_new(8);
  AddRequestParam(*params, "doctype", Text(conf_get("docType", "SETUP")));
  if (type != kRequestTargets) {
    AddRequestParam(*params, "serial", Text(conf_get("serial", section)));
    AddRequestParam(*params, "target", Text(conf_get("target", "SETUP")));
    AddRequestParam(*params, "account", Text(conf_get("login", "SETUP")));
    AddRequestParam(*params, "access", Text(conf_get("hash", "SETUP")));
  }
  AddRequestParam(*params, "product", "35");
  if (type == kRequestJobs) AddRequestParam(*params, "initiator", "0");
  return params;
}

std::string Decimal(uint32_t n) {
  return std::to_string(n);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside `path`, created as a plain create would create it.
int CreateTemporary(const std::string& path, std::string* temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(attempt);
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int WriteDataFile(const ResponseBuffer* response, uint32_t type) {
  bool has_data = response && response->length() != 0;
  if (!has_data) return 400;
  if (type < kRequestTargets || type > kRequestJobs) return 401;
  const char* dir = conf_dir();
  if (!dir) return 500;

  // Written beside the data file and renamed over it, so that the recorder
  // never sees half a file and the old one survives any failure.
  std::string path = std::string(dir) + "/" + kDataSets[type - kRequestTargets].file;
  std::string temp;
  int fd = CreateTemporary(path, &temp);
  if (fd < 0) return 500;
  bool complete = WriteAll(fd, response->data) && fsync(fd) == 0;
  complete = close(fd) == 0 && complete;
  if (!complete) {
    unlink(temp.c_str());
    return 501;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return 500;
  }
  return 0;
}

void HandleSyncResponse(ResponseBuffer* response, uint32_t type, int32_t* result) {
  ResponseHeader header;
  if (!ReadResponseHeader(response, type, result, &header)) return;

  const char* section = conf_section_name(type);
  uint32_t stored = static_cast<uint32_t>(conf_get_serial(type));
  conf_set(Decimal(static_cast<uint32_t>(time(nullptr))).c_str(), "lastSync", section);

  uint32_t offered = static_cast<uint32_t>(header.serial);
  if (stored >= offered || header.serial == -1) {
    WriteLog("Info: no new data available\n");
  } else {
    // The new serial is kept only once its data is on disk, so a failed
    // write is fetched again at the next sync.
    int written = WriteDataFile(response, type);
    if (written == 0) {
      conf_set(Decimal(offered).c_str(), "serial", section);
      WriteLog("Info: data written\n");
    } else {
      WriteLog("Error: writing data failed with error %d\n", written);
      *result = written;
    }
  }

  if (conf_write() == 0) {
    WriteLog("Info: changed zarv.conf written\n");
  } else {
    WriteLog("Error: writing zarv.conf failed\n");
    if (*result == 0) *result = kConfWriteFailed;
  }
}

void RunDataSync(uint32_t type, bool force, bool verbose, int32_t* result) {
  if (type < kRequestTargets || type > kRequestJobs) return;
  const DataSet& set = kDataSets[type - kRequestTargets];
  WriteLog("%s", set.start_message);
  if (!force && !IsSyncDue(static_cast<uint32_t>(time(nullptr)), type, result)) {
    WriteLog("%s", set.not_due_message);
    return;
  }

  int32_t serial_before = conf_get_serial(type);
  std::unique_ptr<dict_hash> params = SyncParams(type);
  std::unique_ptr<ResponseBuffer> response;
  PerformRequest(type, params.get(), &response, result, verbose);
  if (*result == 0 && response) HandleSyncResponse(response.get(), type, result);
  dict_hash_free(params);
  ClearResponseBuffer(response.get());
  FreeResponseBuffer(response);

  if (conf_get_serial(type) != serial_before) RunActionScript(type);
}
