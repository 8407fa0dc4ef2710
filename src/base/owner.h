// The owner rule for a run as root (sudo, or a system timer) on another
// user's data directory: what zarv writes there stays that user's, so that
// their next run can read and replace it. Modes are left as they are.
#ifndef ZARV_BASE_OWNER_H_
#define ZARV_BASE_OWNER_H_

#include <string>

// As root, gives the file open as `fd`, about to replace `path`, the owner
// and group of the file at `path`, or of the directory that holds `path`
// when there is no file there yet. Does nothing for any other user.
void KeepOwner(int fd, const std::string& path);

// As root, gives the file open as `fd`, just created at `path`, the owner
// and group of the directory that holds it. Does nothing for any other user.
void GiveDirectoryOwner(int fd, const std::string& path);

#endif  // ZARV_BASE_OWNER_H_
