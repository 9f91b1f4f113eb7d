/*
 * Converts Windows paths to and from UTF-8 bytes and strips the long-path prefix; encoding goes
 * through the wide-text helper, while decoding is done by hand here.
 */
#include "platform/path_bytes.h"

#include "platform/windows_paths.h"

namespace qelvarn::platform {

std::string path_bytes(const std::filesystem::path& path) {
  return utf8_from_utf16(std::wstring_view(path.native()), /*keep_unpaired=*/true);
}

std::filesystem::path path_from_bytes(std::string_view bytes) {
  std::wstring out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte alone fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4,
    // anything else 0.
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the end of the input, becomes one U+FFFD, and
    // decoding resumes at the very next byte.
    if (len == 0 || i + len > bytes.size()) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    // Code points above 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += len;
  }
  return std::filesystem::path(out);
}

std::filesystem::path without_long_path_prefix(const std::filesystem::path& path) {
  return std::filesystem::path(detail::without_long_prefix(path.native()));
}

bool windows_file_names() { return true; }

}  // namespace qelvarn::platform
