// A run asked to stop: SIGTERM (systemd, timeout), SIGINT or SIGHUP. The
// handler only notes the signal; the lock wait, the transfer and a running
// hook look at the note and end at once, and the driver then reports the
// stop, cleans up and ends by the same signal.
#ifndef ZARV_BASE_STOP_H_
#define ZARV_BASE_STOP_H_

// Installs the handlers for the three signals (without SA_RESTART, so that
// a blocking call returns early).
void InstallStopHandlers();

// The signal that asked the run to stop, or 0.
int StopSignal();

#endif  // ZARV_BASE_STOP_H_
