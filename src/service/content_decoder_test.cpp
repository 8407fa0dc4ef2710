#include "service/content_decoder.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;

// Rows that repeat, so that every coding really shrinks them.
std::string Plain() {
  std::string rows = "0,5,csv,30\r\n";
  for (int n = 0; n < 30; ++n)
    rows += std::to_string(9000 + n) + ",12,2026-12-24 20:15,\"Programme " + std::to_string(n) +
            "\",record\r\n";
  return rows;
}

std::string Zlib(const std::string& body, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Brotli(const std::string& body) {
  size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 64;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                                    reinterpret_cast<const uint8_t*>(body.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string Zstd(const std::string& body, bool checksum) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(body.size()), '\0');
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), body.data(), body.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string Encode(const std::string& coding, const std::string& body) {
  if (coding == "gzip") return Zlib(body, 15 + 16);
  if (coding == "deflate") return Zlib(body, 15);
  if (coding == "deflate raw") return Zlib(body, -15);
  if (coding == "br") return Brotli(body);
  if (coding == "zstd") return Zstd(body, true);
  ADD_FAILURE() << coding;
  return body;
}

struct Outcome {
  bool whole = false;  // every piece taken and every stream ended
  std::string decoded;
  std::string error;
};

// `wire` given in pieces of `piece` bytes (0: in one), then the end.
Outcome Decode(const std::string& content_encoding, const std::string& wire, size_t piece = 0) {
  Outcome o;
  ContentDecoder decoder;
  if (!decoder.Configure(content_encoding)) {
    o.error = decoder.error();
    return o;
  }
  auto out = [&o](const char* bytes, size_t length) {
    EXPECT_LE(length, kDecodedPieceBytes);
    o.decoded.append(bytes, length);
    return true;
  };
  if (piece == 0) piece = wire.size() + 1;
  for (size_t at = 0; at < wire.size(); at += piece) {
    if (decoder.Feed(wire.data() + at, std::min(piece, wire.size() - at), out) !=
        ContentDecoder::Status::kOk) {
      o.error = decoder.error();
      return o;
    }
  }
  o.whole = decoder.Finish();
  o.error = decoder.error();
  return o;
}

struct Stream {
  const char* label;
  const char* content_encoding;  // as the answer would say it
  std::string wire;
  const char* name;  // the coding an error names for a cut
};

std::vector<Stream> Streams() {
  const std::string plain = Plain();
  return {
      {"gzip", "gzip", Encode("gzip", plain), "gzip"},
      {"deflate, zlib format", "deflate", Encode("deflate", plain), "deflate"},
      {"deflate, raw", "deflate", Encode("deflate raw", plain), "deflate"},
      {"br", "br", Encode("br", plain), "br"},
      {"zstd", "zstd", Encode("zstd", plain), "zstd"},
      // gzip applied first, brotli around it. Cut anywhere, the outer brotli
      // stream is what ends early.
      {"gzip, br stacked", "gzip, br", Encode("br", Encode("gzip", plain)), "br"},
  };
}

TEST(ContentDecoder, WholeStreamsDecodeToThePlainBytesInAnyPieces) {
  const std::string plain = Plain();
  for (const Stream& s : Streams()) {
    for (size_t piece : {0, 1, 7}) {
      SCOPED_TRACE(std::string(s.label) + ", pieces of " + std::to_string(piece));
      Outcome o = Decode(s.content_encoding, s.wire, piece);
      EXPECT_TRUE(o.whole) << o.error;
      EXPECT_EQ(o.decoded, plain);
    }
  }
}

TEST(ContentDecoder, AStreamCutAtAnyByteIsNeverWhole) {
  const std::string plain = Plain();
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.label);
    for (size_t cut = 0; cut < s.wire.size(); ++cut) {
      Outcome o = Decode(s.content_encoding, s.wire.substr(0, cut));
      ASSERT_FALSE(o.whole) << "cut at " << cut << " of " << s.wire.size();
      // What came out is the start of the whole, no more.
      ASSERT_EQ(plain.compare(0, o.decoded.size(), o.decoded), 0) << "cut at " << cut;
      ASSERT_EQ(o.error, std::string(s.name) + " stream ended early") << "cut at " << cut;
    }
  }
}

