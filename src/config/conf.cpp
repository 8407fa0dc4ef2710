#include "config/conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/data_dir.h"
#include "base/data_set.h"
#include "base/file_names.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/result_code.h"
#include "base/text.h"
#include "config/conf_keys.h"
#include "config/conf_parser.h"
#include "containers/dict_hash.h"

namespace {

const dict_hash* FindSection(const dict_hash* root, const char* section) {
  if (!root || !section) return nullptr;
  const node_value* v = dict_hash_find_typed(*root, section, ntDict);
  return v ? v->dict() : nullptr;
}

dict_hash* FindSection(dict_hash* root, const char* section) {
  if (!root || !section) return nullptr;
  node_value* v = dict_hash_find_typed(*root, section, ntDict);
  return v ? v->dict() : nullptr;
}

uint32_t SectionNumber(const Conf& conf, const DataSet* set, const char* key) {
  const std::string* text = set ? conf_get(conf, key, set->section) : nullptr;
  return text ? ParseUint32(text->c_str()) : 0;
}

// The writer's line for a section and for a value of it.
std::string SectionLine(const std::string& name) {
  return "[" + name + "]\n";
}

std::string ValueLine(const std::string& key, const std::string& value) {
  return key + "=" + value + ";\n";
}

// One value as Contents counts it.
std::string Item(const std::string& section, const std::string& key, const std::string& value) {
  return section + '\0' + key + '\0' + value;
}

void AppendDict(std::string& out, const dict_hash& dict) {
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* n = dict_hash_next(dict, cursor)) {
    if (const std::string* text = n->value.text()) {
      out += ValueLine(n->key, *text);
    } else if (const dict_hash* nested = n->value.dict()) {
      out += SectionLine(n->key);
      AppendDict(out, *nested);
    }
  }
}

// Every (section, key, value) of a tree, sorted: what must survive a
// rewrite. A key given twice may change its place, not its values.
std::vector<std::string> Contents(const dict_hash& root) {
  std::vector<std::string> items;
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* section = dict_hash_next(root, cursor)) {
    const dict_hash* pairs = section->value.dict();
    if (!pairs) continue;
    items.push_back(section->key);
    std::unique_ptr<dict_hash_iter> inner;
    while (const dict_hash_node* pair = dict_hash_next(*pairs, inner)) {
      const std::string* value = pair->value.text();
      if (value) items.push_back(Item(section->key, pair->key, *value));
    }
  }
  std::sort(items.begin(), items.end());
  return items;
}

// The tree `text` reads as, or null when it does not read.
std::unique_ptr<dict_hash> ReadBack(const std::string& text) {
  conf_parser parser;
  conf_parser_init(parser, false);
  conf_parser_exec(parser, text.data(), text.size());
  if (conf_parser_finish(parser) != 1) return nullptr;
  return conf_parser_take_root(parser);
}

bool ReadsBackAs(const std::string& text, const dict_hash& root) {
  std::unique_ptr<dict_hash> again = ReadBack(text);
  return again && Contents(*again) == Contents(root);
}

// A line of the writer's text for a section or one of its values, with the
// item of Contents it stands for.
struct WrittenLine {
  std::string text;
  std::string item;
  std::string section;
  std::string key;  // empty for the section's own line
};

std::vector<WrittenLine> WrittenLines(const dict_hash& root) {
  std::vector<WrittenLine> lines;
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* section = dict_hash_next(root, cursor)) {
    const dict_hash* pairs = section->value.dict();
    if (!pairs) continue;
    lines.push_back({SectionLine(section->key), section->key, section->key, ""});
    std::unique_ptr<dict_hash_iter> inner;
    while (const dict_hash_node* pair = dict_hash_next(*pairs, inner)) {
      if (const std::string* value = pair->value.text())
        lines.push_back({ValueLine(pair->key, *value), Item(section->key, pair->key, *value),
                         section->key, pair->key});
    }
  }
  return lines;
}

