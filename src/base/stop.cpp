#include "base/stop.h"

#include <initializer_list>

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void NoteStop(int signal_number) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
}

constexpr std::initializer_list<int> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal_number : kStopSignals) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void RemoveStopHandlers() {
  for (int signal_number : kStopSignals) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == NoteStop)
      signal(signal_number, SIG_DFL);
  }
}

int StopSignal() {
  return g_stop_signal;
}

void AddStopSignals(sigset_t* set) {
  for (int signal_number : kStopSignals) sigaddset(set, signal_number);
}

void EndByStopSignal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}
