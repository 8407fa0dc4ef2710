#include "service/content_decoder.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/zstd_frames.h"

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

// Level 0 makes stored blocks, whose bytes come out as they go in.
std::string Zlib(const std::string& body, int window_bits, int level = 9) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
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
  if (coding == "gzip stored") return Zlib(body, 15 + 16, 0);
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
  // After a whole gzip member only another member may follow.
  const std::string gzip = Encode("gzip", Plain());
  EXPECT_EQ(Decode("gzip", gzip + "garbage!").error,
            "gzip stream is corrupt (incorrect header check)");
  // The zlib format holds one stream: a second is data after its end.
  const std::string zlib = Encode("deflate", Plain());
  EXPECT_EQ(Decode("deflate", zlib + zlib).error, "data after the end of the deflate stream");
}

TEST(ContentDecoder, GzipMembersAllDecodeEachCheckedToItsEnd) {
  const std::string plain = Plain();
  const std::string one = Encode("gzip", plain);
  const std::string empty = Encode("gzip", "");
  const std::string three = one + empty + Encode("gzip", "tail\r\n");
  for (size_t piece : {0, 1, 5, 64}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Outcome o = Decode("gzip", three, piece);
    EXPECT_TRUE(o.whole) << o.error;
    EXPECT_EQ(o.decoded, plain + "tail\r\n");
  }
  // The last member cut anywhere before its end, or a member with a flipped
  // CRC-32, fails the answer.
  const std::string two = one + one;
  for (size_t cut = one.size() + 1; cut < two.size(); ++cut) {
    Outcome o = Decode("gzip", two.substr(0, cut));
    ASSERT_FALSE(o.whole) << "cut at " << cut;
    ASSERT_EQ(o.error, "gzip stream ended early") << "cut at " << cut;
  }
  std::string flipped = two;
  flipped[one.size() - 8] = static_cast<char>(flipped[one.size() - 8] ^ 1);  // first CRC
  EXPECT_EQ(Decode("gzip", flipped).error, "gzip stream is corrupt (incorrect data check)");
}

// Rows that repeat after a while, so that even 1 MiB is a small stream,
// cut to exactly `size` bytes.
std::string RowsOfSize(size_t size) {
  std::string rows;
  rows.reserve(size + 64);
  for (unsigned n = 0; rows.size() < size; ++n)
    rows += std::to_string(9000 + n % 61) + ",12,\"Programme " + std::to_string(n % 7) +
            "\",record\r\n";
  rows.resize(size);
  return rows;
}

// `wire` fed in two parts, split at `at`, then the end.
Outcome DecodeSplit(const std::string& content_encoding, const std::string& wire, size_t at) {
  Outcome o;
  ContentDecoder decoder;
  EXPECT_TRUE(decoder.Configure(content_encoding));
  auto out = [&o](const char* bytes, size_t length) {
    o.decoded.append(bytes, length);
    return true;
  };
  for (const std::string& part : {wire.substr(0, at), wire.substr(at)}) {
    if (decoder.Feed(part.data(), part.size(), out) != ContentDecoder::Status::kOk) {
      o.error = decoder.error();
      return o;
    }
  }
  o.whole = decoder.Finish();
  o.error = decoder.error();
  return o;
}

TEST(ContentDecoder, DecodedSizesAtPieceBoundariesAreWholeInAnyPieces) {
  // A piece of output exactly full is where a decoder loop may lose track
  // of the stream's end: sizes of whole pieces and one byte either side,
  // fed whole, in small pieces, and split anywhere near the stream's end
  // (where a stored block's last byte and a full piece meet).
  const char* codings[] = {"gzip", "gzip stored", "deflate",         "deflate raw",
                           "br",   "zstd",        "zstd no checksum"};
  for (size_t pieces : {1, 2, 16}) {
    for (long delta : {-1L, 0L, 1L}) {
      const size_t size = pieces * kDecodedPieceBytes + delta;
      const std::string plain = RowsOfSize(size);
      for (const char* coding : codings) {
        const std::string name = coding;
        const std::string wire =
            name == "zstd no checksum" ? Zstd(plain, false) : Encode(coding, plain);
        const std::string header = name.substr(0, name.find(' '));
        auto check = [&](const Outcome& o, const std::string& how) {
          SCOPED_TRACE(name + ", " + std::to_string(size) + " bytes, " + how);
          ASSERT_TRUE(o.whole) << o.error;
          ASSERT_EQ(o.decoded.size(), plain.size());
          ASSERT_TRUE(o.decoded == plain);
        };
        // (Stored blocks are as long as the data: split only.)
        for (size_t piece : {0, 1, 2, 3, 4, 7})
          if (name != "gzip stored" || piece == 0)
            check(Decode(header, wire, piece), "pieces of " + std::to_string(piece));
        for (size_t back = 0; back < 24 && back <= wire.size(); ++back)
          check(DecodeSplit(header, wire, wire.size() - back),
                "the last " + std::to_string(back) + " bytes apart");
      }
    }
  }
}

