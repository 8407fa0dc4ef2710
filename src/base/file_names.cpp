/*
 * Splits and joins paths as plain text, at the last slash and without touching the file system.
 */
#include "base/file_names.h"

std::string PathIn(const std::string& dir, const char* name) {
  return dir + "/" + name;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TemporaryPathFor(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "." + path + ".tmp";
  // "data/zarv.conf" becomes "data/.zarv.conf.tmp"; the directory part keeps its slash.
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
}
