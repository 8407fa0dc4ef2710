// The run's configuration: a tree of section dictionaries of text values,
// bound to the data directory it was created for or read from, and its
// writer for zarv.conf. The driver owns the one Conf of a run and passes it
// down; the operations take it first. Lookups name the key before the
// section.
#ifndef ZARV_CONFIG_CONF_H_
#define ZARV_CONFIG_CONF_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/data_dir.h"
#include "base/replace_file.h"

struct DataSet;
struct dict_hash;

// A configuration store: empty until conf_create or conf_read binds it to a
// data directory, emptied again by conf_release (and by its end). Binding
// it does not move the log: the driver says where the log goes.
class Conf {
 public:
  Conf();
  ~Conf();
  Conf(const Conf&) = delete;
  Conf& operator=(const Conf&) = delete;

  // The tree held, or null; changed only through conf_set and conf_unset.
  const dict_hash* tree() const { return tree_.get(); }

 private:
  friend void conf_release(Conf& conf);
  friend dict_hash* conf_create(Conf& conf, const DataDir& dir);
  friend dict_hash* conf_read(Conf& conf, const DataDir& dir, bool verbose, int* open_error);
  friend void conf_set(Conf& conf, const char* value, const char* key, const char* section);
  friend void conf_unset(Conf& conf, const char* key, const char* section);
  friend const DataDir* conf_data_dir(const Conf& conf);

  std::unique_ptr<dict_hash> tree_;
  // The store's own copy, on the heap: g++ 14 at -O2 takes the copy into
  // an optional's emptied storage for a use of uninitialized members.
  std::unique_ptr<DataDir> dir_;

 public:
  // Where zarv.conf gave a pair that conf_rewrite_problem may have to
  // name: a data set's key that must be there once, or a value that runs
  // over line ends (a ";" forgotten). Filled by conf_read.
  struct PairLine {
    std::string section;
    std::string key;
    size_t line = 0;
    size_t line_ends = 0;  // in the value
  };
  const std::vector<PairLine>& pair_lines() const { return pair_lines_; }
  // The size of a zarv.conf conf_read refused as over kConfMaxBytes, else 0.
  uint64_t too_big_size() const { return too_big_size_; }

 private:
  std::vector<PairLine> pair_lines_;
  uint64_t too_big_size_ = 0;
};

// Drops the configuration and conf_dir.
void conf_release(Conf& conf);
// A new empty configuration of 32 buckets bound to `dir` (the store keeps a
// copy of it).
dict_hash* conf_create(Conf& conf, const DataDir& dir);
// The largest zarv.conf read: far above any real one (a few hundred bytes;
// every value zarv stores at its longest is some 20 KiB), and a tree of
// the shortest keys it can hold costs a few MB.
constexpr uint64_t kConfMaxBytes = 64 << 10;
// Binds `dir` (even on failure) and reads zarv.conf in it; null when the file
// cannot be opened or parsed. `open_error`, when given, receives the errno
// of a failed open (ENODEV: zarv.conf is not a regular file; EFBIG: it is
// over kConfMaxBytes, Conf::too_big_size), else 0.
dict_hash* conf_read(Conf& conf, const DataDir& dir, bool verbose, int* open_error = nullptr);

// The value text, owned by the store, or null.
const std::string* conf_get(const Conf& conf, const char* key, const char* section);
bool conf_has(const Conf& conf, const char* key, const char* section);
// True when the value reads as a decimal number greater than 0.
bool conf_get_flag(const Conf& conf, const char* key, const char* section);
// "serial" / "lastSync" of the data set's section, else 0. Both are written
// unsigned ("%u") and read back the same way.
uint32_t conf_get_serial(const Conf& conf, const DataSet& set);
uint32_t conf_get_last_sync(const Conf& conf, const DataSet& set);
// The same by request type: 0 for a type outside 3 to 5.
uint32_t conf_get_serial(const Conf& conf, uint32_t type);
uint32_t conf_get_last_sync(const Conf& conf, uint32_t type);
// Whether zarv.conf can hold `value` as one value: it must not hold ";", a
// line end, a zero byte or a double quote.
bool conf_value_storable(const std::string& value);
// Stores copies; replaces the most recently added entry of an existing key.
void conf_set(Conf& conf, const char* value, const char* key, const char* section);
// Removes every entry of `key` in `section`; nothing when there is none.
void conf_unset(Conf& conf, const char* key, const char* section);
// Whether the configuration has the section.
bool conf_has_section(const Conf& conf, const char* section);
// Replaces zarv.conf whole (mode 0600: it holds the access hash) as durably
// as the caller says. 0 on success or when there is no configuration,
// kResultConfWriteFailed otherwise; the previous zarv.conf is then
// untouched. A change whose loss in a power cut costs only a repeated step
// (a new lastSync: a fetch more; an owed mark removed: a hook run more) may
// leave the rename unsynced (Durability::kRenameUnsynced); a new
// configuration, and a new serial or mark above all, must not. *error, when
// given, gets the system's error number of a failed replacement (0 for a
// text that would not read back).
int conf_write(const Conf& conf, Durability durability = Durability::kFull, int* error = nullptr);
// Whether conf_write could write the configuration (the check it makes
// before writing: the text reads back as the same values). When not, names
// in *section and *key the first value, in the order of zarv.conf, that
// spoils it. A run that will rewrite zarv.conf checks first, so that a hand
// edit it cannot write back stops it before anything is fetched. It also
// refuses a data set's "serial", "lastSync" or "actionPending" given twice
// in its section (a hand edit, or a zero byte that joined two lines), which
// would keep the sync from ever settling: then *twice is set and *section
// and *key name it. So is a data set's serial that reads as a negative
// number other than -1 (none), which the sync would take for a serial
// above every answer's: then *negative_serial is set.
bool conf_check_rewrite(const Conf& conf, std::string* section, std::string* key,
                        bool* twice = nullptr, bool* negative_serial = nullptr);
// What conf_check_rewrite finds, as a sentence that names the value and
// what to do ("zarv.conf gives serial twice in [JOBS] (lines 12 and 15);
// keep one of them"; where a value before the second one ran over line
// ends, a ";" forgotten, that line instead), or "" when the configuration
// writes back.
std::string conf_rewrite_problem(const Conf& conf);
// Why conf_read refused a zarv.conf over kConfMaxBytes, with its size and
// what to do, as a sentence.
std::string conf_too_big_problem(const Conf& conf);
// conf_write for a command: kResultOk, or kResultConfWriteFailed with the
// failure logged (and, for want of room, why, as ReportWriteFailure does).
int32_t conf_write_or_fail(const Conf& conf, Durability durability = Durability::kFull);
// The data directory's path the store is bound to, or null.
const char* conf_dir(const Conf& conf);
// The data directory the store is bound to, or null.
const DataDir* conf_data_dir(const Conf& conf);

// `root` in the zarv.conf layout: "[name]\n" for a nested dictionary,
// followed by its entries, "key=value;\n" for a text, in iteration order.
std::string conf_text(const dict_hash& root);

#endif  // ZARV_CONFIG_CONF_H_
