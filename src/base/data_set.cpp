#include "base/data_set.h"

#include "service_endpoints.inc"

const char* RequestEndpoint(uint32_t type) {
  return type < kRequestTypeCount ? kServiceEndpoints[type] : nullptr;
}

const DataSet kDataSets[3] = {
    {kRequestTargets, "TARGETS", "zarvTargets.csv", 86399, "Info: syncing targets\n",
     "Info: syncing targets not in timeslot\n", "   last target sync"},
    {kRequestChannels, "CHANNELS", "zarvChannels.csv", 43199, "Info: syncing channels\n",
     "Info: syncing channels not in timeslot\n", "  last channel sync"},
    {kRequestJobs, "JOBS", "zarvJobs.csv", 599, "Info: syncing jobs\n",
     "Info: syncing jobs not in timeslot\n", "      last job sync"},
};

const DataSet* FindDataSet(uint32_t type) {
  for (const DataSet& set : kDataSets) {
    if (set.type == type) return &set;
  }
  return nullptr;
}
