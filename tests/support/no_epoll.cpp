// A C library whose epoll_create1 always fails as with no descriptor left
// (EMFILE), loaded with LD_PRELOAD, so that tests/hook_wait.sh sees how a
// hook's wait sleeps without an epoll descriptor. It includes no header
// that declares epoll_create1, so that its own definition is the one taken.
#include <cerrno>

extern "C" int epoll_create1(int) {
  errno = EMFILE;
  return -1;
}
