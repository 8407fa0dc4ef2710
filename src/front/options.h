// The parsed command line of one run, and the usage text.
#ifndef ZARV_FRONT_OPTIONS_H_
#define ZARV_FRONT_OPTIONS_H_

#include "commands/run_options.h"

// Fills `options` from the whole argument vector with getopt_long, as the
// option table (front/option_table.h) says; prints leftover arguments on
// standard output (with --status they are an option error instead, said on
// standard error). An option error (getopt_long's message goes to standard
// error) sets `optionError` and `help`. The exact word "--version" anywhere
// sets `version` and nothing else. The bytes of the values of the table's
// secret options (--passwd, and --proxyHost, which may hold the proxy's
// password) are wiped from `argv`, so that ps and /proc/PID/cmdline do not
// show them while the run goes on.
void ParseCommandLine(int argc, char** argv, RunOptions& options);
// Wipes the copies of those secret values in `options`, and the access hash
// made from the password, once the run has used them.
void WipeSecretOptions(RunOptions& options);
// "zarv VERSION" and the license line on standard output.
void PrintVersion();
// The usage text on standard output; `program` is argv[0] unchanged.
void PrintUsage(const char* program);

#endif  // ZARV_FRONT_OPTIONS_H_
