// zarv.conf as the parser reads it from a file. What it accepts, written
// back by the writer and read again, must hold the same sections and, in
// each, the same (key, value) pairs; a rewrite may reorder duplicate keys,
// so pairs compare as multisets. Two kinds of value that are known not to
// read back always are let pass (see MayNotReadBack); ZARV_FUZZ_STRICT=1
// fails on them too.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/conf.h"
#include "config/conf_parser.h"
#include "containers/dict_hash.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Tree = std::map<std::string, Pairs>;

// A value of this length may have been cut by the parser.
constexpr size_t kTokenMax = 4095;

std::unique_ptr<dict_hash> ParseText(const std::string& text) {
  // fmemopen reads from its own copy; a zero-length buffer is allowed.
  std::string copy = text;
  FILE* in = fmemopen(copy.data(), copy.size(), "r");
  if (!in) abort();
  std::unique_ptr<dict_hash> root = conf_parse_file(in, false);
  fclose(in);
  return root;
}

std::string WriteText(const dict_hash& root) {
  return conf_text(root);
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

// Two kinds of value are known not to always read back, and a writer that
// refuses text which does not read back is to take care of them: a value
// cut at 4095 bytes (the cut can drop a closing quote), and a value holding
// ";". The parser stores such a value only where the reading that ends at
// the ";" fails (a comment at the very end, say); in the rewritten text
// around it that reading may hold, and then it is the one kept.
bool MayNotReadBack(const Tree& tree) {
  for (const auto& [name, pairs] : tree) {
    for (const auto& [key, value] : pairs) {
      if (value.size() >= kTokenMax || value.find(';') != std::string::npos) return true;
    }
  }
  return false;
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

// ZARV_FUZZ_STRICT=1: a value of the two kinds above that does not read
// back is a failure too.
bool Strict() {
  static const bool strict = [] {
    const char* v = getenv("ZARV_FUZZ_STRICT");
    return v && *v && *v != '0';
  }();
  return strict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<dict_hash> first = ParseText(input);
  if (!first) return 0;
  const Tree want = Flatten(*first);

  const std::string text = WriteText(*first);
  std::unique_ptr<dict_hash> again = ParseText(text);
  const Tree got = again ? Flatten(*again) : Tree();
  if (again && got == want) return 0;
  if (!Strict() && MayNotReadBack(want)) return 0;
  Print("read", want);
  fprintf(stderr, "written:\n%s\n", text.c_str());
  if (again) {
    Print("read back", got);
  } else {
    fprintf(stderr, "read back: rejected\n");
  }
  abort();
}
