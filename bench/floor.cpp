// The least a zarv run can cost: the same requests and the same durable file
// work, with nothing else. It takes the lock on zarv.lock, removes the stale
// temporaries, reads zarv.conf, and for each data set asked for logs the same
// lines (zarv.log opened, appended to and closed per line), POSTs on one
// libcurl easy handle (one connection, one TLS handshake), judges the first
// line's serial, streams a newer body into the data file's temporary and
// replaces the file and zarv.conf with the fsyncs and renames of kDurable.
//
//   floor [-f] BASE_URL DIR SET...   a run of `zarv -t -c -j [-f] -p ...`:
//                                    SET is targets, channels or jobs, DIR the
//                                    data directory holding zarv.conf
//   floor --after-fetch DIR SET...   only the file work that follows answers
//                                    already fetched (by curl) into DIR's
//                                    temporaries .zarvJobs.csv.tmp etc.: each
//                                    becomes the data file, its serial goes
//                                    into zarv.conf
//
// Trust as zarv's: a non-empty SSL_CERT_FILE or SSL_CERT_DIR, else the hashed
// directory /etc/ssl/certs. Exit status: as zarv's (0, 104 not due, 88 for a
// failed transfer, 1 for anything else).
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/hashed_dir.h"

namespace {

// The durable steps of a replacement; the only place to change when zarv's
// change. A directory fsync makes the rename itself durable.
struct Durability {
  bool dir_after_data;        // after a data file's rename
  bool dir_after_new_serial;  // after zarv.conf's rename when it names a new serial
  bool dir_after_last_sync;   // after zarv.conf's rename when only lastSync changed
};
constexpr Durability kDurable = {true, true, false};

struct DataSet {
  const char* name;  // on the command line and in the URL
  const char* section;
  const char* file;
  long interval;  // seconds between syncs
  const char* form;
};

// The same fields zarv sends; their content hardly matters for the timing.
const DataSet kDataSets[] = {
    {"targets", "TARGETS", "zarvTargets.csv", 86399, "doctype=csv&product=35"},
    {"channels", "CHANNELS", "zarvChannels.csv", 43199,
     "doctype=csv&serial=0&target=site&account=bench&access=aGFzaA%3D%3D&product=35"},
    {"jobs", "JOBS", "zarvJobs.csv", 599,
     "doctype=csv&serial=0&target=site&account=bench&access=aGFzaA%3D%3D&product=35&"
     "initiator=0"},
};
constexpr size_t kMaxFirstLine = 65536;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  bool SyncAndClose() {
    bool ok = fsync(fd_) == 0;
    ok = close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

bool WriteAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

std::string g_log;

void Log(const char* message) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S  ", &local);
  std::string line = std::string(stamp) + message + "\n";
  Fd log(open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (log.get() < 0 || !WriteAll(log.get(), line.data(), line.size())) fputs(line.c_str(), stderr);
}

bool SyncDirectory(const std::string& dir) {
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d.get() >= 0 && d.SyncAndClose();
}

std::string TemporaryOf(const std::string& dir, const std::string& file) {
  return dir + "/." + file + ".tmp";
}

// The temporary, fsynced, renamed over the file, and the directory fsynced
// when `sync_dir`.
bool Install(const std::string& dir, const std::string& file, Fd& temp, bool sync_dir) {
  if (!temp.SyncAndClose()) return false;
  if (rename(TemporaryOf(dir, file).c_str(), (dir + "/" + file).c_str()) != 0) return false;
  return !sync_dir || SyncDirectory(dir);
}

// Opens a fresh temporary for `file`, as zarv does: a leftover removed first.
int CreateTemporary(const std::string& dir, const std::string& file, mode_t mode) {
  const std::string temp = TemporaryOf(dir, file);
  unlink(temp.c_str());
  return open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// zarv.conf as text, its values found and set by plain search: the bench's
// file has every section with "serial=N;" and "lastSync=N;" lines.
class Conf {
 public:
  bool Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text_ = s.str();
    return true;
  }
  unsigned long Get(const char* section, const char* key) const {
    size_t at = Find(section, key);
    return at == std::string::npos ? 0 : strtoul(text_.c_str() + at, nullptr, 10);
  }
  void Set(const char* section, const char* key, unsigned long value) {
    size_t at = Find(section, key);
    if (at == std::string::npos) return;
    size_t end = text_.find(';', at);
    text_.replace(at, end - at, std::to_string(value));
  }
  const std::string& text() const { return text_; }

 private:
  size_t Find(const char* section, const char* key) const {
    size_t s = text_.find(std::string("[") + section + "]\n");
    if (s == std::string::npos) return s;
    size_t k = text_.find(std::string("\n") + key + "=", s);
    return k == std::string::npos ? k : k + strlen(key) + 2;
  }
  std::string text_;
};

bool WriteConf(const std::string& dir, const Conf& conf, bool sync_dir) {
  Fd out(CreateTemporary(dir, "zarv.conf", 0600));
  return out.get() >= 0 && WriteAll(out.get(), conf.text().data(), conf.text().size()) &&
         Install(dir, "zarv.conf", out, sync_dir);
}

// An answer on its way: the first line is kept until it is judged, then a
// newer body goes to the temporary and any other is dropped.
struct Answer {
  std::string dir;
  const DataSet* set = nullptr;
  unsigned long stored_serial = 0;
  std::string first;  // bytes up to the end of the first line
  bool judged = false;
  bool newer = false;
  unsigned long serial = 0;
  Fd temp;
  bool failed = false;
};

bool Judge(Answer* a) {
  a->judged = true;
  // "code,serial,doctype,count"
  size_t comma = a->first.find(',');
  if (comma == std::string::npos) return false;
  a->serial = strtoul(a->first.c_str() + comma + 1, nullptr, 10);
  a->newer = a->serial > a->stored_serial;
  if (!a->newer) return true;
  a->temp.reset(CreateTemporary(a->dir, a->set->file, 0666));
  return a->temp.get() >= 0 && WriteAll(a->temp.get(), a->first.data(), a->first.size());
}

size_t TakeBody(char* bytes, size_t size, size_t nitems, void* userdata) {
  auto* a = static_cast<Answer*>(userdata);
  size_t n = size * nitems;
  if (!a->judged) {
    const char* eol = static_cast<const char*>(memchr(bytes, '\n', n));
    size_t head = eol ? static_cast<size_t>(eol - bytes) + 1 : n;
    a->first.append(bytes, head);
    if (!eol && a->first.size() <= kMaxFirstLine) return n;
    if (!Judge(a)) {
      a->failed = true;
      return 0;
    }
    bytes += head;
    n -= head;
  }
  if (a->newer && n > 0 && !WriteAll(a->temp.get(), bytes, n)) {
    a->failed = true;
    return 0;
  }
  return size * nitems;
}

size_t DropHeader(char*, size_t size, size_t nitems, void*) {
  return size * nitems;
}

const DataSet* FindSet(const char* name) {
  for (const DataSet& set : kDataSets)
    if (strcmp(set.name, name) == 0) return &set;
  return nullptr;
}

int Run(bool force, const std::string& base, const std::string& dir,
        const std::vector<const DataSet*>& sets) {
  g_log = dir + "/zarv.log";
  Fd lock(open((dir + "/zarv.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0 || flock(lock.get(), LOCK_EX) != 0) return 1;
  unlink(TemporaryOf(dir, "zarv.conf").c_str());
  for (const DataSet& set : kDataSets) unlink(TemporaryOf(dir, set.file).c_str());
  Conf conf;
  if (!conf.Read(dir + "/zarv.conf")) return 1;

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return 1;
  const char* file = getenv("SSL_CERT_FILE");
  const char* path = getenv("SSL_CERT_DIR");
  bool own = (file && *file) || (path && *path);
  if (!own && IsHashedDirectory("/etc/ssl/certs")) path = "/etc/ssl/certs";

  int status = 0;
  for (const DataSet* set : sets) {
    Log((std::string("Info: syncing ") + set->name).c_str());
    unsigned long now = static_cast<unsigned long>(time(nullptr));
    if (!force &&
        now - conf.Get(set->section, "lastSync") < static_cast<unsigned long>(set->interval)) {
      Log((std::string("Info: syncing ") + set->name + " not in timeslot").c_str());
      status = 104;
      break;
    }
    Answer a;
    a.dir = dir;
    a.set = set;
    a.stored_serial = conf.Get(set->section, "serial");
    const std::string url = base + "/" + set->name;
    CURL* c = curl.get();
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, set->form);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&a));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, DropHeader);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (own || path) {
      curl_easy_setopt(c, CURLOPT_CAINFO, file && *file ? file : nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, path && *path ? path : nullptr);
    }
    CURLcode rc = curl_easy_perform(c);
    long http = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &http);
    if (rc == CURLE_OK && !a.judged && !a.first.empty() && !Judge(&a)) a.failed = true;
    if (rc != CURLE_OK || http != 200 || a.failed || !a.judged) {
      fprintf(stderr, "floor: %s: %s, status %ld\n", url.c_str(), curl_easy_strerror(rc), http);
      Log("Error: curl returned error");
      status = 88;
      break;
    }
    conf.Set(set->section, "lastSync", now);
    if (a.newer) {
      if (!Install(dir, set->file, a.temp, kDurable.dir_after_data)) return 1;
      conf.Set(set->section, "serial", a.serial);
      Log("Info: data written");
    } else {
      Log("Info: no new data available");
    }
    bool dir_sync = a.newer ? kDurable.dir_after_new_serial : kDurable.dir_after_last_sync;
    if (!WriteConf(dir, conf, dir_sync)) return 1;
    Log("Info: changed zarv.conf written");
  }
  Log((std::string("Info: leaving with error ") + std::to_string(status)).c_str());
  curl.reset();
  curl_global_cleanup();
  return status;
}

