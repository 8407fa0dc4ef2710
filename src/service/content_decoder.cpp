#include "service/content_decoder.h"

#define ZLIB_CONST
#include <brotli/decode.h>
#include <strings.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// zstd frames may ask for any window up to 3.75 TiB; an HTTP answer's is at
// most 8 MiB, which bounds the decoder's memory.
constexpr int kZstdWindowLogMax = 23;
// How much of a header value an error message quotes.
constexpr size_t kQuotedNameMax = 40;

std::string EndedEarly(const char* name) {
  return std::string(name) + " stream ended early";
}

std::string Corrupt(const char* name, const char* why) {
  return std::string(name) + " stream is corrupt (" + (why && *why ? why : "no reason given") + ")";
}

std::string DataAfterEnd(const char* name) {
  return std::string("data after the end of the ") + name + " stream";
}

// gzip (RFC 1952: one member or more, each with its CRC-32 and length
// checked) or deflate: the zlib
// format of RFC 1950 with its Adler-32, or, as some servers send and
// browsers take, a raw deflate stream, told apart by the first two bytes.
class ZlibStage : public CodingStage {
 public:
  ZlibStage(const char* name, bool gzip) : name_(name), gzip_(gzip), piece_(kDecodedPieceBytes) {
    if (gzip) {
      decided_ = true;
      Init(16 + MAX_WBITS);
    }
  }
  ~ZlibStage() override {
    if (initialized_) inflateEnd(&z_);
  }

  bool Decode(const char* bytes, size_t length, const DecodedOutput& out,
              std::string* error) override {
    if (!decided_) {
      // deflate: wait for the two bytes that tell the zlib format from raw.
      size_t take = std::min(length, sizeof head_ - head_size_);
      memcpy(head_ + head_size_, bytes, take);
      head_size_ += take;
      bytes += take;
      length -= take;
      if (head_size_ < sizeof head_) return true;
      decided_ = true;
      unsigned cmf = static_cast<unsigned char>(head_[0]);
      unsigned flg = static_cast<unsigned char>(head_[1]);
      bool zlib_format =
          (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
      if (Init(zlib_format ? MAX_WBITS : -MAX_WBITS) && !Inflate(head_, head_size_, out, error))
        return false;
    }
    if (!initialized_) {
      *error = Corrupt(name_, "no memory for the decoder");
      return false;
    }
    return Inflate(bytes, length, out, error);
  }

  bool Finish(std::string* error) override {
    if (ended_) return true;
    *error = EndedEarly(name_);
    return false;
  }

 private:
  bool Init(int window_bits) {
    initialized_ = inflateInit2(&z_, window_bits) == Z_OK;
    return initialized_;
  }

  // Bytes after the end: gzip may hold several members (RFC 1952, 2.2),
  // each checked to its end; the zlib format and raw deflate hold one.
  bool NextMember(std::string* error) {
    if (!gzip_ || inflateReset(&z_) != Z_OK) {
      *error = DataAfterEnd(name_);
      return false;
    }
    ended_ = false;
    return true;
  }

  bool Inflate(const char* bytes, size_t length, const DecodedOutput& out, std::string* error) {
    if (length == 0) return true;
    if (ended_ && !NextMember(error)) return false;
    z_.next_in = reinterpret_cast<const Bytef*>(bytes);
    // A piece from libcurl is far below 4 GiB, but the loop does not rely on it.
    size_t left = length;
    while (true) {
      uInt chunk = static_cast<uInt>(std::min<size_t>(left, UINT32_MAX));
      z_.avail_in = chunk;
      z_.next_out = reinterpret_cast<Bytef*>(piece_.data());
      z_.avail_out = static_cast<uInt>(piece_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t consumed = chunk - z_.avail_in;
      left -= consumed;
      size_t produced = piece_.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_NEED_DICT) {
        *error = Corrupt(name_, "asks for a preset dictionary");
        return false;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        *error = Corrupt(name_, z_.msg);
        return false;
      }
      if (produced > 0 && !out(piece_.data(), produced)) return false;
      if (ended_) {
        if (left == 0) return true;
        // The next member begins where this one ended.
        if (!NextMember(error)) return false;
        continue;
      }
      // Done when the input is used up and the output had room to spare.
      if (left == 0 && z_.avail_out > 0) return true;
      if (consumed == 0 && produced == 0) {  // zlib promises never to get here
        *error = Corrupt(name_, "the decoder is stuck");
        return false;
      }
    }
  }

  const char* name_;
  bool gzip_;
  z_stream z_{};
  bool decided_ = false;  // gzip, or deflate once its format is known
  bool initialized_ = false;
  bool ended_ = false;
  char head_[2] = {};
  size_t head_size_ = 0;
  std::vector<char> piece_;
};

struct BrotliFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// br (RFC 7932): the decoder says SUCCESS only at the end of the stream.
class BrotliStage : public CodingStage {
 public:
  BrotliStage()
      : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)),
        piece_(kDecodedPieceBytes) {}

  bool Decode(const char* bytes, size_t length, const DecodedOutput& out,
              std::string* error) override {
    if (length == 0) return true;
    if (ended_) {
      *error = DataAfterEnd("br");
      return false;
    }
    if (!state_) {
      *error = Corrupt("br", "no memory for the decoder");
      return false;
    }
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(bytes);
    size_t avail_in = length;
    while (true) {
      uint8_t* next_out = reinterpret_cast<uint8_t*>(piece_.data());
      size_t avail_out = piece_.size();
      BrotliDecoderResult r = BrotliDecoderDecompressStream(state_.get(), &avail_in, &next_in,
                                                            &avail_out, &next_out, nullptr);
      if (r == BROTLI_DECODER_RESULT_ERROR) {
        *error = Corrupt("br", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_.get())));
        return false;
      }
      size_t produced = piece_.size() - avail_out;
      if (produced > 0 && !out(piece_.data(), produced)) return false;
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        if (avail_in > 0) {
          *error = DataAfterEnd("br");
          return false;
        }
        return true;
      }
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;  // all input taken
    }
  }

  bool Finish(std::string* error) override {
    if (ended_) return true;
    *error = EndedEarly("br");
    return false;
  }

 private:
  std::unique_ptr<BrotliDecoderState, BrotliFree> state_;
  std::vector<char> piece_;
  bool ended_ = false;
};

