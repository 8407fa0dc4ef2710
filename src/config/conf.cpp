#include "config/conf.h"

#include <cstdio>

#include "base/data_set.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/result_code.h"
#include "base/text.h"
#include "config/conf_parser.h"
#include "containers/dict_hash.h"

namespace {

std::unique_ptr<dict_hash> g_conf;
// The data directory; bound only while g_dir_bound is set.
std::string g_dir;
bool g_dir_bound = false;

constexpr const char* kConfFile = "zarv.conf";

void Bind(const std::string& dir) {
  g_dir = dir;
  g_dir_bound = true;
  SetLogDirectory(g_dir.c_str());
}

dict_hash* FindSection(const char* section) {
  if (!g_conf || !section) return nullptr;
  node_value* v = dict_hash_find_typed(*g_conf, section, ntDict);
  return v ? v->dict() : nullptr;
}

int32_t SectionNumber(uint32_t type, const char* key) {
  const DataSet* set = FindDataSet(type);
  const std::string* text = set ? conf_get(key, set->section) : nullptr;
  return text ? ParseInt32(text->c_str()) : 0;
}

void AppendDict(std::string& out, const dict_hash& dict) {
  std::unique_ptr<dict_hash_iter> cursor;
  while (const dict_hash_node* n = dict_hash_next(dict, cursor)) {
    if (const std::string* text = n->value.text()) {
      out += n->key + "=" + *text + ";\n";
    } else if (const dict_hash* nested = n->value.dict()) {
      out += "[" + n->key + "]\n";
      AppendDict(out, *nested);
    }
  }
}

}  // namespace

void conf_release() {
  dict_hash_free(g_conf);
  g_dir.clear();
  g_dir_bound = false;
  SetLogDirectory(nullptr);
}

dict_hash* conf_create(const std::string& dir) {
  conf_release();
  g_conf = dict_hash_new(32);
  Bind(dir);
  return g_conf.get();
}

dict_hash* conf_read(const std::string& dir, bool verbose) {
  conf_release();
  Bind(dir);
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
  const node_value* v = dict_hash_find_typed(*dict, key, ntString);
  return v ? v->text() : nullptr;
}

bool conf_has(const char* key, const char* section) {
  return conf_get(key, section) != nullptr;
}

bool conf_get_flag(const char* key, const char* section) {
  const std::string* text = conf_get(key, section);
  return text && ParseInt32(text->c_str()) > 0;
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
  if (!g_conf || !g_dir_bound) return kResultOk;
  ReplaceStatus status = ReplaceFile(g_dir + "/" + kConfFile, conf_text(*g_conf), 0600);
  // A directory that could not be synced after the rename holds the new file.
  bool written = status == ReplaceStatus::kOk || status == ReplaceStatus::kDirNotSynced;
  return written ? kResultOk : kResultConfWriteFailed;
}

bool conf_write_or_fail(int32_t* result) {
  if (conf_write() == kResultOk) return true;
  WriteLog("Error: writing zarv.conf failed\n");
  if (*result == kResultOk) *result = kResultConfWriteFailed;
  return false;
}

const char* conf_dir() {
  return g_dir_bound ? g_dir.c_str() : nullptr;
}

std::string conf_text(const dict_hash& root) {
  std::string out;
  AppendDict(out, root);
  return out;
}