// The value that spoils the rewrite of `root`: the writer's text is read
// back one line longer at a time, and the first value of the first piece
// that does not come back is it. A value that is fine on its own can still
// change how the next line reads, so a piece that reads but differs names
// the first value missing from what it read.
const WrittenLine* FirstUnwritable(const std::vector<WrittenLine>& lines) {
  std::string text;
  std::vector<std::string> expected;
  for (size_t n = 0; n < lines.size(); ++n) {
    text += lines[n].text;
    expected.push_back(lines[n].item);
    std::unique_ptr<dict_hash> again = ReadBack(text);
    if (!again) {
      if (!lines[n].key.empty()) return &lines[n];
      continue;
    }
    std::vector<std::string> got = Contents(*again);
    for (size_t i = 0; i <= n; ++i) {
      if (lines[i].key.empty()) continue;
      auto found = std::find(got.begin(), got.end(), lines[i].item);
      if (found == got.end()) return &lines[i];
      got.erase(found);
    }
  }
  return nullptr;
}

// The keys a data set's section holds once each: the sync reads one entry
// of a key given twice and updates another, so the state never settles.
constexpr const char* kSingleKeys[] = {kSerialKey, kLastSyncKey, kActionPendingKey};

bool IsSingleKey(const std::string& key) {
  return std::find(std::begin(kSingleKeys), std::end(kSingleKeys), key) != std::end(kSingleKeys);
}

bool FindDataSetBySection(const std::string& section) {
  for (const DataSet& set : kDataSets)
    if (section == set.section) return true;
  return false;
}

// How many values over line ends conf_read notes for a message.
constexpr size_t kMultiLineKept = 64;

size_t Seen(const std::vector<Conf::PairLine>& lines, const std::string& section,
            const std::string& key) {
  size_t n = 0;
  for (const Conf::PairLine& p : lines) n += p.section == section && p.key == key;
  return n;
}

// Where zarv.conf gave `key` twice in `section`, as words for the message:
// " (lines 12 and 15); keep one of them", or, where a value between them
// ran over line ends, that its line lacks its ";". "; keep one of them"
// when the lines are not known.
std::string TwiceAdvice(const Conf& conf, const std::string& section, const std::string& key) {
  std::vector<size_t> at;
  for (const Conf::PairLine& p : conf.pair_lines())
    if (p.section == section && p.key == key) at.push_back(p.line);
  if (at.size() < 2) return "; keep one of them";
  const std::string lines =
      " (lines " + std::to_string(at[0]) + " and " + std::to_string(at[1]) + ")";
  // The last value before the second one that took in line ends: a ";"
  // forgotten there swallowed what followed, a section's header with it.
  const Conf::PairLine* swallowed = nullptr;
  for (const Conf::PairLine& p : conf.pair_lines())
    if (p.section == section && p.line_ends > 0 && p.line < at[1]) swallowed = &p;
  if (!swallowed) return lines + "; keep one of them";
  return lines + ", but line " + std::to_string(swallowed->line) +
         " has no \";\" at its end, so lines up to " +
         std::to_string(swallowed->line + swallowed->line_ends) +
         " were read as its value: add the \";\" there";
}

// The first of kSingleKeys given twice in a data set's section, in the
// order of kDataSets, else false.
bool FindDoubleKey(const dict_hash& root, std::string* section, std::string* key) {
  for (const DataSet& set : kDataSets) {
    const dict_hash* pairs = FindSection(&root, set.section);
    if (!pairs) continue;
    for (const char* single : kSingleKeys) {
      int seen = 0;
      std::unique_ptr<dict_hash_iter> cursor;
      while (const dict_hash_node* pair = dict_hash_next(*pairs, cursor))
        if (pair->key == single && pair->value.text()) ++seen;
      if (seen > 1) {
        *section = set.section;
        *key = single;
        return true;
      }
    }
  }
  return false;
}

// The first data set's serial, in the order of kDataSets, that reads as a
// negative number other than -1 ("none"): the sync compares serials as
// unsigned 32 bits, in which it would be a serial no answer ever passes.
bool FindNegativeSerial(const Conf& conf, std::string* section, std::string* key) {
  for (const DataSet& set : kDataSets) {
    const std::string* text = conf_get(conf, kSerialKey, set.section);
    if (text && ParseSerial(text->c_str()) < -1) {
      *section = set.section;
      *key = kSerialKey;
      return true;
    }
  }
  return false;
}

}  // namespace