TEST(ContentDecoder, AnInnerStreamCutShortFailsTheStack) {
  const std::string gzip = Encode("gzip", Plain());
  // The brotli stream is whole; the gzip stream inside lacks its trailer.
  const std::string wire = Encode("br", gzip.substr(0, gzip.size() - 8));
  Outcome o = Decode("gzip, br", wire);
  EXPECT_FALSE(o.whole);
  EXPECT_EQ(o.error, "gzip stream ended early");
  EXPECT_EQ(o.decoded, Plain());  // every row, but not the check that they are right
}

TEST(ContentDecoder, BytesAfterTheEndOfAStreamFail) {
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.label);
    Outcome o = Decode(s.content_encoding, s.wire + "garbage!");
    EXPECT_FALSE(o.whole);
    EXPECT_THAT(o.error, HasSubstr(s.name));
  }
  // A second gzip member is no exception.
  const std::string gzip = Encode("gzip", Plain());
  EXPECT_EQ(Decode("gzip", gzip + gzip).error, "data after the end of the gzip stream");
}

TEST(ContentDecoder, AFlippedByteFailsOrChangesNothing) {
  // gzip has its CRC-32 and length, the zlib format its Adler-32, these
  // zstd frames their checksum: no flip gives other bytes than the whole.
  // (A flip in gzip's time stamp or OS byte is outside its check.)
  const std::string plain = Plain();
  const struct {
    const char* coding;
    std::string wire;
  } cases[] = {
      {"gzip", Encode("gzip", plain)},
      {"deflate", Encode("deflate", plain)},
      {"zstd", Encode("zstd", plain)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    int failed = 0;
    for (size_t at = 0; at < c.wire.size(); ++at) {
      std::string wire = c.wire;
      wire[at] = static_cast<char>(wire[at] ^ 0x40);
      Outcome o = Decode(c.coding, wire);
      if (o.whole) {
        ASSERT_EQ(o.decoded, plain) << "flip at " << at;
      } else {
        ++failed;
        ASSERT_THAT(o.error, HasSubstr(c.coding)) << "flip at " << at;
      }
    }
    EXPECT_GT(failed, 0);
  }
}

TEST(ContentDecoder, CodingNamesAsAnswersGiveThem) {
  const std::string plain = Plain();
  const struct {
    const char* content_encoding;
    std::string wire;
    bool configured;
    const char* error;
  } cases[] = {
      {"", plain, true, ""},
      {"identity", plain, true, ""},
      {"GZIP", Encode("gzip", plain), true, ""},
      {"x-gzip", Encode("gzip", plain), true, ""},
      {" gzip ,identity,, br\t", Encode("br", Encode("gzip", plain)), true, ""},
      {"compress", plain, false, "unknown content encoding \"compress\""},
      {"gzip, x\x01y\"", plain, false, "unknown content encoding \"x?y?\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_encoding);
    ContentDecoder decoder;
    EXPECT_EQ(decoder.Configure(c.content_encoding), c.configured);
    EXPECT_EQ(decoder.error(), c.error);
    if (!c.configured) continue;
    if (decoder.plain()) {
      EXPECT_EQ(c.wire, plain);
      continue;
    }
    Outcome o = Decode(c.content_encoding, c.wire);
    EXPECT_TRUE(o.whole) << o.error;
    EXPECT_EQ(o.decoded, plain);
  }
}

TEST(ContentDecoder, EmptyBodyOfACodingEndedEarly) {
  EXPECT_EQ(Decode("gzip", "").error, "gzip stream ended early");
  EXPECT_EQ(Decode("zstd", "").error, "zstd stream ended early");
}

TEST(ContentDecoder, ARefusedPieceStopsABombAtOnce) {
  // 32 MiB of zeros in a few KiB; the output refuses after 1 MiB.
  const std::string zeros(32u << 20, '\0');
  for (const char* coding : {"gzip", "br", "zstd"}) {
    SCOPED_TRACE(coding);
    const std::string wire = Encode(coding, zeros);
    ContentDecoder decoder;
    ASSERT_TRUE(decoder.Configure(coding));
    size_t taken = 0;
    int calls = 0;
    auto out = [&](const char*, size_t length) {
      ++calls;
      if (taken + length > (1u << 20)) return false;
      taken += length;
      return true;
    };
    EXPECT_EQ(decoder.Feed(wire.data(), wire.size(), out), ContentDecoder::Status::kRefused);
    EXPECT_LE(taken, 1u << 20);
    EXPECT_LE(calls, static_cast<int>((1u << 20) / kDecodedPieceBytes) + 2);
  }
}

}  // namespace