TEST(ContentDecoder, AZstdFrameMustHoldWhatItsHeaderDeclares) {
  const std::string plain = RowsOfSize(3 * kDecodedPieceBytes + 100);
  for (bool checksum : {true, false}) {
    // A frame whose last block is empty: libzstd checks the declared size
    // at its end only when the frame comes whole.
    for (bool empty_last_block : {false, true}) {
      const std::string wire =
          empty_last_block ? ZstdEndingInAnEmptyBlock(plain, checksum) : Zstd(plain, checksum);
      ASSERT_EQ(ZSTD_getFrameContentSize(wire.data(), wire.size()), plain.size());
      for (size_t piece : {0, 1000})
        ASSERT_TRUE(Decode("zstd", WithDeclaredSize(wire, plain.size()), piece).whole);
      // More declared than held, and less, by a byte and by more than a piece.
      for (uint64_t declared : std::initializer_list<uint64_t>{
               plain.size() + 1, plain.size() + 70000, plain.size() - 1, 300}) {
        for (size_t piece : {0, 1, 3, 1000}) {
          SCOPED_TRACE(std::to_string(declared) + " declared, pieces of " + std::to_string(piece) +
                       (checksum ? ", checksum" : "") +
                       (empty_last_block ? ", empty last block" : ""));
          Outcome o = Decode("zstd", WithDeclaredSize(wire, declared), piece);
          EXPECT_FALSE(o.whole);
          // Never more out than the frame declared.
          EXPECT_LE(o.decoded.size(), declared);
          EXPECT_THAT(o.error, HasSubstr("zstd stream is corrupt ("));
        }
      }
    }
  }
  // Frames one after the other are each held to their own header.
  const std::string two = Zstd("first\r\n", false) + Zstd(plain, false);
  EXPECT_TRUE(Decode("zstd", two, 1).whole);
  EXPECT_FALSE(
      Decode("zstd",
             Zstd("first\r\n", false) + WithDeclaredSize(Zstd(plain, false), plain.size() + 1), 1)
          .whole);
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

// A frame of "abc" in a raw block, then `last` as its last block, after a
// frame header with no content size or with a content size of 0 (one
// segment).
std::string ZstdFrameEnding(const std::string& header, const std::string& last) {
  return std::string("\x28\xb5\x2f\xfd", 4) + header + last;
}

TEST(ContentDecoder, AnEmptyCompressedBlockIsRefusedInAnyPieces) {
  const std::string raw_abc(
      "\x18\x00\x00"
      "abc",
      6);
  const std::string empty_compressed_last("\x05\x00\x00", 3);
  const std::string empty_compressed("\x04\x00\x00", 3);
  const std::string empty_raw_last("\x01\x00\x00", 3);
  struct Case {
    const char* label;
    std::string wire;
  };
  const Case refused[] = {
      {"one segment, no content",
       ZstdFrameEnding(std::string("\x20\x00", 2), empty_compressed_last)},
      {"after a raw block",
       ZstdFrameEnding(std::string("\x00\x48", 2), raw_abc + empty_compressed_last)},
      {"not the last block",
       ZstdFrameEnding(std::string("\x00\x48", 2), empty_compressed + raw_abc + empty_raw_last)},
      {"in the second frame", Zstd("first\r\n", true) + ZstdFrameEnding(std::string("\x00\x48", 2),
                                                                        empty_compressed_last)},
  };
  for (const Case& c : refused) {
    for (size_t piece : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      Outcome o = Decode("zstd", c.wire, piece);
      EXPECT_FALSE(o.whole);
      EXPECT_THAT(o.error, HasSubstr("zstd stream is corrupt ("));
    }
  }
  // An empty raw block is whole, as are frames around a skippable one.
  const std::string skippable("\x50\x2a\x4d\x18\x02\x00\x00\x00zz", 10);
  for (size_t piece : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Outcome o = Decode(
        "zstd", ZstdFrameEnding(std::string("\x00\x48", 2), raw_abc + empty_raw_last), piece);
    EXPECT_TRUE(o.whole) << o.error;
    EXPECT_EQ(o.decoded, "abc");
    o = Decode("zstd", Zstd("first\r\n", true) + skippable + Zstd(Plain(), false), piece);
    EXPECT_TRUE(o.whole) << o.error;
    EXPECT_EQ(o.decoded, "first\r\n" + Plain());
  }
}