Conf::Conf() = default;
Conf::~Conf() = default;

void conf_release(Conf& conf) {
  dict_hash_free(conf.tree_);
  conf.dir_.reset();
  conf.pair_lines_.clear();
  conf.too_big_size_ = 0;
}

dict_hash* conf_create(Conf& conf, const DataDir& dir) {
  conf_release(conf);
  conf.tree_ = dict_hash_new(32);
  conf.dir_ = std::make_unique<DataDir>(dir);
  return conf.tree_.get();
}

dict_hash* conf_read(Conf& conf, const DataDir& dir, bool verbose, int* open_error) {
  conf_release(conf);
  conf.dir_ = std::make_unique<DataDir>(dir);
  // Never a FIFO (it would block past every deadline) nor anything else
  // that is not a regular file.
  FILE* in = nullptr;
  int fd = OpenRegularAt(dir, kConfFileName, O_RDONLY);
  // One far beyond any real configuration is not parsed at all: its tree
  // would cost many times its size.
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kConfMaxBytes) {
    conf.too_big_size_ = static_cast<uint64_t>(st.st_size);
    close(fd);
    fd = -1;
    errno = EFBIG;
  }
  if (fd >= 0) {
    in = fdopen(fd, "r");
    if (!in) close(fd);
  }
  if (open_error) *open_error = in ? 0 : errno;
  if (!in) return nullptr;
  std::vector<Conf::PairLine>& lines = conf.pair_lines_;
  size_t multi_line = 0;
  conf.tree_ =
      conf_parse_file(in, verbose,
                      [&lines, &multi_line](const std::string& section, const std::string& key,
                                            size_t line, size_t line_ends) {
                        // What a message may name: the first two of each key
                        // kept once, the first values over line ends.
                        if (line_ends > 0 ? ++multi_line <= kMultiLineKept
                                          : FindDataSetBySection(section) && IsSingleKey(key) &&
                                                Seen(lines, section, key) < 2)
                          lines.push_back({section, key, line, line_ends});
                      });
  // A read error (zarv.conf being a directory, say) is no configuration.
  if (ferror(in)) dict_hash_free(conf.tree_);
  fclose(in);
  return conf.tree_.get();
}

const std::string* conf_get(const Conf& conf, const char* key, const char* section) {
  const dict_hash* dict = FindSection(conf.tree(), section);
  if (!dict || !key) return nullptr;
  const node_value* v = dict_hash_find_typed(*dict, key, ntString);
  return v ? v->text() : nullptr;
}

bool conf_has(const Conf& conf, const char* key, const char* section) {
  return conf_get(conf, key, section) != nullptr;
}

bool conf_get_flag(const Conf& conf, const char* key, const char* section) {
  const std::string* text = conf_get(conf, key, section);
  return text && ParseInt32(text->c_str()) > 0;
}

uint32_t conf_get_serial(const Conf& conf, const DataSet& set) {
  return SectionNumber(conf, &set, kSerialKey);
}

uint32_t conf_get_last_sync(const Conf& conf, const DataSet& set) {
  return SectionNumber(conf, &set, kLastSyncKey);
}

uint32_t conf_get_serial(const Conf& conf, uint32_t type) {
  return SectionNumber(conf, FindDataSet(type), kSerialKey);
}

uint32_t conf_get_last_sync(const Conf& conf, uint32_t type) {
  return SectionNumber(conf, FindDataSet(type), kLastSyncKey);
}

bool conf_value_storable(const std::string& value) {
  return value.find_first_of(std::string(";\r\n\"\0", 5)) == std::string::npos;
}

