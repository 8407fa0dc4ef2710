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

// Follows the frames and blocks of a zstd stream by their headers alone, to
// refuse what libzstd's streaming decoder lets through when a frame arrives
// in pieces: a compressed block of no bytes, which the format has no room
// for (a compressed block holds at least its literals' and sequences'
// headers) and which libzstd refuses when it sees the frame whole. Anything
// it cannot follow it leaves to libzstd to report.
class ZstdFrameWalker {
 public:
  // False, with the reason, on an empty compressed block in `bytes`.
  bool Take(const char* bytes, size_t length, std::string* why) {
    while (length > 0 && state_ != State::kLost) {
      if (skip_ > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, length));
        skip_ -= n;
        bytes += n;
        length -= n;
        if (skip_ == 0) Next();
        continue;
      }
      size_t n = std::min(length, want_ - held_.size());
      held_.append(bytes, n);
      bytes += n;
      length -= n;
      if (held_.size() < want_) return true;
      if (!Step(why)) return false;
    }
    return true;
  }

 private:
  enum class State {
    kMagic,
    kDescriptor,
    kHeaderRest,
    kSkippableSize,
    kBlockHeader,
    kChecksum,
    kLost
  };

  static uint32_t Little(const std::string& b, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
      v |= uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
    return v;
  }

  void Expect(State state, size_t bytes) {
    state_ = state;
    want_ = bytes;
    held_.clear();
  }

  // After a block's or a skippable frame's bytes.
  void Next() {
    if (after_skip_ == State::kBlockHeader)
      Expect(State::kBlockHeader, 3);
    else if (after_skip_ == State::kChecksum && checksum_)
      Expect(State::kChecksum, 4);
    else
      Expect(State::kMagic, 4);
  }

  bool Step(std::string* why) {
    switch (state_) {
      case State::kMagic: {
        uint32_t magic = Little(held_, 0, 4);
        if (magic == ZSTD_MAGICNUMBER)
          Expect(State::kDescriptor, 1);
        else if ((magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START)
          Expect(State::kSkippableSize, 4);
        else
          state_ = State::kLost;
        return true;
      }
      case State::kDescriptor: {
        unsigned fhd = static_cast<unsigned char>(held_[0]);
        bool single_segment = (fhd >> 5) & 1;
        checksum_ = (fhd >> 2) & 1;
        const size_t dictionary_id[] = {0, 1, 2, 4};
        const size_t content_size[] = {single_segment ? 1u : 0u, 2, 4, 8};
        size_t rest = (single_segment ? 0 : 1) + dictionary_id[fhd & 3] + content_size[fhd >> 6];
        if (rest == 0)
          Expect(State::kBlockHeader, 3);
        else
          Expect(State::kHeaderRest, rest);
        return true;
      }
      case State::kHeaderRest:
        Expect(State::kBlockHeader, 3);
        return true;
      case State::kSkippableSize:
        skip_ = Little(held_, 0, 4);
        after_skip_ = State::kMagic;
        if (skip_ == 0) Next();
        return true;
      case State::kBlockHeader: {
        uint32_t header = Little(held_, 0, 3);
        bool last = header & 1;
        unsigned type = (header >> 1) & 3;
        uint32_t size = header >> 3;
        if (type == 2 && size == 0) {
          *why = Corrupt("zstd", "a compressed block of no bytes");
          return false;
        }
        if (type == 3) {
          state_ = State::kLost;
          return true;
        }
        skip_ = type == 1 ? 1 : size;  // an RLE block holds its one byte
        after_skip_ = last ? State::kChecksum : State::kBlockHeader;
        if (skip_ == 0) Next();
        return true;
      }
      case State::kChecksum:
        Expect(State::kMagic, 4);
        return true;
      case State::kLost:
        return true;
    }
    return true;
  }

  State state_ = State::kMagic;
  size_t want_ = 4;    // bytes the current state reads
  std::string held_;   // of them so far
  uint64_t skip_ = 0;  // bytes to pass over, then `after_skip_`
  State after_skip_ = State::kMagic;
  bool checksum_ = false;  // the current frame ends in a checksum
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
    if (!walker_.Take(bytes, length, error)) return false;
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
  ZstdFrameWalker walker_;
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
