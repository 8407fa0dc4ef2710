#include "commands/schedule.h"

#include "base/data_set.h"
#include "base/result_code.h"
#include "config/conf.h"

bool IsSyncDue(uint32_t now, const DataSet& set, int32_t* result) {
  // Unsigned on purpose: a lastSync ahead of the clock wraps to a huge
  // elapsed time, so a clock set back does not stall the schedule.
  uint32_t last = conf_get_last_sync(set);
  uint32_t elapsed = now - last;
  if (elapsed >= set.min_interval) return true;

  if (result) *result = kResultNotDue;
  return false;
}
