// A run asked to stop: SIGTERM (systemd, timeout), SIGINT or SIGHUP. The
// handler only notes the signal; the lock wait, the transfer and a running
// hook look at the note and end at once, and the driver then reports the
// stop, cleans up and ends by the same signal.
#ifndef ZARV_BASE_STOP_H_
#define ZARV_BASE_STOP_H_

#include <csignal>

// Installs the handlers for the three signals (without SA_RESTART, so that
// a blocking call returns early). A signal that was ignored when zarv
// started stays ignored: whoever started it (nohup, a shell's background
// job) asked for that.
void InstallStopHandlers();

// Gives the three signals their default action again, where a handler was
// installed; one that stays ignored stays so.
void RemoveStopHandlers();

// The signal that asked the run to stop, or 0.
int StopSignal();

// The three signals, for code that must block them around a wait.
void AddStopSignals(sigset_t* set);

// Ends the process by `signal_number` with its default action, so that the
// caller sees the status it would have seen without the handler. Returns
// only when the signal does not end the process.
void EndByStopSignal(int signal_number);

#endif  // ZARV_BASE_STOP_H_
