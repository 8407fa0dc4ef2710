// Single-pass parser of the zarv.conf language: sections, key=value; pairs,
// comments and line ends. A file is accepted or rejected as a whole.
#ifndef ZARV_CONFIG_CONF_PARSER_H_
#define ZARV_CONFIG_CONF_PARSER_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct dict_hash;

// The longest key, section name or value the parser reads whole; it keeps
// the first kConfTokenMax bytes of a longer one.
constexpr size_t kConfTokenMax = 4095;

// A section header or a pair read by a branch but not applied yet. Events
// form a tree: each names the one its branch read before, so a split shares
// its history instead of copying it.
struct conf_parser_event {
  bool is_section = false;
  std::string name;  // section name, or the key of a pair
  std::string value;
  int previous = -1;  // index in conf_parser::events, -1 at the split
  size_t line = 0;    // of the pair's key
};

// Told of every pair stored, with the section it went to, the line (from
// 1) its key stands on, and how many line ends its value holds.
using conf_parser_pair_seen = std::function<void(const std::string& section, const std::string& key,
                                                 size_t line, size_t line_ends_in_value)>;

// One reading of the input. A value that opens with a double quote and holds
// a ";" before its closing quote reads two ways, and each way runs on as a
// branch of its own until only one is left.
struct conf_parser_branch {
  int state = 0;
  std::string token;  // at most its first kConfTokenMax bytes
  std::string key;
  std::string value;
  int last_event = -1;  // what it read while others were alive, -1 for none
  size_t key_line = 0;  // where the key being read began
};

struct conf_parser {
  std::vector<conf_parser_branch> branches;  // most preferred first, one state each
  std::vector<conf_parser_event> events;     // pending while branches > 1
  bool verbose = false;
  std::string section;  // current section name, empty before the first header
  std::unique_ptr<dict_hash> root;
  dict_hash* sectionDict = nullptr;  // owned by root; null before the first header
  int result = 0;                    // of conf_parser_finish, once finished
  bool finished = false;
  conf_parser_pair_seen pair_seen;  // may be empty
  // Where the reading stands, for the report of a rejected input: the line
  // of the next byte, the line where the item read last began, the line
  // where every reading failed (0 while one holds), and the first bytes of
  // the current line and of those two.
  size_t line = 1;
  size_t item_line = 1;
  size_t failed_line = 0;
  std::string line_text;
  std::string item_text;
  std::string failed_text;
};

// The configuration read from `in` (16 buckets, one ntDict of 8-bucket
// sections per header), or null after printing "ERROR parser: parsing
// input\n" on standard error, and one more line that names the line that
// could not be read and shows it (conf_parser_failure). The stream is left
// open. `pair_seen`, when given, is told of every pair stored.
std::unique_ptr<dict_hash> conf_parse_file(FILE* in, bool verbose,
                                           const conf_parser_pair_seen& pair_seen = {});
// Where a parse that did not accept its input went wrong, as words: "line 2
// cannot be read:  login = jane" (the line where every reading failed), or
// "line 5 begins an entry that never ends: ..." (for an input cut short: a
// value without its ";", a quote or a header not closed). The access hash
// and a proxy's password in it are never shown.
std::string conf_parser_failure(const conf_parser& parser);

// The three steps conf_parse_file is built from.
std::unique_ptr<conf_parser> conf_parser_new();
void conf_parser_init(conf_parser& parser, bool verbose);
void conf_parser_exec(conf_parser& parser, const char* bytes, size_t length);
// 1 accepted, 0 incomplete, -1 error.
int conf_parser_finish(conf_parser& parser);
// Hands out the configuration built by an accepted parse, else null.
std::unique_ptr<dict_hash> conf_parser_take_root(conf_parser& parser);

#endif  // ZARV_CONFIG_CONF_PARSER_H_
