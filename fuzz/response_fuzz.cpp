// A response body as the commands read it. Whole, through the buffered
// reader: the header line judged for each request type that reads one, then
// every further line. Streamed, into a sync's SyncResponse in pieces cut
// where the input says: the verdict, the serial and the stored bytes are
// those of the body taken in one piece, and they follow the header rules
// written out below (code, serial, doctype, count, and the result code of
// each rejection, a serial outside 0 to 4294967295 but -1 among them).
// Encoded, in a content coding picked by the input and cut short where it
// says: handed on only when every stream decodes whole, and then the same as
// the plain body; a cut stream is never whole. The body itself, taken as
// encoded bytes, decodes without harm.
//
// Input: byte 0 picks the data set (its value modulo 3) and the coding (its
// value / 3 modulo 6: none, gzip, deflate, br, zstd, gzip then br), bytes
// 1-4 the stored serial, byte 5 the number of cuts (its low 3 bits, up to
// 7) and whether the encoded stream ends at the first cut (bit 3); then two
// bytes per cut; the rest is the body.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "base/data_set.h"
#include "base/file_names.h"
#include "base/result_code.h"
#include "commands/sync.h"
#include "containers/value_list.h"
#include "csv_reference.h"
#include "service/content_decoder.h"
#include "service/csv_parser.h"
#include "service/request.h"
#include "service/response.h"
#include "service/response_buffer.h"
#include "support/sync_feed.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "response_fuzz: %s\n", what);
  abort();
}

void ReadBody(const std::string& body, uint32_t type) {
  ResponseBuffer buffer;
  buffer.data = body;
  ResponseHeader header;
  ReadResponseHeader(&buffer, type, &header);
  if (buffer.read_pos > buffer.length()) Fail("read beyond the body");
  while (buffer.read_pos < buffer.length()) {
    const uint32_t before = buffer.read_pos;
    const std::string line = ReadResponseLine(&buffer);
    if (buffer.read_pos <= before || buffer.read_pos > buffer.length()) Fail("no progress");
    if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos) Fail("CR in a line");
    std::unique_ptr<value_list> cells = csv_parse_line(line.c_str());
  }
}

// The header rules for a sync of `type`.
struct Expected {
  int32_t result = 0;  // what ReportResponseHeader makes of it
  HeaderVerdict::Warning warning = HeaderVerdict::Warning::kNone;
  bool has_serial = false;
  bool serial_is_now = false;  // three cells: the serial is the time
  int64_t serial = 0;
  int32_t count = 0;
};

int32_t Number(const std::vector<std::string>& cells, size_t at) {
  if (at >= cells.size()) return 0;
  const long v = strtol(cells[at].c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// A serial may come signed but is stored unsigned: every unsigned 32-bit
// value as it is, above that the largest, below INT32_MIN that.
int64_t Serial(const std::vector<std::string>& cells, size_t at) {
  const long long v = strtoll(cells[at].c_str(), nullptr, 10);
  return std::clamp<long long>(v, INT32_MIN, UINT32_MAX);
}

// A serial cell that is kept: its number, as strtoll reads it, an unsigned
// 32-bit value or -1 (no serial). Clamped, any other would hold the data
// set at a serial no later answer passes, so the header is refused, once
// the doctype has passed.
bool SerialStorable(const std::string& cell) {
  errno = 0;
  const long long v = strtoll(cell.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  return v == -1 || (v >= 0 && v <= static_cast<long long>(UINT32_MAX));
}

Expected HeaderRules(const std::string& body, uint32_t type) {
  Expected e;
  const std::string line = body.substr(0, body.find_first_of(std::string("\r\0", 2)));
  if (line.size() > kMaxHeaderLine || line.empty()) {
    e.result = kResultNoHeader;
    return e;
  }
  const std::optional<std::vector<std::string>> cells = ReferenceCsvCells(line);
  if (!cells) {
    e.result = kResultBadHeader;
    return e;
  }
  if (cells->size() < 3) {
    e.result = kResultBadHeader;
    return e;
  }
  int32_t code = Number(*cells, 0);
  if (code == 16) {
    e.warning = HeaderVerdict::Warning::kForcedDoctype;
    code = 0;
  } else if (code == 2 && type == kRequestJobs) {
    e.warning = HeaderVerdict::Warning::kDataSet;
    code = 0;
  } else if (code == 1 && type == kRequestChannels) {
    code = 0;
  }
  if (code != 0) {
    e.result = code;
    return e;
  }
  e.has_serial = true;
  const bool three = cells->size() == 3;
  e.serial_is_now = three;
  e.serial = three ? 0 : Serial(*cells, 1);
  e.count = Number(*cells, three ? 2 : 3);
  if ((*cells)[three ? 1 : 2] != "csv") {
    e.result = kResultBadDoctype;
  } else if (!three && !SerialStorable((*cells)[1])) {
    e.result = kResultBadHeader;
  }
  return e;
}

// Where the data files go: memory, when /dev/shm is there.
char g_scratch[4096];

const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = base + "/zarv-response-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("mkdtemp");
    // Gone again when the fuzzer exits; the callback runs after the
    // strings are destroyed, so it reads a copy in plain bytes.
    snprintf(g_scratch, sizeof g_scratch, "%s", pattern.c_str());
    atexit([] { std::filesystem::remove_all(g_scratch); });
    return pattern;
  }();
  return dir;
}

struct Outcome {
  HeaderVerdict verdict;
  bool newer = false;
  uint32_t offered = 0;
  int32_t write_failure = 0;
  bool has_file = false;
  std::string stored;
};

Outcome Feed(const DataSet& set, uint32_t stored_serial, const std::string& body,
             const std::vector<size_t>& cuts) {
  const std::string path = PathIn(ScratchDir(), set.file);
  SyncResponse response(set, stored_serial, path);
  ::Feed(response, body, cuts);
  Outcome o;
  o.verdict = response.verdict();
  o.newer = response.newer();
  o.offered = response.offered_serial();
  o.write_failure = response.write_failure();
  o.has_file = response.file() != nullptr;
  if (o.has_file) {
    FILE* in = fopen(TemporaryPathFor(path).c_str(), "rb");
    if (!in) Fail("no temporary file");
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) o.stored.append(buffer, n);
    fclose(in);
  }
  return o;
}

