// Secrets (the password, texts made from it) in memory: wiped once they
// have served, so that a reused allocation does not show them, and out of
// any dump while they are there.
#ifndef ZARV_BASE_WIPE_H_
#define ZARV_BASE_WIPE_H_

#include <string>

// Overwrites the whole buffer of `text`, its spare capacity included, in a
// way the compiler may not drop, and leaves it empty.
void Wipe(std::string& text);

// Appends `c` to a secret: when the buffer must grow, the old one is wiped
// before it is given back, so that no freed block keeps a part of it.
void AppendSecret(std::string& text, char c);

// Keeps the process out of core dumps and away from debuggers of the same
// user (not dumpable), for the rest of its life: a secret may be in memory
// anywhere, in libcurl's copies too. A program it executes is dumpable
// again, as exec makes it.
void KeepOutOfDumps();

#endif  // ZARV_BASE_WIPE_H_
