/*
 * Runs the test service as a child process and steers it through files in a temporary directory.
 * Start launches it and waits for its port file; the scripting methods then replace or delete
 * small files there, mostly one per endpoint and setting. Information comes back through
 * requests.log, which Requests parses frame by frame and AwaitRequests rereads until enough
 * requests are seen. The destructor stops and reaps the child.
 */
#include "support/test_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// Bounds on waiting for the service to come up and to go away.
constexpr int kPollMillis = 10;
// 1000 polls of 10 ms allow about 10 s of sleeping; AwaitRequests uses the same bound.
constexpr int kMaxPolls = 1000;

void SleepPoll() {
  usleep(kPollMillis * 1000);
}

// Replaces `path` in one step, so the service never reads a partial file.
void ReplaceFile(const std::string& path, const std::string& content) {
  // The temporary sits beside its target because rename is atomic only within one file system.
  std::string tmp = path + ".tmp";
  WriteFile(tmp, content);
  if (rename(tmp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot rename " + tmp + ": " + strerror(errno));
}

// Ends the child and reaps it: SIGTERM first, SIGKILL when it lingers.
void StopChild(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < kMaxPolls; ++i) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR, such as ECHILD, means there is no child left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    SleepPoll();
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads a decimal field of a frame line; false when there is none.
bool ParseSize(const std::string& text, size_t* out) {
  // Only digits pass, so "-1" and "+5" are refused, and *out is left alone on failure.
  if (text.empty()) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  *out = value;
  return true;
}

}  // namespace

// Names compare without regard to case and the first match wins; a missing header looks the same
// as an empty one.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return "";
}

TestService::TestService() {
  Start({});
}

TestService::TestService(const TlsFiles& tls) {
  Start(tls);
}

void TestService::Start(const TlsFiles& tls) {
  std::string port_file = dir_ / "service.port";
  std::string output = dir_ / "service.out";
  std::vector<std::string> args = {
      ZARV_TEST_SERVICE_BINARY, "--dir", dir_.path(), "--port-file", port_file,
      "--exit-with-parent"};
  if (!tls.cert.empty()) {
    tls_ = true;
    args.insert(args.end(), {"--tls-cert", tls.cert, "--tls-key", tls.key});
  }
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must not change from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error joins standard output in service.out, which the exception below quotes.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start test service: ") + strerror(rc));

  for (int i = 0; i < kMaxPolls; ++i) {
    if (FileExists(port_file)) {
      port_ = atoi(ReadFile(port_file).c_str());
      // A port file without a positive number is a failure at once, not a reason to keep polling.
      if (port_ > 0) return;
      break;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // This waitpid has reaped the child, so its pid may be reused; clearing pid_ prevents a
      // signal to a stranger.
      pid_ = -1;
      break;
    }
    SleepPoll();
  }
  // When Start throws, the constructor has not finished and the destructor will not run, so the
  // child is stopped here.
  if (pid_ > 0) StopChild(pid_);
  pid_ = -1;
  throw std::runtime_error("test service did not come up: " + ReadFile(output));
}

TestService::~TestService() {
  if (pid_ > 0) StopChild(pid_);
}

std::string TestService::base_url() const {
  return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + "/pvr";
}

void TestService::Script(const std::string& endpoint, int status, const std::string& body,
                         int chunk, int delay_ms) {
  std::string base = dir_ / endpoint;
  ReplaceFile(base + ".status", std::to_string(status) + "\n");
  ReplaceFile(base + ".body", body);
  if (chunk > 0) {
    ReplaceFile(base + ".chunk", std::to_string(chunk) + "\n");
  } else {
    // Deleting the file keeps the chunk size of an earlier Script call from carrying over; the
    // delay below works the same way.
    unlink((base + ".chunk").c_str());
  }
  if (delay_ms > 0) {
    ReplaceFile(base + ".delay", std::to_string(delay_ms) + "\n");
  } else {
    unlink((base + ".delay").c_str());
  }
}

void TestService::CloseAfterEachAnswer(bool close) {
  if (close) {
    ReplaceFile(dir_ / "close", "");
  } else {
    unlink((dir_ / "close").c_str());
  }
}

