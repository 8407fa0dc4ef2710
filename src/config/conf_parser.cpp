#include "config/conf_parser.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "config/conf_keys.h"
#include "config/conf_print.h"
#include "containers/dict_hash.h"

namespace {

enum State {
  LineStart,
  InComment,
  HeaderOpen,
  InHeader,
  AfterHeader,
  InKey,
  ValueStart,
  InValue,
  InQuote,
  // Only reached by the reading that goes on past a ";" inside the quotes:
  // the value must close its quote and be followed by ";" directly.
  InQuotedValue,
  AfterQuotedValue,
  AfterPair,
  Error,
  StateCount,
};

constexpr size_t kReadBuffer = 4096;  // fgets reads at most 4095 bytes into it

bool IsLineEnd(unsigned char c) {
  return c == '\n' || c == '\r';
}

// Bytes allowed right after "]" or ";": the start of another item.
bool StartsItem(unsigned char c) {
  return IsLineEnd(c) || c == '#' || c == '[' || IsLetterOrDigit(c);
}

bool IsAccepting(int state) {
  return state == LineStart || state == AfterHeader || state == AfterPair;
}

void NewToken(conf_parser_branch& b, unsigned char c) {
  b.token.clear();
  b.token.push_back(static_cast<char>(c));
}

void Append(conf_parser_branch& b, unsigned char c) {
  if (b.token.size() < kConfTokenMax) b.token.push_back(static_cast<char>(c));
}

void SetSection(conf_parser& p, const std::string& name) {
  p.section = name;
  if (p.verbose) printf("conf_parser: section set to [%s]\n", name.c_str());
  if (node_value* found = dict_hash_find_typed(*p.root, name.c_str(), ntDict)) {
    p.sectionDict = found->dict();
    return;
  }
  if (p.verbose) {
    printf("conf_parser: sectionDict for %s not yet available -> creating\n", name.c_str());
  }
  std::unique_ptr<dict_hash> dict = dict_hash_new(8);
  p.sectionDict = dict.get();
  // Growth of root relinks entries in place; the section keeps its address.
  dict_hash_add(*p.root, name, make_dict_value(std::move(dict)));
}

void StorePair(conf_parser& p, const std::string& key, const std::string& value, size_t line) {
  if (p.verbose) {
    // The access hash is a credential: never echo it; nor the password a
    // proxy host may hold.
    const std::string shown = key == kHashKey        ? std::string("********")
                              : key == kProxyHostKey ? MaskCredentials(value)
                                                     : value;
    printf("conf_parser: [%s] %s=%s\n", p.section.c_str(), key.c_str(), shown.c_str());
  }
  // Pairs before the first header are read but dropped.
  if (!p.sectionDict) return;
  dict_hash_add(*p.sectionDict, key, make_string_value(value));
  if (p.pair_seen)
    p.pair_seen(p.section, key, line,
                static_cast<size_t>(std::count(value.begin(), value.end(), '\n')));
}

void Apply(conf_parser& p, const conf_parser_event& e) {
  if (e.is_section) {
    SetSection(p, e.name);
  } else {
    StorePair(p, e.name, e.value, e.line);
  }
}

// A lone branch is the only reading, so its events take effect at once;
// with others alive they wait until one branch is left.
void Emit(conf_parser& p, conf_parser_branch& b, conf_parser_event e) {
  if (p.branches.size() == 1) {
    Apply(p, e);
    return;
  }
  e.previous = b.last_event;
  b.last_event = static_cast<int>(p.events.size());
  p.events.push_back(std::move(e));
}

void EmitSection(conf_parser& p, conf_parser_branch& b) {
  Emit(p, b, conf_parser_event{true, b.token, std::string()});
}

void EmitPair(conf_parser& p, conf_parser_branch& b) {
  Emit(p, b, conf_parser_event{false, b.key, b.value, -1, b.key_line});
}

void FromLineStart(const conf_parser& p, conf_parser_branch& b, unsigned char c) {
  if (IsLineEnd(c)) {
    b.state = LineStart;
  } else if (c == '#') {
    b.state = InComment;
  } else if (c == '[') {
    b.state = HeaderOpen;
  } else if (IsLetterOrDigit(c)) {
    NewToken(b, c);
    b.key_line = p.line;
    b.state = InKey;
  } else {
    b.state = Error;
  }
}

// One byte for one branch. A ";" inside the opening quotes is handled by
// the caller, since it splits the branch.
void Step(conf_parser& p, conf_parser_branch& b, unsigned char c) {
  switch (b.state) {
    case LineStart:
      FromLineStart(p, b, c);
      break;
    case InComment:
      if (IsLineEnd(c)) b.state = LineStart;
      break;
    case HeaderOpen:
      if (IsLetterOrDigit(c)) {
        NewToken(b, c);
        b.state = InHeader;
      } else {
        b.state = Error;
      }
      break;
    case InHeader:
      if (IsLetterOrDigit(c)) {
        Append(b, c);
      } else if (c == ']') {
        b.state = AfterHeader;
      } else {
        b.state = Error;
      }
      break;
    case AfterHeader:
      if (StartsItem(c)) {
        EmitSection(p, b);
        FromLineStart(p, b, c);
      } else {
        b.state = Error;
      }
      break;
    case InKey:
      if (IsLetterOrDigit(c)) {
        Append(b, c);
      } else if (c == '=') {
        b.key = b.token;
        b.state = ValueStart;
      } else {
        b.state = Error;
      }
      break;
    case ValueStart:
      if (c == ';') {
        b.value.clear();
        b.state = AfterPair;
      } else {
        NewToken(b, c);
        b.state = c == '"' ? InQuote : InValue;
      }
      break;
    case InValue:
      if (c == ';') {
        b.value = b.token;
        b.state = AfterPair;
      } else {
        Append(b, c);
      }
      break;
    case InQuote:
      Append(b, c);
      if (c == '"') b.state = InValue;
      break;
    case InQuotedValue:
      Append(b, c);
      if (c == '"') b.state = AfterQuotedValue;
      break;
    case AfterQuotedValue:
      if (c == ';') {
        b.value = b.token;
        b.state = AfterPair;
      } else {
        b.state = Error;
      }
      break;
    case AfterPair:
      if (StartsItem(c)) {
        EmitPair(p, b);
        FromLineStart(p, b, c);
      } else {
        b.state = Error;
      }
      break;
    default:
      break;
  }
}

// Applies what `b` read since the split, oldest first; the other branches
// are gone by now, so their events are dropped with it.
void Replay(conf_parser& p, conf_parser_branch& b) {
  std::vector<int> chain;
  for (int i = b.last_event; i >= 0; i = p.events[i].previous) chain.push_back(i);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) Apply(p, p.events[*it]);
  p.events.clear();
  b.last_event = -1;
}

