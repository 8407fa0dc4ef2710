#include "config/conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "config/conf_parser.h"

namespace {

std::unique_ptr<dict_hash> g_conf;
// The data directory; bound only while g_dir_bound is set.
std::string g_dir;
bool g_dir_bound = false;

constexpr const char* kConfFile = "zarv.conf";

dict_hash* FindSection(const char* section) {
  if (!g_conf || !section) return nullptr;
  node_value* v = dict_hash_find_typed(*g_conf, section, ntDict);
  return v ? v->dict.get() : nullptr;
}

int32_t SectionNumber(uint32_t type, const char* key) {
  const std::string* text = conf_get(key, conf_section_name(type));
  return text ? conf_parse_int(text->c_str()) : 0;
}

// Writes the whole file, then makes sure it is on the disk.
bool WriteAndSync(FILE* out) {
  conf_write_dict(out, *g_conf);
  if (fflush(out) != 0 || ferror(out)) return false;
  return fsync(fileno(out)) == 0;
}

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void conf_release() {
  dict_hash_free(g_conf);
  g_dir.clear();
  g_dir_bound = false;
}

dict_hash* conf_create(const std::string& dir) {
  conf_release();
  g_conf = dict_hash_new(32);
  g_dir = dir;
  g_dir_bound = true;
  return g_conf.get();
}

dict_hash* conf_read(const std::string& dir, bool verbose) {
  conf_release();
  g_dir = dir;
  g_dir_bound = true;
  std::string path = dir + "/" + kConfFile;
  FILE* in = fopen(path.c_str(), "r");
  if (!in) return nullptr;
  g_conf = conf_parse_file(in, verbose);
  // A read error (zarv.conf being a directory, say) is no configuration.
  if (ferror(in)) dict_hash_free(g_conf);
  fclose(in);
  return g_conf.get();
}

const std::string* conf_get(const char* key, const char* section) {
  dict_hash* dict = FindSection(section);
  if (!dict || !key) return nullptr;
  node_value* v = dict_hash_find_typed(*dict, key, ntString);
  return v ? v->text.get() : nullptr;
}

bool conf_has(const char* key, const char* section) {
  return conf_get(key, section) != nullptr;
}

bool conf_get_flag(const char* key, const char* section) {
  const std::string* text = conf_get(key, section);
  return text && conf_parse_int(text->c_str()) > 0;
}

int32_t conf_get_serial(uint32_t type) {
  return SectionNumber(type, "serial");
}

int32_t conf_get_last_sync(uint32_t type) {
  return SectionNumber(type, "lastSync");
}

void conf_set(const char* value, const char* key, const char* section) {
  if (!g_conf || !value || !key || !section) return;
  dict_hash* dict = FindSection(section);
  if (!dict) {
    dict_hash_add(*g_conf, section, make_dict_value(dict_hash_new(8)));
    dict = FindSection(section);
  }
  if (dict_hash_find(*dict, key)) dict_hash_remove(*dict, key);
  dict_hash_add(*dict, key, make_string_value(value));
}

int conf_write() {
  if (!g_conf || !g_dir_bound) return 0;
  const std::string& dir = g_dir;
  std::string path = dir + "/" + kConfFile;
  std::string temp = dir + "/.zarv.conf.XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600: the file holds the access hash.
  int fd = mkstemp(name.data());
  if (fd < 0) return kConfWriteFailed;
  FILE* out = fdopen(fd, "w");
  if (!out) {
    close(fd);
    unlink(name.data());
    return kConfWriteFailed;
  }
  bool ok = WriteAndSync(out);
  ok = (fclose(out) == 0) && ok;
  if (!ok || rename(name.data(), path.c_str()) != 0) {
    unlink(name.data());
    return kConfWriteFailed;
  }
  SyncDirectory(dir);
  return 0;
}

const char* conf_dir() {
  return g_dir_bound ? g_dir.c_str() : nullptr;
}

const char* conf_section_name(uint32_t type) {
  static const char* const kSections[] = {"TARGETS", "CHANNELS", "JOBS"};
  return type >= 3 && type <= 5 ? kSections[type - 3] : nullptr;
}

void conf_write_dict(FILE* out, const dict_hash& dict) {
  std::unique_ptr<dict_hash_iter> cursor;
  while (dict_hash_node* n = dict_hash_next(dict, cursor)) {
    if (n->value.type == ntString && n->value.text) {
      fprintf(out, "%s=%s;\n", n->key.c_str(), n->value.text->c_str());
    } else if (n->value.type == ntDict && n->value.dict) {
      fprintf(out, "[%s]\n", n->key.c_str());
      conf_write_dict(out, *n->value.dict);
    }
  }
}

int32_t conf_parse_int(const char* text) {
  if (!text) return 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
