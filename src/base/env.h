// Settings read from the environment, checked, with a word in the log for
// a value that is not taken.
#ifndef ZARV_BASE_ENV_H_
#define ZARV_BASE_ENV_H_

#include <cstdint>
#include <set>
#include <string>

// The longest timeout the environment may set: a day.
constexpr uint32_t kMaxTimeoutSeconds = 86400;

// The variables whose values a run has said it does not take: each is said
// once in a run, however often it is read. The run holds it.
using EnvWarnings = std::set<std::string>;

// The timeout the environment variable `name` sets, in whole seconds: its
// value when ParseWholeSeconds takes it ("600", "600s", " 600 ") and it is
// between `minimum` and kMaxTimeoutSeconds; `fallback` when it is unset or
// empty. Any other value gives `fallback` too and logs "Warning: ignoring
// NAME=VALUE: not a number of whole seconds; using the default of N s\n"
// (VALUE made Printable), once per variable in `warned` however often it is
// read, so read it where the log already goes to the data directory.
uint32_t TimeoutFromEnv(const char* name, uint32_t fallback, uint32_t minimum, EnvWarnings& warned);

// The size in bytes the environment variable `name` sets: its value when it
// is decimal digits only and at least 1; `fallback` when it is unset or
// empty. Any other value gives `fallback` too and logs "Warning: ignoring
// NAME=VALUE: not a number of bytes; using the default of N bytes\n", as
// TimeoutFromEnv does.
uint64_t ByteSizeFromEnv(const char* name, uint64_t fallback, EnvWarnings& warned);

// Set in a hook's environment only: the data directory of the run that
// started the hook, which holds its lock until the hook ends. A zarv the
// hook starts on that same directory gives up at once instead of waiting.
constexpr const char* kHookDataDirVariable = "ZARV_HOOK_DATA_DIR";

#endif  // ZARV_BASE_ENV_H_