struct ZstdFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// zstd (RFC 8878): one or more frames, each ending explicitly (and with its
// checksum when it has one). The stream may end only between frames. A
// frame whose header declares its content size must bring exactly that
// much: libzstd's streaming decoder does not check it when the frame
// arrives in pieces.
class ZstdStage : public CodingStage {
 public:
  ZstdStage() : stream_(ZSTD_createDStream()), piece_(kDecodedPieceBytes) {
    if (stream_ &&
        ZSTD_isError(ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax)))
      stream_.reset();
  }

  bool Decode(const char* bytes, size_t length, const DecodedOutput& out,
              std::string* error) override {
    if (length == 0) return true;
    if (!stream_) {
      *error = Corrupt("zstd", "no memory for the decoder");
      return false;
    }
    ZSTD_inBuffer in{bytes, length, 0};
    ReadFrameHeader(bytes, length);
    while (true) {
      ZSTD_outBuffer o{piece_.data(), piece_.size(), 0};
      size_t r = ZSTD_decompressStream(stream_.get(), &o, &in);
      if (ZSTD_isError(r)) {
        *error = Corrupt("zstd", ZSTD_getErrorName(r));
        return false;
      }
      between_frames_ = false;
      frame_decoded_ += o.pos;
      if (declared_ != kUndeclared && frame_decoded_ > declared_) {
        *error = Corrupt("zstd", "more content than its frame header declares");
        return false;
      }
      if (o.pos > 0 && !out(piece_.data(), o.pos)) return false;
      if (r == 0) {
        // A frame ended, all of it flushed: the call that ends a frame
        // begins no other.
        if (declared_ != kUndeclared && frame_decoded_ != declared_) {
          *error = Corrupt("zstd", "less content than its frame header declares");
          return false;
        }
        between_frames_ = true;
        header_.clear();
        header_read_ = false;
        declared_ = kUndeclared;
        frame_decoded_ = 0;
        if (in.pos == in.size) return true;
        ReadFrameHeader(bytes + in.pos, length - in.pos);
        continue;
      }
      // Within a frame more can come out only after a piece was filled.
      if (in.pos == in.size && o.pos < o.size) return true;
    }
  }

  bool Finish(std::string* error) override {
    if (between_frames_) return true;
    *error = EndedEarly("zstd");
    return false;
  }

 private:
  static constexpr uint64_t kUndeclared = ZSTD_CONTENTSIZE_UNKNOWN;

  // Gathers the current frame's first bytes (`bytes` are the next ones of
  // it) until its header tells the declared content size. A skippable
  // frame declares 0, which it is; a header that does not parse is
  // libzstd's error to report.
  void ReadFrameHeader(const char* bytes, size_t length) {
    if (header_read_) return;
    size_t take = std::min(length, kFrameHeaderMax - header_.size());
    header_.append(bytes, take);
    unsigned long long size = ZSTD_getFrameContentSize(header_.data(), header_.size());
    // Too few bytes yet, as far as one can tell.
    if (size == ZSTD_CONTENTSIZE_ERROR && header_.size() < kFrameHeaderMax) return;
    header_read_ = true;
    if (size != ZSTD_CONTENTSIZE_ERROR) declared_ = size;
  }

  // The longest frame header (ZSTD_FRAMEHEADERSIZE_MAX).
  static constexpr size_t kFrameHeaderMax = 18;

  std::unique_ptr<ZSTD_DStream, ZstdFree> stream_;
  std::vector<char> piece_;
  bool between_frames_ = false;  // true once a frame ended and no other began
  std::string header_;           // the current frame's first bytes
  bool header_read_ = false;     // declared_ is known for the current frame
  uint64_t declared_ = kUndeclared;
  uint64_t frame_decoded_ = 0;  // bytes out of the current frame so far
};

