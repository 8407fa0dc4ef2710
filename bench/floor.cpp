// The least a full sync can cost: the three POSTs of `zarv -t -c -j -f` on
// one libcurl easy handle (one connection, one TLS handshake), each answer
// streamed into a temporary file that is fsynced and renamed into place,
// then a small state file replaced the same way and the directory fsynced,
// as zarv does with its data files and zarv.conf after every sync.
//
//   floor BASE_URL DIR     POSTs to BASE_URL/targets, /channels, /jobs
//
// SSL_CERT_FILE and SSL_CERT_DIR, when set, name the CAs to trust.
// Exit status 0 when every answer was 200 and is on disk, 1 otherwise.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Request {
  const char* endpoint;
  const char* file;
  const char* form;
};

// The same fields zarv sends; their content hardly matters for the timing.
const Request kRequests[] = {
    {"targets", "zarvTargets.csv", "doctype=csv&product=35"},
    {"channels", "zarvChannels.csv",
     "doctype=csv&serial=0&target=site&account=bench&access=aGFzaA%3D%3D&product=35"},
    {"jobs", "zarvJobs.csv",
     "doctype=csv&serial=0&target=site&account=bench&access=aGFzaA%3D%3D&product=35&"
     "initiator=0"},
};

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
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

size_t WriteBody(char* bytes, size_t size, size_t nitems, void* userdata) {
  size_t n = size * nitems;
  return WriteAll(static_cast<File*>(userdata)->fd(), bytes, n) ? n : 0;
}

bool SyncDirectory(const std::string& dir) {
  File d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d.fd() >= 0 && d.SyncAndClose();
}

// Replaces `path` by `text` through a temporary file.
bool ReplaceWithText(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  File out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd() < 0) return false;
  if (!WriteAll(out.fd(), text.data(), text.size()) || !out.SyncAndClose()) return false;
  return rename(temp.c_str(), path.c_str()) == 0;
}

// One POST whose answer replaces `path`; false (with a message) on any failure.
bool Fetch(CURL* curl, const std::string& url, const char* form, const std::string& path) {
  std::string temp = path + ".tmp";
  File out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd() < 0) {
    perror(temp.c_str());
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(&out));
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) {
    fprintf(stderr, "floor: %s: %s, status %ld\n", url.c_str(), curl_easy_strerror(rc), status);
    unlink(temp.c_str());
    return false;
  }
  if (!out.SyncAndClose() || rename(temp.c_str(), path.c_str()) != 0) {
    perror(path.c_str());
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor BASE_URL DIR\n");
    return 1;
  }
  const std::string base = argv[1];
  const std::string dir = argv[2];
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return 1;

  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (const char* file = getenv("SSL_CERT_FILE"))
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, file);
  if (const char* path = getenv("SSL_CERT_DIR")) curl_easy_setopt(curl.get(), CURLOPT_CAPATH, path);

  int n = 0;
  for (const Request& r : kRequests) {
    ++n;
    if (!Fetch(curl.get(), base + "/" + r.endpoint, r.form, dir + "/" + r.file)) return 1;
    if (!ReplaceWithText(dir + "/floor.state", "synced=" + std::to_string(n) + "\n")) return 1;
    if (!SyncDirectory(dir)) return 1;
  }
  curl.reset();
  curl_global_cleanup();
  return 0;
}