// Drops dead branches and, of branches in the same state, all but the most
// preferred: their futures are the same, so the set stays small. A last
// dead branch is kept to hold the Error state.
void Prune(conf_parser& p) {
  std::vector<conf_parser_branch>& branches = p.branches;
  size_t before = branches.size();
  bool seen[StateCount] = {};
  size_t kept = 0;
  for (size_t i = 0; i < branches.size(); ++i) {
    int state = branches[i].state;
    if (state == Error || seen[state]) continue;
    seen[state] = true;
    if (kept != i) branches[kept] = std::move(branches[i]);
    ++kept;
  }
  if (kept == 0) {
    branches.resize(1);
    branches[0].last_event = -1;
    p.events.clear();
    return;
  }
  branches.resize(kept);
  if (before > 1 && kept == 1) Replay(p, branches[0]);
}

void FeedByte(conf_parser& p, unsigned char c) {
  for (size_t i = 0; i < p.branches.size(); ++i) {
    if (p.branches[i].state == InQuote && c == ';') {
      // Either the pair ends here or the value runs on to its closing quote.
      // Where both readings hold up to the end, the one that ends here is
      // kept: it goes first and wins every merge and the final choice. Its
      // value holds no ";", so the written "key=value;" splits here again.
      conf_parser_branch quoted = p.branches[i];
      Append(quoted, c);
      quoted.state = InQuotedValue;
      p.branches[i].value = p.branches[i].token;
      p.branches[i].state = AfterPair;
      p.branches.insert(p.branches.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(quoted));
      ++i;  // the new branch has read this byte already
      continue;
    }
    Step(p, p.branches[i], c);
  }
  if (p.branches.size() > 1) Prune(p);
}

}  // namespace

std::unique_ptr<conf_parser> conf_parser_new() {
  return std::make_unique<conf_parser>();
}

void conf_parser_init(conf_parser& parser, bool verbose) {
  parser.branches.assign(1, conf_parser_branch());
  parser.branches[0].state = LineStart;
  parser.events.clear();
  parser.verbose = verbose;
  parser.section.clear();
  parser.root = dict_hash_new(16);
  parser.sectionDict = nullptr;
  parser.result = 0;
  parser.finished = false;
  parser.pair_seen = nullptr;
  parser.line = 1;
  parser.item_line = 1;
  parser.failed_line = 0;
  parser.line_text.clear();
  parser.item_text.clear();
  parser.failed_text.clear();
}

