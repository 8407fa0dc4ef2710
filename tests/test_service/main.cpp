// zarv_test_service: a scripted stand-in for the web service, for tests and
// demos. It listens on 127.0.0.1 only, on a free port chosen at start.
//
//   zarv_test_service --dir DIR --port-file FILE [--exit-with-parent]
//                     [--tls-cert PEM --tls-key PEM]
//
// With --tls-cert and --tls-key it speaks HTTPS with that certificate chain
// (PEM, the server's certificate first) and key. Once listening it writes the port number (decimal,
// then "\n") to FILE, through a temporary file and a rename, so readers never see a partial file.
//
// Every request is answered from files in DIR, re-read at every request. The
// endpoint is the last segment of the request path ("/pvr/jobs" -> "jobs");
// an absolute request URI ("http://host:port/pvr/jobs", as sent through an
// HTTP proxy) is answered the same way. Endpoint names are letters, digits,
// "-", "_" and "." (not leading); any other name gets 404.
//
//   DIR/<endpoint>.status  HTTP status, decimal (default 200)
//   DIR/<endpoint>.body    raw body bytes (default empty)
//   DIR/<endpoint>.chunk   decimal N > 0: send the body chunked, N bytes a piece
//   DIR/<endpoint>.delay   decimal milliseconds to wait before the answer, and
//                          with .chunk before every piece (a slow or trickling peer)
//   DIR/close              present: every answer says "Connection: close", so
//                          the client opens a new connection for the next request
//   DIR/<endpoint>.hold    present: the request, once recorded in requests.log,
//                          waits until the file is gone, then the script files
//                          are read and the answer goes out
//   DIR/<endpoint>.encoding  content codings for the body, applied in the order
//                          given and sent as that Content-Encoding: "gzip"
//                          (RFC 1952), "deflate" (the zlib format), "br"
//                          (brotli) or "zstd", or several of them separated by
//                          ", " ("gzip, br": gzip first, then brotli); only when
//                          the request's Accept-Encoding allows each of them,
//                          else the body goes plain. With .chunk the encoded
//                          bytes are the ones cut into pieces.
//                          "raw:LABEL" sends the body bytes as they are,
//                          labelled "Content-Encoding: LABEL", whatever the
//                          request accepts (bytes a test encoded, cut or broke
//                          itself); "gzip-broken" is "raw:gzip".
//                          Any other text answers 500.
//
// Without an .encoding file every answer is plain, whatever the request
// accepts: the HTTP library would compress text on its own.
//
// Every request is appended to DIR/requests.log, flushed at once, as
//
//   "REQUEST " METHOD " " TARGET " " HEADERCOUNT " " BODYLEN " " PEERPORT "\n"
//   HEADERCOUNT lines "Name: value\n" (sorted by name)
//   BODYLEN raw body bytes, then "\n"
//
// TARGET is the request target exactly as received, query included.
// PEERPORT is the client's port: requests with the same one came over the
// same connection.
// Form-encoded request bodies above 8192 bytes are refused by the HTTP
// library with 413 before they reach the script.
//
// --exit-with-parent ends the service when the process that started it
// dies, so a crashed test leaves nothing behind. SIGTERM and SIGINT stop it
// cleanly (exit status 0).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <httplib.h>
#include <strings.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.0.1";
// How often a held request looks for its release.
constexpr useconds_t kHoldPollMicros = 2000;

struct Options {
  std::string dir;
  std::string port_file;
  std::string tls_cert;
  std::string tls_key;
  bool exit_with_parent = false;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--exit-with-parent") {
      options->exit_with_parent = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      options->dir = argv[++i];
    } else if (arg == "--port-file" && i + 1 < argc) {
      options->port_file = argv[++i];
    } else if (arg == "--tls-cert" && i + 1 < argc) {
      options->tls_cert = argv[++i];
    } else if (arg == "--tls-key" && i + 1 < argc) {
      options->tls_key = argv[++i];
    } else {
      return false;
    }
  }
  return !options->dir.empty() && !options->port_file.empty() &&
         options->tls_cert.empty() == options->tls_key.empty();
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// A decimal number from a script file, or `fallback` when it is missing or
// holds none.
long ReadNumber(const std::string& path, long fallback) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return fallback;
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : value;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WritePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, std::to_string(port) + "\n");
  ok = close(fd) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// The last segment of the path; for an absolute URI the path starts after
