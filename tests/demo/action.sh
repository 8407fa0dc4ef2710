#!/bin/sh
# Sample action hook: zarv runs it as <DATASET>.action from the data
# directory, with its own path as the only argument, after a new version of
# that data set was stored. A real hook would hand the file to the recorder.
hook=$(basename "$0")
dir=$(dirname "$0")
case "$hook" in
  TARGETS.action) file=zarvTargets.csv ;;
  CHANNELS.action) file=zarvChannels.csv ;;
  JOBS.action) file=zarvJobs.csv ;;
  *) echo "unknown hook $hook" >&2; exit 1 ;;
esac
lines=$(($(wc -l < "$dir/$file") - 1))
echo "  [$hook] $file arrived: $lines line(s) below its header"
