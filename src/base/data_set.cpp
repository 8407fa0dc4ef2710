/*
 * Holds the fixed table of data sets and the lookups into it. Lookups hand out pointers into the
 * table, not copies, so a row's address also gives its index.
 */
#include "base/data_set.h"

#include "base/file_names.h"
#include "service_endpoints.inc"

const char* RequestEndpoint(uint32_t type) {
  return type < kRequestTypeCount ? kServiceEndpoints[type] : nullptr;
}

// The values are positional, in the order DataSet declares its fields: two neighbouring strings
// swapped would still compile.
const DataSet kDataSets[kDataSetCount] = {
    {kRequestTargets, kServiceEndpoints[kRequestTargets], "TARGETS", "TARGETS.action",
     kTargetsFileName, 86399, "Info: syncing targets\n", "Info: syncing targets not in timeslot\n",
     "   last target sync", "targets", false, nullptr, nullptr, 0, nullptr},
    {kRequestChannels, kServiceEndpoints[kRequestChannels], "CHANNELS", "CHANNELS.action",
     kChannelsFileName, 43199, "Info: syncing channels\n",
     "Info: syncing channels not in timeslot\n", "  last channel sync", "channels", true, nullptr,
     nullptr, 1, nullptr},
    {kRequestJobs, kServiceEndpoints[kRequestJobs], "JOBS", "JOBS.action", kJobsFileName, 599,
     "Info: syncing jobs\n", "Info: syncing jobs not in timeslot\n", "      last job sync", "jobs",
     true, "initiator", "0", 2,
     "Warning: server truncated list of active jobs or list of deleted jobs to a maximum number "
     "of entries\n"},
};

size_t DataSetIndex(const DataSet& set) {
  // Needs a row of kDataSets itself, not a copy, as the index comes from the address:
  // FindDataSet(4) returns the second row, which gives 1.
  return static_cast<size_t>(&set - kDataSets);
}

const DataSet* FindDataSet(uint32_t type) {
  for (const DataSet& set : kDataSets) {
    if (set.type == type) return &set;
  }
  return nullptr;
}
