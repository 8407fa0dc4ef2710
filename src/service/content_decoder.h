// The content codings of an HTTP answer (gzip, deflate, br, zstd, stacked as
// its Content-Encoding lists them), decoded as the body arrives. A body
// counts only when every coding reached the proper end of its stream, with
// every check its format has; a cut, corrupt or overlong stream is an error
// that names the coding.
#ifndef ZARV_SERVICE_CONTENT_DECODER_H_
#define ZARV_SERVICE_CONTENT_DECODER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What zarv asks for in Accept-Encoding: each of these is decoded here and
// checked to its end.
constexpr const char* kAcceptedEncodings = "deflate, gzip, br, zstd";

// The most bytes one decoded piece holds: the deadline and the stop signals
// are looked at between pieces, however much one encoded byte expands.
constexpr size_t kDecodedPieceBytes = 65536;

// Where decoded bytes go, a piece at a time. False refuses them, which
// stops the decoding.
using DecodedOutput = std::function<bool(const char* bytes, size_t length)>;

// One coding of the stack.
class CodingStage {
 public:
  virtual ~CodingStage() = default;
  // False when the stream is broken (*error says how) or `out` refused.
  virtual bool Decode(const char* bytes, size_t length, const DecodedOutput& out,
                      std::string* error) = 0;
  // False (and *error) unless the stream reached its proper end.
  virtual bool Finish(std::string* error) = 0;
};

class ContentDecoder {
 public:
  enum class Status { kOk, kRefused, kFailed };

  ContentDecoder();
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Sets up the stack for a Content-Encoding value: codings separated by
  // commas, in the order they were applied, names in any case; "identity"
  // and empty items are no coding. False (and error()) for a coding zarv
  // does not decode.
  bool Configure(const std::string& content_encoding);
  // True when there is nothing to decode.
  bool plain() const { return stages_.empty(); }

  // Encoded bytes in; decoded pieces of at most kDecodedPieceBytes to `out`.
  // kRefused when `out` refused a piece, kFailed (and error()) when a
  // stream is broken.
  Status Feed(const char* bytes, size_t length, const DecodedOutput& out);
  // After the last byte: true when every stream ended properly, else false
  // and error().
  bool Finish();

  const std::string& error() const { return error_; }

 private:
  bool FeedStage(size_t index, const char* bytes, size_t length, const DecodedOutput& out);

  // The outermost coding (the last one applied) first.
  std::vector<std::unique_ptr<CodingStage>> stages_;
  std::string error_;
  bool refused_ = false;
};

#endif  // ZARV_SERVICE_CONTENT_DECODER_H_