void TestService::Encode(const std::string& endpoint, const std::string& encoding) {
  std::string path = dir_ / (endpoint + ".encoding");
  if (encoding.empty()) {
    unlink(path.c_str());
  } else {
    ReplaceFile(path, encoding + "\n");
  }
}

void TestService::Locate(const std::string& endpoint, const std::string& location) {
  std::string path = dir_ / (endpoint + ".location");
  if (location.empty()) {
    unlink(path.c_str());
  } else {
    ReplaceFile(path, location + "\n");
  }
}

void TestService::Hold(const std::string& endpoint) {
  ReplaceFile(dir_ / (endpoint + ".hold"), "");
}

void TestService::Release(const std::string& endpoint) {
  // A failing unlink is ignored, so releasing an endpoint that is not held changes nothing.
  unlink((dir_ / (endpoint + ".hold")).c_str());
}

bool TestService::AwaitRequests(const std::string& endpoint, size_t count) const {
  // With the slash, "sync" matches the target "/pvr/sync" but not "/pvr/resync". A target with a
  // query string after the endpoint does not match.
  const std::string suffix = "/" + endpoint;
  for (int i = 0; i < kMaxPolls; ++i) {
    // Each round rereads the whole log and counts afresh, so `count` is the total since the log
    // was last cleared, not the number of new requests.
    size_t seen = 0;
    try {
      for (const RecordedRequest& r : Requests()) {
        const std::string& t = r.target;
        if (t.size() >= suffix.size() &&
            t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
          ++seen;
      }
    } catch (const std::runtime_error&) {
      // A frame being appended right now; read again.
    }
    if (seen >= count) return true;
    SleepPoll();
  }
  return false;
}

std::vector<RecordedRequest> TestService::Requests() const {
  // A log that does not exist yet reads as empty and gives no requests.
  std::string log = ReadFile(dir_ / "requests.log");
  std::vector<RecordedRequest> requests;
  size_t pos = 0;
  auto bad = [&]() {
    return std::runtime_error("malformed requests.log at byte " + std::to_string(pos));
  };
  while (pos < log.size()) {
    size_t eol = log.find('\n', pos);
    if (eol == std::string::npos) throw bad();
    // "REQUEST METHOD TARGET HEADERCOUNT BODYLEN PEERPORT"
    std::vector<std::string> fields;
    size_t start = pos;
    // The loop includes eol so that the newline closes the last field. Two blanks in a row would
    // make an extra empty field and fail the count below.
    for (size_t i = pos; i <= eol; ++i) {
      if (i == eol || log[i] == ' ') {
        fields.push_back(log.substr(start, i - start));
        start = i + 1;
      }
    }
    size_t header_count = 0, body_length = 0, peer_port = 0;
    if (fields.size() != 6 || fields[0] != "REQUEST" || !ParseSize(fields[3], &header_count) ||
        !ParseSize(fields[4], &body_length) || !ParseSize(fields[5], &peer_port))
      throw bad();
    RecordedRequest r;
    r.method = fields[1];
    r.target = fields[2];
    r.peer_port = static_cast<int>(peer_port);
    pos = eol + 1;
    for (size_t h = 0; h < header_count; ++h) {
      eol = log.find('\n', pos);
      size_t colon = log.find(": ", pos);
      // The search for ": " can run into a later line, hence the comparison with eol. Taking the
      // first one lets a value contain ": " itself.
      if (eol == std::string::npos || colon == std::string::npos || colon > eol) throw bad();
      r.headers.emplace_back(log.substr(pos, colon - pos), log.substr(colon + 2, eol - colon - 2));
      pos = eol + 1;
    }
    // The body is taken by length, so it may contain newlines. With pos 40 and length 5, the log
    // needs at least 46 bytes and a newline at byte 45.
    if (log.size() - pos < body_length + 1 || log[pos + body_length] != '\n') throw bad();
    r.body = log.substr(pos, body_length);
    pos += body_length + 1;
    requests.push_back(std::move(r));
  }
  return requests;
}

void TestService::ClearRequests() {
  // WriteFile truncates the file in place, so a descriptor the service may hold open still refers
  // to the log read here.
  WriteFile(dir_ / "requests.log", "");
}