// The serial aside, which for a three-cell header is the time of judging.
bool SameVerdict(const HeaderVerdict& a, const HeaderVerdict& b) {
  return a.rejection == b.rejection && a.warning == b.warning &&
         a.parser_failed == b.parser_failed && a.cells == b.cells && a.code == b.code &&
         a.doctype == b.doctype && a.has_serial == b.has_serial && a.header.count == b.header.count;
}

void StreamBody(const DataSet& set, uint32_t stored_serial, const std::string& body,
                const std::vector<size_t>& cuts) {
  const uint32_t before = static_cast<uint32_t>(time(nullptr));
  const Outcome whole = Feed(set, stored_serial, body, {});
  const Outcome cut = Feed(set, stored_serial, body, cuts);
  const uint32_t after = static_cast<uint32_t>(time(nullptr));
  if (!SameVerdict(whole.verdict, cut.verdict)) Fail("cut and whole differ in the verdict");
  // A three-cell header's serial is the time of judging: the second may turn
  // between the two feeds.
  const bool same_second = whole.verdict.header.serial == cut.verdict.header.serial;
  if (!same_second && !HeaderRules(body, set.type).serial_is_now)
    Fail("cut and whole differ in the serial");
  if (same_second && (whole.newer != cut.newer || whole.offered != cut.offered ||
                      whole.write_failure != cut.write_failure || whole.has_file != cut.has_file ||
                      whole.stored != cut.stored))
    Fail("cut and whole differ in what is stored");

  const Expected e = HeaderRules(body, set.type);
  ResponseHeader header;
  const int32_t result = ReportResponseHeader(whole.verdict, &header);
  const bool accepted = result == kResultOk;
  if (accepted != (e.result == 0) || result != e.result) Fail("result code against the rules");
  if (whole.verdict.warning != e.warning) Fail("warning against the rules");
  if (!accepted) {
    if (whole.newer || whole.has_file) Fail("a rejected body is stored");
    return;
  }
  if (header.count != e.count) Fail("count against the rules");
  const uint32_t serial = static_cast<uint32_t>(header.serial);
  if (e.serial_is_now ? (serial < before || serial > after) : header.serial != e.serial)
    Fail("serial against the rules");
  // -1 is no serial, and so is 4294967295, -1 in 32 bits: none offered is
  // never newer, and anything else is newer than none stored.
  const bool none_offered = header.serial == -1 || serial == UINT32_MAX;
  const bool newer = !none_offered && (stored_serial == UINT32_MAX || stored_serial < serial);
  if (whole.newer != newer || whole.offered != serial) Fail("newer against the rules");
  if (newer != whole.has_file || (newer && whole.stored != body)) Fail("stored bytes");
}

// The codings an input may pick, 0 for none, as Content-Encoding says them.
constexpr const char* kCodings[] = {"", "gzip", "deflate", "br", "zstd", "gzip, br"};

