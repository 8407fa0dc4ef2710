/*
 * Zeroes strings that hold secrets and marks the process non-dumpable.
 */
#include "base/wipe.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>

void Wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void AppendSecret(std::string& text, char c) {
  if (text.size() == text.capacity()) {
    std::string bigger;
    // The added one lets an empty capacity grow: 0 to 1.
    bigger.reserve(2 * text.capacity() + 1);
    bigger.append(text);
    Wipe(text);
    text.swap(bigger);
  }
  text += c;
}

void KeepOutOfDumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
