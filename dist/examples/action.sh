#!/bin/sh
# Sample action hook: one file for all three data sets. Installed (mode
# 0755, or as links to one copy) as TARGETS.action, CHANNELS.action and
# JOBS.action in the data directory, zarv runs it after it stored a new
# version of that data set. It gets its own path as $0 and no arguments
# ($# is 0). A real hook would hand the file to the recorder, e.g.
# cp "$file" /srv/pvr/.
#
# zarv tells the hook in its environment what it got:
#   ZARV_HOOK_DATA_SET         targets, channels or jobs
#   ZARV_HOOK_FILE             the data file's path
#   ZARV_HOOK_SERIAL           the serial of the data now stored (decimal)
#   ZARV_HOOK_PREVIOUS_SERIAL  the serial stored before; empty for none, and
#                              for a hook still owed from an earlier run
#   ZARV_HOOK_DATA_DIR         the data directory
# zarv holds the data directory's lock while the hook runs, and the hook
# holds it too, as descriptor 3 (as flock(1) would hand it over): a zarv
# started from here on that directory leaves with 105 at once rather than
# wait for this run, and a background child that keeps descriptor 3 keeps
# the directory locked until it ends. The hook gets descriptors 0-2 and 3
# only, runs in a process group of its own, and is stopped (SIGTERM to the
# group, SIGKILL 5 s later) when it has not ended within ZARV_HOOK_TIMEOUT
# seconds (600 by default): hand long work to a service.
hook=$(basename "$0")
# shellcheck disable=SC2034  # read by the examples below
set_name=${ZARV_HOOK_DATA_SET-}
file=${ZARV_HOOK_FILE-}
if [ -z "$file" ]; then
  # Run by hand: the data set from the hook's name, the file beside it.
  dir=$(dirname "$0")
  case "$hook" in
    TARGETS.action) set_name=targets file=$dir/zarvTargets.csv ;;
    CHANNELS.action) set_name=channels file=$dir/zarvChannels.csv ;;
    JOBS.action) set_name=jobs file=$dir/zarvJobs.csv ;;
    *) echo "$hook: unknown hook name" >&2; exit 1 ;;
  esac
fi
# Silent when all is well, since cron mails whatever a run prints; on
# failure a line on standard error and a non-zero exit, which zarv logs.
if [ ! -r "$file" ]; then
  echo "$hook: cannot read $file" >&2
  exit 1
fi
# Hand the file to the recorder here, for example:
#   case "$set_name" in
#     jobs) cp "$file" /srv/pvr/jobs.csv ;;
#     channels) cp "$file" /srv/pvr/channels.csv ;;
#     targets) ;;  # nothing to do with the target sites
#   esac || { echo "$hook: cannot hand over $file" >&2; exit 1; }
# and log which version it got, e.g.
#   logger -t zarv "$set_name serial ${ZARV_HOOK_SERIAL-} (was ${ZARV_HOOK_PREVIOUS_SERIAL:-none})"
exit 0
