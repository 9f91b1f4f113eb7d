#pragma once
// UTF-8 checks and the display text of byte strings (paths, server texts).
// Header-only so that the stand-alone JSON library uses the same rules.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelvarn {

// The length of the well-formed UTF-8 sequence that starts at `s[i]`, or 0
// when none does (a stray or cut-short byte, an overlong form, a surrogate, a
// value above U+10FFFF).
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto cont = [&](std::size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// True when `text` is well-formed UTF-8.
inline bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// `s` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
inline std::string display_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

// UTF-16 text (Windows' wide strings) as UTF-8. Each unpaired surrogate is
// replaced by U+FFFD, or, with `keep_unpaired`, written as its own three
// bytes (generalised UTF-8, which keeps every wide name apart).
template <class Char>
std::string utf8_from_utf16(std::basic_string_view<Char> s, bool keep_unpaired = false) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = static_cast<char16_t>(s[i]);
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const char32_t next = i + 1 < s.size() ? static_cast<char16_t>(s[i + 1]) : 0;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF && !keep_unpaired) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-16 text as UTF-8 for display: unpaired surrogates become U+FFFD.
template <class Char>
std::string display_utf16(std::basic_string_view<Char> s) {
  return utf8_from_utf16(s);
}

// A path as text for the page and for messages: its bytes, each byte that is
// not part of well-formed UTF-8 replaced by U+FFFD (on Windows its UTF-16
// name, each unpaired surrogate replaced by U+FFFD).
inline std::string display_path(const std::filesystem::path& p) {
#ifdef _WIN32
  return display_utf16(std::wstring_view(p.native()));
#else
  return display_text(p.native());
#endif
}

}  // namespace qelvarn
