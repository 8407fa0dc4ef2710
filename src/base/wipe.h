// Wiping secrets (the password, texts made from it) from memory once they
// have served, so that a later dump or a reused allocation does not show
// them.
#ifndef ZARV_BASE_WIPE_H_
#define ZARV_BASE_WIPE_H_

#include <string>

// Overwrites the whole buffer of `text`, its spare capacity included, in a
// way the compiler may not drop, and leaves it empty.
void Wipe(std::string& text);

// Appends `c` to a secret: when the buffer must grow, the old one is wiped
// before it is given back, so that no freed block keeps a part of it.
void AppendSecret(std::string& text, char c);

#endif  // ZARV_BASE_WIPE_H_
