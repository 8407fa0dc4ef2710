// zarv.conf as a run reads and rewrites it: conf_read from a data
// directory, conf_check_rewrite, then conf_write. Whatever the parser
// accepts either reads back the same after the rewrite (the same sections
// and, in each, the same (key, value) pairs; a rewrite may reorder duplicate
// keys, so pairs compare as multisets), or it is one that the check calls
// "cannot be written back", naming one of its values, and conf_write refuses
// it and leaves the file as it was; then the writer's text indeed does not
// read back. The check also refuses a data set's "serial", "lastSync" or
// "actionPending" given twice in its section, naming the first such key,
// though the writer would still write it, and a data set's serial that
// reads below -1, naming it. Once written, the owed-hook marks
// can be dropped and the rewrite reads back as the rest. No input is let
// pass by its shape.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/data_set.h"
#include "base/file_names.h"
#include "base/result_code.h"
#include "base/text.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/conf_parser.h"
#include "containers/dict_hash.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Tree = std::map<std::string, Pairs>;

std::unique_ptr<dict_hash> ParseText(const std::string& text) {
  // fmemopen reads from its own copy; a zero-length buffer is allowed.
  std::string copy = text;
  FILE* in = fmemopen(copy.data(), copy.size(), "r");
  if (!in) abort();
  std::unique_ptr<dict_hash> root = conf_parse_file(in, false);
  fclose(in);
  return root;
}

// Sections by name, each with its pairs sorted. The parser keeps one
// dictionary per section name and only text values inside.
Tree Flatten(const dict_hash& root) {
  Tree tree;
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* section = dict_hash_next(root, cursor)) {
    if (!section->value.dict()) abort();
    if (tree.count(section->key)) abort();
    Pairs& pairs = tree[section->key];
    std::unique_ptr<dict_hash_iter> inner;
    while (const dict_hash_node* pair = dict_hash_next(*section->value.dict(), inner)) {
      if (!pair->value.text()) abort();
      pairs.emplace_back(pair->key, *pair->value.text());
    }
    std::sort(pairs.begin(), pairs.end());
  }
  return tree;
}

void Print(const char* title, const Tree& tree) {
  fprintf(stderr, "%s:\n", title);
  for (const auto& [name, pairs] : tree) {
    fprintf(stderr, "  [%s]\n", name.c_str());
    for (const auto& [key, value] : pairs) {
      fprintf(stderr, "    %s=<%s>\n", key.c_str(), value.c_str());
    }
  }
}

std::string ReadWhole(const std::string& path) {
  std::string text;
  if (FILE* in = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    fclose(in);
  }
  return text;
}

void WriteWhole(const std::string& path, const std::string& text) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out || fwrite(text.data(), 1, text.size(), out) != text.size() || fclose(out) != 0) abort();
}

// The data directory: in memory, when /dev/shm is there, as the writer
// syncs every file it writes.
char g_scratch[4096];

const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = base + "/zarv-conf-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    // Gone again when the fuzzer exits; the callback runs after the
    // strings are destroyed, so it reads a copy in plain bytes.
    snprintf(g_scratch, sizeof g_scratch, "%s", pattern.c_str());
    atexit([] { std::filesystem::remove_all(g_scratch); });
    return pattern;
  }();
  return dir;
}

[[noreturn]] void Fail(const char* what, const Tree& want, const std::string& text,
                       const dict_hash* again) {
  fprintf(stderr, "conf_parser_fuzz: %s\n", what);
  Print("read", want);
  fprintf(stderr, "written:\n%s\n", text.c_str());
  if (again) {
    Print("read back", Flatten(*again));
  } else {
    fprintf(stderr, "read back: rejected\n");
  }
  abort();
}

// The first key of a data set's section that is given twice and must be
// once, in the order the data sets are synced, as (section, key).
std::optional<std::pair<std::string, std::string>> DoubleKey(const Tree& tree) {
  for (const DataSet& set : kDataSets) {
    auto pairs = tree.find(set.section);
    if (pairs == tree.end()) continue;
    for (const char* single : {kSerialKey, kLastSyncKey, kActionPendingKey}) {
      if (std::count_if(pairs->second.begin(), pairs->second.end(),
                        [&](const auto& pair) { return pair.first == single; }) > 1)
        return std::make_pair(std::string(set.section), std::string(single));
    }
  }
  return std::nullopt;
}