std::string Zlib(const std::string& body, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("zlib");
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("zlib");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string EncodeOne(const std::string& coding, const std::string& body) {
  if (coding == "gzip") return Zlib(body, 15 + 16);
  if (coding == "deflate") return Zlib(body, 15);
  if (coding == "br") {
    size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 64;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                               reinterpret_cast<const uint8_t*>(body.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
      Fail("brotli");
    out.resize(size);
    return out;
  }
  std::string out(ZSTD_compressBound(body.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 1);
  if (ZSTD_isError(n)) Fail("zstd");
  out.resize(n);
  return out;
}

// `wire` decoded in the pieces `cuts` make, each decoded piece handed to a
// SyncResponse, End() only when every stream ended whole, as the transfer
// does.
struct Decoded {
  bool whole = false;
  std::string plain;  // what the decoder gave
  Outcome outcome;
};

Decoded FeedEncoded(const DataSet& set, uint32_t stored_serial, const char* coding,
                    const std::string& wire, const std::vector<size_t>& cuts) {
  const std::string path = PathIn(ScratchDir(), set.file);
  Decoded d;
  SyncResponse response(set, stored_serial, path);
  ContentDecoder decoder;
  if (!decoder.Configure(coding)) Fail("a known coding refused");
  bool taken = true;
  auto out = [&](const char* bytes, size_t length) {
    if (length > kDecodedPieceBytes) Fail("decoded piece too large");
    d.plain.append(bytes, length);
    taken = response.Take(bytes, length);
    return taken;
  };
  size_t from = 0;
  std::vector<size_t> ends;
  for (size_t c : cuts) ends.push_back(std::min(c, wire.size()));
  ends.push_back(wire.size());
  bool failed = false;
  for (size_t to : ends) {
    if (decoder.Feed(wire.data() + from, to - from, out) != ContentDecoder::Status::kOk) {
      failed = true;
      break;
    }
    from = to;
  }
  if (failed && taken && decoder.error().empty()) Fail("a failure without a reason");
  d.whole = !failed && decoder.Finish();
  if (!d.whole && decoder.error().empty()) Fail("not whole without a reason");
  if (d.whole) response.End();
  d.outcome.verdict = response.verdict();
  d.outcome.newer = response.newer();
  d.outcome.write_failure = response.write_failure();
  d.outcome.has_file = response.file() != nullptr;
  return d;
}

void EncodedBody(const DataSet& set, uint32_t stored_serial, const char* coding,
                 const std::string& body, std::vector<size_t> cuts, bool cut_short) {
  std::string wire = body;
  for (size_t start = 0; start < strlen(coding);) {
    size_t comma = std::string(coding).find(", ", start);
    if (comma == std::string::npos) comma = strlen(coding);
    wire = EncodeOne(std::string(coding).substr(start, comma - start), wire);
    start = comma + 2;
  }
  for (size_t& c : cuts) c %= wire.size() + 1;
  std::sort(cuts.begin(), cuts.end());
  size_t end = wire.size();
  if (cut_short && !cuts.empty()) end = std::min(cuts.front(), wire.size());
  const Decoded d = FeedEncoded(set, stored_serial, coding, wire.substr(0, end), cuts);
  if (body.compare(0, d.plain.size(), d.plain) != 0) Fail("decoded bytes not the body's");
  if (end < wire.size()) {
    if (d.whole) Fail("a cut stream decoded whole");
    return;
  }
  if (!d.whole || d.plain != body) Fail("a whole stream not decoded whole");
  const Outcome plain = Feed(set, stored_serial, body, {});
  if (!SameVerdict(plain.verdict, d.outcome.verdict) || plain.newer != d.outcome.newer ||
      plain.has_file != d.outcome.has_file || plain.write_failure != d.outcome.write_failure)
    Fail("encoded and plain differ");
}

// The body taken as bytes in `coding`: whatever it decodes to, in bounded
// pieces, and the decoder stops when told to.
void ArbitraryEncodedBytes(const char* coding, const std::string& body) {
  ContentDecoder decoder;
  if (!decoder.Configure(coding)) Fail("a known coding refused");
  size_t total = 0;
  auto out = [&total](const char*, size_t length) {
    if (length > kDecodedPieceBytes) Fail("decoded piece too large");
    total += length;
    return total < (16u << 20);  // a bomb stops here
  };
  if (decoder.Feed(body.data(), body.size(), out) == ContentDecoder::Status::kOk) decoder.Finish();
  if (total >= (16u << 20) + kDecodedPieceBytes) Fail("decoded on after a refusal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const DataSet& set = kDataSets[data[0] % kDataSetCount];
  uint32_t stored_serial = 0;
  memcpy(&stored_serial, data + 1, 4);
  const char* coding = kCodings[(data[0] / kDataSetCount) % 6];
  const size_t cut_count = data[5] % 8;
  const bool cut_short = (data[5] & 8) != 0;
  if (size < 6 + 2 * cut_count) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 6 + 2 * cut_count,
                         size - 6 - 2 * cut_count);
  std::vector<size_t> cuts;
  for (size_t i = 0; i < cut_count; ++i)
    cuts.push_back((data[6 + 2 * i] | data[7 + 2 * i] << 8) % (body.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  for (uint32_t type : {kRequestSetup, kRequestTargets, kRequestChannels, kRequestJobs})
    ReadBody(body, type);
  if (!*coding) {
    StreamBody(set, stored_serial, body, cuts);
    return 0;
  }
  // The cuts fall in the encoded stream, whose length they are taken modulo.
  cuts.clear();
  for (size_t i = 0; i < cut_count; ++i) cuts.push_back(data[6 + 2 * i] | data[7 + 2 * i] << 8);
  EncodedBody(set, stored_serial, coding, body, cuts, cut_short);
  ArbitraryEncodedBytes(coding, body);
  return 0;
}