// "scheme://authority".
std::string EndpointOf(const std::string& path) {
  std::string p = path;
  size_t scheme = p.find("://");
  if (scheme != std::string::npos) {
    size_t slash = p.find('/', scheme + 3);
    p = slash == std::string::npos ? "/" : p.substr(slash);
  }
  size_t last = p.rfind('/');
  return last == std::string::npos ? p : p.substr(last + 1);
}

bool IsEndpointName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The script text without the blanks and line ends around it.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// True when an Accept-Encoding value names `coding` (or "*") without q=0.
bool Accepts(const std::string& accept_encoding, const std::string& coding) {
  std::istringstream items(accept_encoding);
  for (std::string item; std::getline(items, item, ',');) {
    size_t semicolon = item.find(';');
    std::string name = Trimmed(item.substr(0, semicolon));
    if (strcasecmp(name.c_str(), coding.c_str()) != 0 && name != "*") continue;
    if (semicolon == std::string::npos) return true;
    std::string param = Trimmed(item.substr(semicolon + 1));
    if (param.size() < 2 || strncasecmp(param.c_str(), "q=", 2) != 0) return true;
    return strtod(param.c_str() + 2, nullptr) > 0;
  }
  return false;
}

// The body as one gzip member (`window_bits` 15 + 16) or in the zlib
// format (15); false when zlib fails.
bool Deflate(const std::string& body, int window_bits, std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return false;
  out->resize(deflateBound(&z, body.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The body as one zstd frame with its checksum.
bool Zstd(const std::string& body, std::string* out) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) return false;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  out->resize(ZSTD_compressBound(body.size()));
  size_t n = ZSTD_compress2(cctx, out->data(), out->size(), body.data(), body.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) return false;
  out->resize(n);
  return true;
}

// The body as a brotli stream; a middle quality, as a web server's would be,
// keeps large bodies quick.
bool Brotli(const std::string& body, std::string* out) {
  size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) size = body.size() + 1024;
  out->resize(size);
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                             reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out->data())))
    return false;
  out->resize(size);
  return true;
}

bool EncodeOne(const std::string& coding, const std::string& body, std::string* out) {
  if (coding == "gzip") return Deflate(body, 15 + 16, out);
  if (coding == "deflate") return Deflate(body, 15, out);
  if (coding == "br") return Brotli(body, out);
  if (coding == "zstd") return Zstd(body, out);
  return false;
}

// Applies the scripted codings to `body`; sets *coding to the
// Content-Encoding to send ("" for none). False for a coding the service
// does not know.
bool Encode(const std::string& scripted, const std::string& accept_encoding, std::string* body,
            std::string* coding) {
  coding->clear();
  if (scripted.empty()) return true;
  if (scripted == "gzip-broken") {
    *coding = "gzip";
    return true;
  }
  if (scripted.compare(0, 4, "raw:") == 0) {
    *coding = scripted.substr(4);
    return true;
  }
  std::vector<std::string> codings;
  std::istringstream items(scripted);
  for (std::string item; std::getline(items, item, ',');) codings.push_back(Trimmed(item));
  bool accepted = true;
  for (const std::string& c : codings) {
    if (c != "gzip" && c != "deflate" && c != "br" && c != "zstd") return false;
    accepted = accepted && Accepts(accept_encoding, c);
  }
  if (!accepted) return true;
  for (const std::string& c : codings) {
    std::string encoded;
    if (!EncodeOne(c, *body, &encoded)) return false;
    body->swap(encoded);
  }
  *coding = scripted;
  return true;
}