// The first data set's section, in the order they are synced, whose serial
// reads as a number below -1 (which the sync would compare as a huge
// unsigned one).
std::optional<std::string> NegativeSerial(const Tree& tree) {
  for (const DataSet& set : kDataSets) {
    auto pairs = tree.find(set.section);
    if (pairs == tree.end()) continue;
    for (const auto& [key, value] : pairs->second)
      if (key == kSerialKey && ParseSerial(value.c_str()) < -1) return std::string(set.section);
  }
  return std::nullopt;
}

// `tree` without the owed-hook marks of the data sets' sections.
Tree WithoutMarks(Tree tree) {
  for (const DataSet& set : kDataSets) {
    auto pairs = tree.find(set.section);
    if (pairs == tree.end()) continue;
    std::erase_if(pairs->second, [](const auto& pair) { return pair.first == kActionPendingKey; });
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = PathIn(ScratchDir(), kConfFileName);
  WriteWhole(path, input);
  Conf conf;
  dict_hash* read = conf_read(conf, ScratchDir(), false);
  if (!read) {
    conf_release(conf);
    return 0;
  }
  const Tree want = Flatten(*read);
  const std::string text = conf_text(*read);
  std::unique_ptr<dict_hash> reparsed = ParseText(text);
  const bool reads_back = reparsed && Flatten(*reparsed) == want;

  // The check a sync makes before it fetches anything: it must agree, and
  // name a value the file holds.
  std::string section, key;
  bool twice = true;
  bool negative_serial = true;
  const auto double_key = DoubleKey(want);
  // A serial given twice is named as that first.
  const auto negative = double_key ? std::nullopt : NegativeSerial(want);
  if (conf_check_rewrite(conf, &section, &key, &twice, &negative_serial) !=
      (reads_back && !double_key && !negative))
    Fail("the rewrite check disagrees", want, text, reparsed.get());
  if (twice != double_key.has_value())
    Fail("the rewrite check is wrong on a key given twice", want, text, reparsed.get());
  if (negative_serial != negative.has_value())
    Fail("the rewrite check is wrong on a negative serial", want, text, reparsed.get());
  if (double_key) {
    if (section != double_key->first || key != double_key->second)
      Fail("the rewrite check names another key given twice", want, text, reparsed.get());
  } else if (negative) {
    if (section != *negative || key != kSerialKey)
      Fail("the rewrite check names another negative serial", want, text, reparsed.get());
  } else if (!reads_back) {
    auto pairs = want.find(section);
    if (pairs == want.end() || std::none_of(pairs->second.begin(), pairs->second.end(),
                                            [&](const auto& pair) { return pair.first == key; }))
      Fail("the rewrite check names no value of the file", want, text, reparsed.get());
  }

  const int written = conf_write(conf);
  conf_release(conf);
  if (written != kResultOk) {
    if (written != kResultConfWriteFailed) abort();
    if (reads_back) Fail("refused a text that reads back", want, text, reparsed.get());
    if (ReadWhole(path) != input) Fail("a refused rewrite changed the file", want, text, nullptr);
    return 0;
  }
  if (!reads_back) Fail("wrote a text that does not read back", want, text, reparsed.get());
  if (ReadWhole(path) != text) Fail("the file is not the writer's text", want, text, nullptr);
  dict_hash* again = conf_read(conf, ScratchDir(), false);
  if (!again || Flatten(*again) != want)
    Fail("the rewrite reads back otherwise", want, text, again);

  // The marks dropped, as once the owed hooks have run.
  for (const DataSet& set : kDataSets) conf_unset(conf, kActionPendingKey, set.section);
  const Tree rest = WithoutMarks(want);
  const std::string rest_text = conf_text(*again);
  std::unique_ptr<dict_hash> rest_parsed = ParseText(rest_text);
  const bool rest_reads_back = rest_parsed && Flatten(*rest_parsed) == rest;
  const int rest_written = conf_write(conf);
  conf_release(conf);
  if (rest_written != (rest_reads_back ? kResultOk : kResultConfWriteFailed))
    Fail("the text without the marks written against its reading", rest, rest_text,
         rest_parsed.get());
  if (ReadWhole(path) != (rest_reads_back ? rest_text : text))
    Fail("the file without the marks is not the writer's text", rest, rest_text, nullptr);
  if (!rest_reads_back) return 0;
  dict_hash* last = conf_read(conf, ScratchDir(), false);
  if (!last || Flatten(*last) != rest)
    Fail("the rewrite without the marks reads back otherwise", rest, rest_text, last);
  conf_release(conf);
  return 0;
}
