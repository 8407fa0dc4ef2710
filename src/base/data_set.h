// The request types of the service and the three data sets zarv keeps: for
// each, its endpoint, section in zarv.conf, hook, data file, schedule, log
// messages, info label and the rules of its request and its answer's header
// (its option is a row of front/option_table.h). Everything that depends on
// a data set reads its row here; the commands pass the row itself around.
#ifndef ZARV_BASE_DATA_SET_H_
#define ZARV_BASE_DATA_SET_H_

#include <cstddef>
#include <cstdint>

// Request types: 0 and 1 are issued by no command.
constexpr uint32_t kRequestPing = 0;
constexpr uint32_t kRequestProduct = 1;
constexpr uint32_t kRequestSetup = 2;
constexpr uint32_t kRequestTargets = 3;
constexpr uint32_t kRequestChannels = 4;
constexpr uint32_t kRequestJobs = 5;
constexpr uint32_t kRequestTypeCount = 6;

// The last path segment of each request type's service address, from the
// one endpoint list of the build; null from kRequestTypeCount on.
const char* RequestEndpoint(uint32_t type);

struct DataSet {
  uint32_t type;         // its request type
  const char* endpoint;  // RequestEndpoint(type)
  const char* section;   // in zarv.conf: "TARGETS"
  const char* hook;      // in the data directory: "TARGETS.action"
  const char* file;      // in the data directory
  // Minimum seconds between two syncs; one second short of 24 hours, 12
  // hours and 10 minutes, so a scheduler firing exactly on the period is
  // never turned away by a second of jitter.
  uint32_t min_interval;
  const char* start_message;
  const char* not_due_message;
  const char* info_label;  // right-aligned for the info report
  const char* name;        // in the --status report and the metrics: "targets"
  // The request carries the stored serial and the account ("serial",
  // "target", "account", "access") after the "doctype"; the target sites
  // are asked for without them.
  bool sends_account;
  // A parameter this data set's request alone carries, after the
  // "product"; a null key for none.
  const char* extra_key;
  const char* extra_value;
  // A header code besides 0 that counts as served for this data set, and
  // the warning it logs (null: none); code 0 for no such code.
  int32_t served_code;
  const char* served_warning;
};

constexpr size_t kDataSetCount = 3;

// The data sets in the order a run syncs them.
extern const DataSet kDataSets[kDataSetCount];

// The place of a row in kDataSets.
size_t DataSetIndex(const DataSet& set);

// The data set of request types 3 to 5, else null.
const DataSet* FindDataSet(uint32_t type);

#endif  // ZARV_BASE_DATA_SET_H_
