// The passwd entry of a user, for the messages that name an owner and for
// a root run that becomes one.
#ifndef ZARV_BASE_ACCOUNT_H_
#define ZARV_BASE_ACCOUNT_H_

#include <sys/types.h>

#include <optional>
#include <string>

// The passwd entry of a user, copied out of the C library's buffer.
struct Account {
  std::string name;
  std::string home;
  std::string shell;
  gid_t gid = 0;
};

// The entry of `uid`, or none.
std::optional<Account> AccountOf(uid_t uid);

// The name of `uid`, or its number when it has no entry.
std::string UserName(uid_t uid);

#endif  // ZARV_BASE_ACCOUNT_H_
