#!/bin/sh
# Sample action hook: installed as TARGETS.action, CHANNELS.action or
# JOBS.action in the data directory (mode 0755), zarv runs it after it stored
# a new version of that data set. It gets its own path as $0 and no arguments
# ($# is 0); the data file lies beside it. A real hook would hand the file to
# the recorder, e.g. cp "$dir/$file" /srv/pvr/.
#
# zarv also sets ZARV_HOOK_DATA_DIR to its data directory, whose lock it
# holds while the hook runs: a zarv started from here on that directory
# leaves with 105 at once rather than wait for this run. The hook gets
# descriptors 0-2 only, runs in a process group of its own, and is stopped
# (SIGTERM to the group, SIGKILL 5 s later) when it has not ended within
# ZARV_HOOK_TIMEOUT seconds (600 by default): hand long work to a service.
hook=$(basename "$0")
dir=$(dirname "$0")
case "$hook" in
  TARGETS.action) file=zarvTargets.csv ;;
  CHANNELS.action) file=zarvChannels.csv ;;
  JOBS.action) file=zarvJobs.csv ;;
  *) echo "$hook: unknown hook name" >&2; exit 1 ;;
esac
# Silent when all is well, since cron mails whatever a run prints; on
# failure a line on standard error and a non-zero exit, which zarv logs.
if [ ! -r "$dir/$file" ]; then
  echo "$hook: cannot read $dir/$file" >&2
  exit 1
fi
# Hand the file to the recorder here, for example:
#   cp "$dir/$file" /srv/pvr/ || { echo "$hook: cannot copy $file" >&2; exit 1; }
exit 0
