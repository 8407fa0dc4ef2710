/*
 * Reads a directory's entry names until one ends in ".0".
 */
#include "base/hashed_dir.h"

#include <dirent.h>

#include <cstring>

bool IsHashedDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool hashed = false;
  while (const dirent* entry = readdir(d)) {
    size_t n = strlen(entry->d_name);
    // The length test comes first, so that n - 2 cannot wrap for a one-character name.
    if (n > 2 && strcmp(entry->d_name + n - 2, ".0") == 0) {
      hashed = true;
      break;
    }
  }
  closedir(d);
  return hashed;
}
