#include "commands/schedule.h"

#include "base/data_set.h"
#include "base/text.h"
#include "config/stored_state.h"

bool IsSyncDue(const Conf& conf, uint32_t now, const DataSet& set) {
  // Unsigned on purpose: a lastSync ahead of the clock wraps to a huge
  // elapsed time, so a clock set back does not stall the schedule.
  uint32_t last = ReadStoredState(conf, set).last_sync;
  uint32_t elapsed = now - last;
  return elapsed >= set.min_interval;
}

std::string NextDueText(const Conf& conf, const DataSet& set, int64_t now) {
  if (IsSyncDue(conf, static_cast<uint32_t>(now), set)) return "due now";
  const int64_t due = static_cast<int64_t>(ReadStoredState(conf, set).last_sync) + set.min_interval;
  return "next due " + LocalTimeText(static_cast<time_t>(due));
}
