/*
 * Looks up a uid's passwd entry and falls back to the number for names.
 */
#include "base/account.h"

#include <pwd.h>

#include <vector>

std::optional<Account> AccountOf(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  // Copies the strings: the entry's pointers lead into `buffer`, which dies on return.
  return Account{found->pw_name, found->pw_dir, found->pw_shell ? found->pw_shell : "",
                 found->pw_gid};
}

std::string UserName(uid_t uid) {
  const std::optional<Account> account = AccountOf(uid);
  return account ? account->name : std::to_string(uid);
}
