#include "base/stop.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void NoteStop(int signal_number) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

int StopSignal() {
  return g_stop_signal;
}
