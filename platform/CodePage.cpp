/*
 * Both directions run through one helper that opens, uses and closes an iconv descriptor for each
 * text, so calls share no state.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace qel {
namespace {

std::string Convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  // A CP1250 byte needs at most three UTF-8 bytes, so output space cannot run out: 10 input bytes
  // get 44.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // Saved first, since iconv_close may overwrite errno.
  int err = errno;
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) {
    throw std::runtime_error(std::string("text conversion failed: ") +
                             (err == EILSEQ ? "no such character" : "bad input"));
  }
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

std::string Utf8ToCp1250(std::string_view utf8) { return Convert(utf8, "CP1250", "UTF-8"); }

std::string Cp1250ToUtf8(std::string_view cp1250) { return Convert(cp1250, "UTF-8", "CP1250"); }

}  // namespace qel
