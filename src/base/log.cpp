#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/data_dir.h"
#include "base/file_names.h"
#include "base/text.h"

namespace {

// Paths of more characters than this send the entry to standard error.
constexpr size_t kMaxLogPath = 1023;
constexpr size_t kMaxMessage = 1023;

std::optional<DataDir> g_log_dir;

// Writes one whole entry; false when any part of it did not reach `out`.
bool WriteEntry(FILE* out, const std::string& entry) {
  bool ok = fputs(entry.c_str(), out) >= 0;
  return fflush(out) == 0 && ok;
}

bool StartsWith(const char* text, const char* word) {
  return strncmp(text, word, strlen(word)) == 0;
}

// Errors and warnings are meant for a person: a terminal, cron's mail.
bool ForAPerson(const char* message) {
  return StartsWith(message, "Error:") || StartsWith(message, "Warning:");
}

// The journal's priority prefix for a message, by its first word.
const char* JournalPriority(const char* message) {
  if (StartsWith(message, "Error:")) return "<3>";
  if (StartsWith(message, "Warning:")) return "<4>";
  return "<6>";
}

// Reads decimal digits (at least one) into *value and moves past them.
bool ReadDecimal(const char*& text, unsigned long long* value) {
  if (!isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  *value = strtoull(text, &end, 10);
  text = end;
  return errno == 0;
}

// True when standard error is the stream systemd connected to the journal:
// JOURNAL_STREAM names its device and inode as "DEV:INO". A variable
// inherited by a process whose standard error was redirected elsewhere no
// longer matches it.
bool StandardErrorIsJournal() {
  const char* text = getenv("JOURNAL_STREAM");
  if (!text) return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  if (!ReadDecimal(text, &dev) || *text++ != ':' || !ReadDecimal(text, &ino) || *text != '\0')
    return false;
  struct stat st;
  return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// zarv.log opened as fopen's "a+" would, but never through a symbolic link:
// one planted in the data directory would send the entries into whatever
// file it names. Nor a FIFO or a device: only a regular file.
FILE* OpenLog(const DataDir& dir) {
  int fd = OpenRegularAt(dir, kLogFileName, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a+");
  if (!f) close(fd);
  return f;
}

}  // namespace

void SetLogDirectory(const DataDir* dir) {
  if (dir) {
    g_log_dir = *dir;
  } else {
    g_log_dir.reset();
  }
}

namespace {

void LogEntry(bool for_a_person, const char* format, va_list args) {
  char message[kMaxMessage + 1];
  vsnprintf(message, sizeof message, format, args);
  const std::string entry = LocalTimeText(time(nullptr)) + "  " + message;

  bool logged = false;
  if (g_log_dir && g_log_dir->PathOf(kLogFileName).size() <= kMaxLogPath) {
    if (FILE* f = OpenLog(*g_log_dir)) {
      logged = WriteEntry(f, entry);
      logged = fclose(f) == 0 && logged;
    }
  }
  if (StandardErrorIsJournal()) {
    // The journal keeps the whole run: it stamps each line itself and reads
    // the priority from the prefix. A message cut short still ends its line.
    std::string line = std::string(JournalPriority(message)) + message;
    if (line.back() != '\n') line += '\n';
    WriteEntry(stderr, line);
  } else if (!logged || for_a_person || ForAPerson(message)) {
    // No log file, or it took the entry only in part (a full disk): standard
    // error in its place. Errors and warnings go there besides the log, so
    // that a terminal shows them and cron mails them; each entry once.
    WriteEntry(stderr, entry);
  }
}

}  // namespace

void WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogEntry(false, format, args);
  va_end(args);
}

void WriteLogAndTell(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogEntry(true, format, args);
  va_end(args);
}