// The text without the blanks around it.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t";
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// A coding name from the answer, fit for a log line.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (size_t i = 0; i < name.size() && i < kQuotedNameMax; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    quoted += c >= 0x20 && c < 0x7f && c != '"' ? static_cast<char>(c) : '?';
  }
  if (name.size() > kQuotedNameMax) quoted += "...";
  return quoted + "\"";
}

std::unique_ptr<CodingStage> StageFor(const std::string& name) {
  const char* n = name.c_str();
  // x-gzip is the old name of gzip, still to be taken as it.
  if (strcasecmp(n, "gzip") == 0 || strcasecmp(n, "x-gzip") == 0)
    return std::make_unique<ZlibStage>("gzip", true);
  if (strcasecmp(n, "deflate") == 0) return std::make_unique<ZlibStage>("deflate", false);
  if (strcasecmp(n, "br") == 0) return std::make_unique<BrotliStage>();
  if (strcasecmp(n, "zstd") == 0) return std::make_unique<ZstdStage>();
  return nullptr;
}

}  // namespace

ContentDecoder::ContentDecoder() = default;
ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::Configure(const std::string& content_encoding) {
  stages_.clear();
  error_.clear();
  refused_ = false;
  size_t start = 0;
  while (start <= content_encoding.size()) {
    size_t comma = content_encoding.find(',', start);
    if (comma == std::string::npos) comma = content_encoding.size();
    std::string name = Trimmed(content_encoding.substr(start, comma - start));
    start = comma + 1;
    if (name.empty() || strcasecmp(name.c_str(), "identity") == 0) continue;
    std::unique_ptr<CodingStage> stage = StageFor(name);
    if (!stage) {
      stages_.clear();
      error_ = "unknown content encoding " + Quoted(name);
      return false;
    }
    // The last coding applied is the first to undo.
    stages_.insert(stages_.begin(), std::move(stage));
  }
  return true;
}

ContentDecoder::Status ContentDecoder::Feed(const char* bytes, size_t length,
                                            const DecodedOutput& out) {
  if (!error_.empty()) return Status::kFailed;
  if (FeedStage(0, bytes, length, out)) return Status::kOk;
  if (refused_) return Status::kRefused;
  if (error_.empty()) error_ = "content decoding failed";
  return Status::kFailed;
}

bool ContentDecoder::FeedStage(size_t index, const char* bytes, size_t length,
                               const DecodedOutput& out) {
  if (index == stages_.size()) {
    if (length == 0 || out(bytes, length)) return true;
    refused_ = true;
    return false;
  }
  return stages_[index]->Decode(
      bytes, length,
      [this, index, &out](const char* piece, size_t size) {
        return FeedStage(index + 1, piece, size, out);
      },
      &error_);
}

bool ContentDecoder::Finish() {
  if (!error_.empty()) return false;
  // Outermost first: an inner stream cut short is named only when the
  // stream around it is whole.
  for (const auto& stage : stages_)
    if (!stage->Finish(&error_)) return false;
  return true;
}
