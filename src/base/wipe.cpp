#include "base/wipe.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>

namespace {

// The dumpable state before KeepOutOfDumps, or -1 while none was taken.
int g_dumpable_before = -1;

}  // namespace

void Wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void AppendSecret(std::string& text, char c) {
  if (text.size() == text.capacity()) {
    std::string bigger;
    bigger.reserve(2 * text.capacity() + 1);
    bigger.append(text);
    Wipe(text);
    text.swap(bigger);
  }
  text += c;
}

void KeepOutOfDumps() {
  int before = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && g_dumpable_before < 0) g_dumpable_before = before;
}

void AllowDumpsAgain() {
  if (g_dumpable_before > 0) prctl(PR_SET_DUMPABLE, g_dumpable_before, 0, 0, 0);
  g_dumpable_before = -1;
}
