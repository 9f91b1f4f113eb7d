/*
 * Adds UTF-8 validation on top of the byte readers, and makes the random suffixes used in
 * temporary file names.
 */
#include "platform/files.h"

#include <random>

#include "base/utf8.h"

namespace qelvarn::platform {
namespace {

Result<std::string, IoError> require_utf8(Result<std::string, IoError> bytes) {
  // Errors from the reader pass through unchanged.
  if (!bytes) return bytes;
  if (!valid_utf8(*bytes)) return Err(IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace

Result<std::string, IoError> read_text_file(const std::filesystem::path& path) { return require_utf8(read_file(path)); }

Result<std::string, IoError> read_small_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return require_utf8(read_small_file(path, max_bytes));
}

namespace detail {

// Lower case only: Windows' file names ignore case.
std::string random_name_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Each thread seeds its own generator once, so calls need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // sizeof counts the terminating NUL (37), so the bound 35 picks among the 36 listed characters
  // only.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string s(10, 'x');
  for (auto& c : s) c = kChars[pick(gen)];
  return s;
}

}  // namespace detail

}  // namespace qelvarn::platform
