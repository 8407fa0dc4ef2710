#include "service/access_hash.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/wipe.h"
#include "service/request.h"

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `format` takes two texts; the whole result is kept, however long. Made
// in *out, so that the one copy of a secret in it is the one to wipe.
void FormatPair(const std::string& format, const char* first, const char* second,
                std::string* out) {
  int n = snprintf(nullptr, 0, format.c_str(), first, second);
  if (n <= 0) return;
  // The first snprintf only measured. The extra byte holds the terminator the second one writes,
  // and the resize drops it again.
  out->assign(static_cast<size_t>(n) + 1, '\0');
  snprintf(out->data(), out->size(), format.c_str(), first, second);
  out->resize(static_cast<size_t>(n));
}

}  // namespace

std::string MakeAccessHash(const char* login, const char* passwd) {
  const std::optional<std::string> format = UnscrambleText(AccessHashFormatRecord());
  if (!format) return "";
  std::string text;
  FormatPair(*format, login ? login : "", passwd ? passwd : "", &text);

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  bool made = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), text.data(), text.size()) == 1 &&
              EVP_DigestFinal_ex(ctx.get(), digest, &digest_length) == 1;
  Wipe(text);  // it holds the password
  if (!made) return "";
  return Base64Encode(digest, static_cast<int>(digest_length)).value_or("");
}

std::optional<std::string> Base64Encode(const unsigned char* bytes, int count) {
  if (!bytes || count <= 0) return std::nullopt;
  const size_t n = static_cast<size_t>(count);
  std::string out;
  // Four characters for each started group of three bytes: the 16 bytes of an MD5 digest give (16
  // + 2) / 3 * 4 = 24.
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    const size_t left = n - i;
    const unsigned b0 = bytes[i];
    const unsigned b1 = left > 1 ? bytes[i + 1] : 0;
    const unsigned b2 = left > 2 ? bytes[i + 2] : 0;
    // Missing bytes count as zero bits and their characters become '='. The single byte 0x4D gives
    // the indexes 19 and 16, so "TQ==".
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += left > 1 ? kBase64Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out += left > 2 ? kBase64Alphabet[b2 & 0x3F] : '=';
  }
  return out;
}
