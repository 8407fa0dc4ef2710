// Runs zarv_test_service, the scripted local stand-in for the web service,
// for the length of a test: script its endpoints, read what it received.
#ifndef ZARV_TESTS_SUPPORT_TEST_SERVICE_H_
#define ZARV_TESTS_SUPPORT_TEST_SERVICE_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

struct RecordedRequest {
  std::string method;
  std::string target;  // as received: "/pvr/jobs", or an absolute URI via a proxy
  std::string body;    // raw bytes
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
  int peer_port = 0;  // the client's port: the same one means the same connection

  // The first header of that name (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

// A certificate (PEM, the server's first) and its private key.
struct TlsFiles {
  std::string cert;
  std::string key;
};

// Starts the service on a free port of 127.0.0.1 with a fresh script
// directory; throws std::runtime_error when it does not come up. The
// destructor stops it.
class TestService {
 public:
  TestService();
  // Speaks HTTPS with that certificate.
  explicit TestService(const TlsFiles& tls);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/pvr" (https with TLS); the endpoints follow as
  // "/jobs" etc.
  std::string base_url() const;
  // The script directory.
  const std::string& dir() const { return dir_.path(); }

  // Answers of the endpoint from now on; a `chunk` above 0 sends the body
  // chunked in pieces of that many bytes. `delay_ms` waits before the answer
  // and before every further piece.
  void Script(const std::string& endpoint, int status, const std::string& body, int chunk = 0,
              int delay_ms = 0);

  // Answers of the endpoint from now on carry this Location header ("":
  // none). Script() keeps it.
  void Locate(const std::string& endpoint, const std::string& location);

  // From now on every answer closes its connection (or, with false, none).
  void CloseAfterEachAnswer(bool close);

  // Answers of the endpoint from now on: "gzip" or "br" compress the body
  // when the request accepts that coding (else it goes plain), "gzip-broken"
  // labels the plain body gzip, "" sends it plain. Script() keeps it.
  void Encode(const std::string& endpoint, const std::string& encoding);

  // From now on a request of the endpoint, once recorded, waits for its
  // answer until Release(). Release before anything can end the test, or
  // the run waiting for the answer keeps it from ending.
  void Hold(const std::string& endpoint);
  void Release(const std::string& endpoint);
  // Waits until `count` requests of the endpoint have been recorded; the
  // last of them waits for Release() while a hold is on. False when they do
  // not arrive within 10 s.
  bool AwaitRequests(const std::string& endpoint, size_t count) const;

  // Every request received so far, oldest first.
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

 private:
  void Start(const TlsFiles& tls);

  TempDir dir_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

#endif  // ZARV_TESTS_SUPPORT_TEST_SERVICE_H_