// Entries the HTTP library adds to the headers itself; not sent by the client.
bool IsConnectionInfo(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

class Service {
 public:
  explicit Service(std::string dir) : dir_(std::move(dir)) {}

  // Held answers go out at once from now on, so that the server can stop.
  void Stop() { stopping_ = true; }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Record(req);
    // The library compresses a text answer by itself whenever the request
    // accepts gzip or br, deciding after this handler from the request's
    // headers; the script alone decides here. The request object is the
    // server's own, not a constant.
    const std::string accept_encoding = req.get_header_value("Accept-Encoding");
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    std::string endpoint = EndpointOf(req.path);
    if (!IsEndpointName(endpoint)) {
      res.status = 404;
      return;
    }
    std::string base = dir_ + "/" + endpoint;
    while (!stopping_ && access((base + ".hold").c_str(), F_OK) == 0) usleep(kHoldPollMicros);
    res.status = static_cast<int>(ReadNumber(base + ".status", 200));
    auto body = std::make_shared<std::string>();
    ReadWholeFile(base + ".body", body.get());
    long chunk = ReadNumber(base + ".chunk", 0);
    long delay_ms = ReadNumber(base + ".delay", 0);
    std::string scripted, coding;
    ReadWholeFile(base + ".encoding", &scripted);
    if (!Encode(Trimmed(scripted), accept_encoding, body.get(), &coding)) {
      fprintf(stderr, "zarv_test_service: cannot encode as \"%s\"\n", Trimmed(scripted).c_str());
      res.status = 500;
      return;
    }
    if (!coding.empty()) res.set_header("Content-Encoding", coding);
    std::string location;
    ReadWholeFile(base + ".location", &location);
    if (!location.empty()) res.set_header("Location", Trimmed(location));
    if (access((dir_ + "/close").c_str(), F_OK) == 0) res.set_header("Connection", "close");
    if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
    if (chunk <= 0) {
      res.set_content(*body, "text/csv");
      return;
    }
    size_t piece = static_cast<size_t>(chunk);
    res.set_chunked_content_provider(
        "text/csv", [body, piece, delay_ms](size_t offset, httplib::DataSink& sink) {
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          if (delay_ms > 0 && offset > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
          return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
        });
  }

 private:
  void Record(const httplib::Request& req) {
    std::string headers;
    size_t count = 0;
    for (const auto& [name, value] : req.headers) {
      if (IsConnectionInfo(name)) continue;
      headers += name + ": " + value + "\n";
      ++count;
    }
    std::string frame = "REQUEST " + req.method + " " + req.target + " " + std::to_string(count) +
                        " " + std::to_string(req.body.size()) + " " +
                        std::to_string(req.remote_port) + "\n";
    frame += headers;
    frame += req.body;
    frame += "\n";

    std::lock_guard<std::mutex> lock(log_mutex_);
    std::string path = dir_ + "/requests.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, frame))
      fprintf(stderr, "zarv_test_service: cannot record to %s: %s\n", path.c_str(),
              strerror(errno));
    if (fd >= 0) close(fd);
  }

  std::string dir_;
  std::mutex log_mutex_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fprintf(stderr,
            "usage: zarv_test_service --dir DIR --port-file FILE [--exit-with-parent] "
            "[--tls-cert PEM --tls-key PEM]\n");
    return 2;
  }
  if (options.exit_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;
  }

  // The signals are taken by sigwait below; every thread started from here
  // on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Service service(options.dir);
  std::unique_ptr<httplib::Server> tls_or_plain;
  if (options.tls_cert.empty()) {
    tls_or_plain = std::make_unique<httplib::Server>();
  } else {
    tls_or_plain =
        std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  }
  httplib::Server& server = *tls_or_plain;
  if (!server.is_valid()) {
    fprintf(stderr, "zarv_test_service: cannot use %s and %s\n", options.tls_cert.c_str(),
            options.tls_key.c_str());
    return 1;
  }
  auto handler = [&service](const httplib::Request& req, httplib::Response& res) {
    service.Handle(req, res);
  };
  // req.path of an absolute request URI is the whole URI, so match anything.
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);

  int port = server.bind_to_any_port(kHost);
  if (port <= 0) {
    fprintf(stderr, "zarv_test_service: cannot bind %s\n", kHost);
    return 1;
  }
  // The socket listens already; connections wait in its backlog.
  if (!WritePortFile(options.port_file, port)) {
    fprintf(stderr, "zarv_test_service: cannot write %s: %s\n", options.port_file.c_str(),
            strerror(errno));
    return 1;
  }

  std::atomic<bool> listen_ended{false};
  std::thread listener([&server, &listen_ended] {
    server.listen_after_bind();
    listen_ended = true;
  });
  // stop() does nothing before the server runs, so wait for it to run.
  while (!server.is_running() && !listen_ended) usleep(1000);
  if (listen_ended) {
    listener.join();
    fprintf(stderr, "zarv_test_service: cannot listen on %s\n", kHost);
    return 1;
  }
  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  service.Stop();
  server.stop();
  listener.join();
  return 0;
}
