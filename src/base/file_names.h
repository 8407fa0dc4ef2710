// Every name zarv gives a file in the data directory: its configuration, log
// and lock, the data files, and the temporary name a replacement writes
// under before it renames into place.
#ifndef ZARV_BASE_FILE_NAMES_H_
#define ZARV_BASE_FILE_NAMES_H_

#include <string>

constexpr const char* kConfFileName = "zarv.conf";
constexpr const char* kLogFileName = "zarv.log";
constexpr const char* kLockFileName = "zarv.lock";

// The data files, one per data set.
constexpr const char* kTargetsFileName = "zarvTargets.csv";
constexpr const char* kChannelsFileName = "zarvChannels.csv";
constexpr const char* kJobsFileName = "zarvJobs.csv";

// `dir`/`name`.
std::string PathIn(const std::string& dir, const char* name);

// The directory that holds `path`: "." for a bare name, "/" for one at the
// root.
std::string DirectoryOf(const std::string& path);

// The temporary file of a replacement of `path`: hidden, beside it, one name
// per target (".zarv.conf.tmp"), so that a killed run's leftover is found
// and removed by the next run. Replacements of one target must not overlap
// (the run lock sees to it).
std::string TemporaryPathFor(const std::string& path);

#endif  // ZARV_BASE_FILE_NAMES_H_
