#pragma once
// AppError, the error of every command, and error_to_ipc_string, the one way
// a command failure leaves the native side. Errors are values: they move up
// unchanged and are turned into text once, at the IPC boundary.
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/result.h"

namespace qelvarn {

// An operating-system or custom I/O error. For an OS error the display text
// is the system's message followed by " (os error {code})".
class IoError {
 public:
  enum class Kind {
    NotFound, PermissionDenied, AlreadyExists, InvalidInput, InvalidData,
    UnexpectedEof, WriteZero, Interrupted, Unsupported, Other,
  };

  // From an errno value (what a failed POSIX call left).
  static IoError from_errno(int code);
  static IoError last_os_error();
  static IoError from_error_code(const std::error_code& ec);
  // A custom error: no OS code; the display text is the message.
  static IoError custom(Kind kind, std::string message);

  Kind kind() const { return kind_; }
  int raw_os_error() const { return code_; }  // 0 when custom
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_ = Kind::Other;
  int code_ = 0;
  std::string message_;
};

std::string_view io_kind_name(IoError::Kind kind);

// An error of any other kind, kept only by its texts (its cause chain is not
// shown to the user).
struct OtherError {
  std::string display_text;
  std::string debug_text;
  std::string display() const { return display_text; }
  std::string debug() const { return debug_text; }
};

class AppError {
 public:
  enum class Tag { Api = 0, Unauthorized = 1, WowLauncher = 2, Io = 3, Other = 4 };

  static AppError api(std::string text) { return AppError(Tag::Api, std::move(text)); }
  static AppError unauthorized() { return AppError(Tag::Unauthorized, {}); }
  static AppError wow_launcher(std::string text) { return AppError(Tag::WowLauncher, std::move(text)); }
  static AppError io(IoError e) { AppError a(Tag::Io, {}); a.payload_ = std::move(e); return a; }
  static AppError other(OtherError e) { AppError a(Tag::Other, {}); a.payload_ = std::move(e); return a; }

  AppError(IoError e) : AppError(io(std::move(e))) {}

  Tag tag() const { return tag_; }
  // The Api / WowLauncher payload text (empty for the other alternatives).
  const std::string& text() const { return text_; }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
  const OtherError* other_error() const { return std::get_if<OtherError>(&payload_); }

  std::string display() const;
  std::string debug() const;

  bool operator==(const AppError& o) const { return display() == o.display() && tag_ == o.tag_; }

 private:
  AppError(Tag tag, std::string text) : tag_(tag), text_(std::move(text)) {}
  Tag tag_;
  std::string text_;
  std::variant<std::monostate, IoError, OtherError> payload_;
};

template <class T>
using AppResult = Result<T, AppError>;
using AppStatus = Result<Unit, AppError>;

// A Rust-style debug rendering of a string: double quotes and escapes.
std::string debug_quote(std::string_view s);

namespace detail {
void log_command_failure(const std::string& debug_form);
bool command_failure_log_enabled();
}  // namespace detail

// Logs the failure once at ERROR (target qelvarn_lib::error, field `error`
// holding the debug form) and returns its display text. Works for any error
// type with display() and debug().
template <class E>
std::string error_to_ipc_string(E err) {
  if (detail::command_failure_log_enabled()) detail::log_command_failure(err.debug());
  return err.display();
}

}  // namespace qelvarn
