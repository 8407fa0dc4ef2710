// A wall clock stopped at ZARV_TEST_NOW (seconds since the epoch), loaded
// with LD_PRELOAD, so that a test can run zarv at any date, after 2038 too,
// natively or under qemu-user. zarv reads the wall clock only through
// time(). faketime cannot stand in: on a 32-bit system its library does not
// replace the 64-bit time calls that a build with _TIME_BITS=64 makes.
//
// Built as a small shared library for the architecture under test by
// tests/time64.sh; it includes no header that declares time(), because it
// defines that symbol under the name of each ABI.
#include <cstdint>
#include <cstdlib>

namespace {

int64_t Now() {
  const char* text = std::getenv("ZARV_TEST_NOW");
  return text ? std::strtoll(text, nullptr, 10) : 0;
}

}  // namespace

#if UINTPTR_MAX > 0xFFFFFFFFu
// A 64-bit system: time_t is 64 bits wide.
extern "C" int64_t FixedTime(int64_t* out) __asm__("time");
int64_t FixedTime(int64_t* out) {
  const int64_t now = Now();
  if (out) *out = now;
  return now;
}
#else
// A 32-bit system: a build with 64-bit times calls __time64, one without
// calls time(), whose 32-bit time_t cannot hold a time after 2038-01-19
// 03:14:07 (glibc then answers -1, as here).
extern "C" int64_t FixedTime64(int64_t* out) __asm__("__time64");
int64_t FixedTime64(int64_t* out) {
  const int64_t now = Now();
  if (out) *out = now;
  return now;
}
extern "C" int32_t FixedTime32(int32_t* out) __asm__("time");
int32_t FixedTime32(int32_t* out) {
  const int64_t now = Now();
  const int32_t narrow = now > INT32_MAX ? -1 : static_cast<int32_t>(now);
  if (out) *out = narrow;
  return narrow;
}
#endif