// How much of a line a report shows.
constexpr size_t kShownLineMax = 80;

bool Dead(const conf_parser& p) {
  return p.branches.size() == 1 && p.branches[0].state == Error;
}

// The current line is complete (or the input ended): keep its text where
// a report may need it.
void LineDone(conf_parser& p) {
  if (p.line == p.item_line) p.item_text = p.line_text;
  if (p.line == p.failed_line) p.failed_text = p.line_text;
}

void Track(conf_parser& p, unsigned char c) {
  if (c == '\n') {
    LineDone(p);
    ++p.line;
    p.line_text.clear();
  } else if (p.line_text.size() <= kShownLineMax) {
    p.line_text.push_back(static_cast<char>(c));
  }
}

// A line of zarv.conf fit for a report: the access hash and a proxy's
// password masked, control bytes as "?", cut at kShownLineMax bytes.
std::string Shown(const std::string& text) {
  std::string shown = text.substr(0, kShownLineMax);
  if (!shown.empty() && shown.back() == '\r') shown.pop_back();
  const size_t equals = shown.find('=');
  if (equals != std::string::npos) {
    std::string key = shown.substr(0, equals);
    key.erase(0, key.find_first_not_of(" \t"));
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key == kHashKey) shown = shown.substr(0, equals + 1) + "********";
    if (key == kProxyHostKey)
      shown = shown.substr(0, equals + 1) + MaskCredentials(shown.substr(equals + 1));
  }
  return Printable(shown) + (text.size() > kShownLineMax ? "..." : "");
}

void conf_parser_exec(conf_parser& parser, const char* bytes, size_t length) {
  if (parser.finished) return;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (parser.failed_line == 0) {
      if (IsAccepting(parser.branches[0].state)) parser.item_line = parser.line;
      FeedByte(parser, c);
      if (Dead(parser)) parser.failed_line = parser.line;
    }
    Track(parser, c);
  }
}

std::string conf_parser_failure(const conf_parser& parser) {
  if (parser.failed_line != 0)
    return "line " + std::to_string(parser.failed_line) +
           " cannot be read: " + Shown(parser.failed_text);
  return "line " + std::to_string(parser.item_line) +
         " begins an entry that never ends: " + Shown(parser.item_text);
}

int conf_parser_finish(conf_parser& parser) {
  if (parser.finished) return parser.result;
  parser.finished = true;
  LineDone(parser);
  for (conf_parser_branch& b : parser.branches) {
    if (b.state == AfterHeader) EmitSection(parser, b);
    if (b.state == AfterPair) EmitPair(parser, b);
  }
  for (size_t i = 0; i < parser.branches.size(); ++i) {
    if (!IsAccepting(parser.branches[i].state)) continue;
    if (parser.branches.size() > 1) {
      conf_parser_branch chosen = std::move(parser.branches[i]);
      parser.branches.assign(1, std::move(chosen));
      Replay(parser, parser.branches[0]);
    }
    parser.result = 1;
    return parser.result;
  }
  bool dead = parser.branches.size() == 1 && parser.branches[0].state == Error;
  parser.result = dead ? -1 : 0;
  return parser.result;
}

std::unique_ptr<dict_hash> conf_parser_take_root(conf_parser& parser) {
  if (!parser.finished || parser.result != 1) return nullptr;
  return std::move(parser.root);
}

std::unique_ptr<dict_hash> conf_parse_file(FILE* in, bool verbose,
                                           const conf_parser_pair_seen& pair_seen) {
  std::unique_ptr<conf_parser> parser = conf_parser_new();
  conf_parser_init(*parser, verbose);
  parser->pair_seen = pair_seen;
  char line[kReadBuffer];
  // A zero byte hides the rest of its read; the state carries over.
  while (fgets(line, sizeof line, in)) conf_parser_exec(*parser, line, strlen(line));
  if (conf_parser_finish(*parser) != 1) {
    fputs("ERROR parser: parsing input\n", stderr);
    fprintf(stderr, "ERROR parser: %s\n", conf_parser_failure(*parser).c_str());
    return nullptr;
  }
  parser->section.clear();
  parser->branches.clear();
  if (verbose) {
    printf("conf_parser: finished. config read is:\n");
    print_dict(*parser->root);
  }
  return conf_parser_take_root(*parser);
}