// Each fetched temporary becomes its data file, then zarv.conf names its
// serial (the first line's second field).
int AfterFetch(const std::string& dir, const std::vector<const DataSet*>& sets) {
  Conf conf;
  if (!conf.Read(dir + "/zarv.conf")) return 1;
  for (const DataSet* set : sets) {
    const std::string temp_path = TemporaryOf(dir, set->file);
    std::string first;
    {
      std::ifstream in(temp_path, std::ios::binary);
      std::getline(in, first);
    }
    size_t comma = first.find(',');
    if (comma == std::string::npos) return 1;
    Fd temp(open(temp_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (temp.get() < 0 || !Install(dir, set->file, temp, kDurable.dir_after_data)) return 1;
    conf.Set(set->section, "serial", strtoul(first.c_str() + comma + 1, nullptr, 10));
    conf.Set(set->section, "lastSync", static_cast<unsigned long>(time(nullptr)));
    if (!WriteConf(dir, conf, kDurable.dir_after_new_serial)) return 1;
  }
  return 0;
}

int Usage() {
  fprintf(stderr,
          "usage: floor [-f] BASE_URL DIR SET...\n"
          "       floor --after-fetch DIR SET...\n"
          "SET: targets, channels or jobs\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  bool after_fetch = false, force = false;
  if (i < argc && strcmp(argv[i], "--after-fetch") == 0) {
    after_fetch = true;
    ++i;
  } else if (i < argc && strcmp(argv[i], "-f") == 0) {
    force = true;
    ++i;
  }
  std::string base;
  if (!after_fetch) {
    if (i >= argc) return Usage();
    base = argv[i++];
  }
  if (i >= argc) return Usage();
  const std::string dir = argv[i++];
  std::vector<const DataSet*> sets;
  for (; i < argc; ++i) {
    const DataSet* set = FindSet(argv[i]);
    if (!set) return Usage();
    sets.push_back(set);
  }
  if (sets.empty()) return Usage();
  return after_fetch ? AfterFetch(dir, sets) : Run(force, base, dir, sets);
}