void conf_set(Conf& conf, const char* value, const char* key, const char* section) {
  if (!conf.tree_ || !value || !key || !section) return;
  dict_hash* dict = FindSection(conf.tree_.get(), section);
  if (!dict) {
    dict_hash_add(*conf.tree_, section, make_dict_value(dict_hash_new(8)));
    dict = FindSection(conf.tree_.get(), section);
  }
  if (dict_hash_find(*dict, key)) dict_hash_remove(*dict, key);
  dict_hash_add(*dict, key, make_string_value(value));
}

void conf_unset(Conf& conf, const char* key, const char* section) {
  dict_hash* dict = FindSection(conf.tree_.get(), section);
  if (!dict || !key) return;
  while (dict_hash_find(*dict, key)) dict_hash_remove(*dict, key);
}

bool conf_has_section(const Conf& conf, const char* section) {
  return FindSection(conf.tree(), section) != nullptr;
}

int conf_write(const Conf& conf, Durability durability, int* error) {
  if (error) *error = 0;
  const DataDir* dir = conf_data_dir(conf);
  if (!conf.tree() || !dir) return kResultOk;
  std::string text = conf_text(*conf.tree());
  // A text that would read back as something else is never written.
  if (!ReadsBackAs(text, *conf.tree())) return kResultConfWriteFailed;
  ReplaceStatus status = ReplaceFile(*dir, kConfFileName, text, 0600, durability, error);
  return status == ReplaceStatus::kOk ? kResultOk : kResultConfWriteFailed;
}

bool conf_check_rewrite(const Conf& conf, std::string* section, std::string* key, bool* twice,
                        bool* negative_serial) {
  if (twice) *twice = false;
  if (negative_serial) *negative_serial = false;
  const dict_hash* root = conf.tree();
  if (!root) return true;
  if (FindDoubleKey(*root, section, key)) {
    if (twice) *twice = true;
    return false;
  }
  if (FindNegativeSerial(conf, section, key)) {
    if (negative_serial) *negative_serial = true;
    return false;
  }
  if (ReadsBackAs(conf_text(*root), *root)) return true;
  const std::vector<WrittenLine> lines = WrittenLines(*root);
  const WrittenLine* culprit = FirstUnwritable(lines);
  // Only a value can spoil it; the last one stands in should the search
  // miss.
  for (auto it = lines.rbegin(); !culprit && it != lines.rend(); ++it)
    if (!it->key.empty()) culprit = &*it;
  if (culprit) {
    *section = culprit->section;
    *key = culprit->key;
  }
  return false;
}

std::string conf_rewrite_problem(const Conf& conf) {
  std::string section;
  std::string key;
  bool twice = false;
  bool negative_serial = false;
  if (conf_check_rewrite(conf, &section, &key, &twice, &negative_serial)) return "";
  if (twice)
    return "zarv.conf gives " + key + " twice in [" + section + "]" +
           TwiceAdvice(conf, section, key);
  if (negative_serial)
    return "zarv.conf gives " + key + " " + *conf_get(conf, key.c_str(), section.c_str()) +
           " in [" + section + "], below -1 (none); set it to 0, which fetches the data again";
  return "zarv.conf cannot be written back: the value of " + key + " in [" + section + "]; edit it";
}

std::string conf_too_big_problem(const Conf& conf) {
  return "zarv.conf is " + std::to_string(conf.too_big_size()) + " bytes, over the " +
         std::to_string(kConfMaxBytes) +
         " a zarv.conf may have (a real one has a few hundred); restore it from a backup or "
         "register again with zarv -s";
}

int32_t conf_write_or_fail(const Conf& conf, Durability durability) {
  int error = 0;
  if (conf_write(conf, durability, &error) == kResultOk) return kResultOk;
  WriteLog("Error: writing zarv.conf failed\n");
  if (const DataDir* dir = conf_data_dir(conf)) ReportWriteFailure(*dir, kConfFileName, error);
  return kResultConfWriteFailed;
}

const char* conf_dir(const Conf& conf) {
  const DataDir* dir = conf_data_dir(conf);
  return dir ? dir->path().c_str() : nullptr;
}

const DataDir* conf_data_dir(const Conf& conf) {
  return conf.dir_.get();
}

std::string conf_text(const dict_hash& root) {
  std::string out;
  AppendDict(out, root);
  return out;
}
