/*
 * Turns errno values and std::error_code values into IoError values, and renders IoError and
 * AppError as display and debug text. from_errno maps the code to a Kind, keeps the code and takes
 * the message from strerror. last_os_error and system-category error codes go through it, while
 * custom leaves the code at 0. Whether the code is non-zero decides between the OS form and the
 * custom form of each text. The detail functions let error_to_ipc_string check the ERROR level
 * before it builds the debug text it logs.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

#include "log/log.h"

namespace qelvarn {
namespace {

// Several errno values share one Kind (EACCES and EPERM both give PermissionDenied). Any value not
// listed here, 0 included, becomes Other.
IoError::Kind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoError::Kind::NotFound;
    case EACCES:
    case EPERM: return IoError::Kind::PermissionDenied;
    case EEXIST: return IoError::Kind::AlreadyExists;
    case EINVAL: return IoError::Kind::InvalidInput;
    case EINTR: return IoError::Kind::Interrupted;
    case ENOSYS:
    case ENOTSUP: return IoError::Kind::Unsupported;
    default: return IoError::Kind::Other;
  }
}

}  // namespace

std::string_view io_kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::NotFound: return "NotFound";
    case IoError::Kind::PermissionDenied: return "PermissionDenied";
    case IoError::Kind::AlreadyExists: return "AlreadyExists";
    case IoError::Kind::InvalidInput: return "InvalidInput";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::UnexpectedEof: return "UnexpectedEof";
    case IoError::Kind::WriteZero: return "WriteZero";
    case IoError::Kind::Interrupted: return "Interrupted";
    case IoError::Kind::Unsupported: return "Unsupported";
    case IoError::Kind::Other: return "Other";
  }
  // Reached only when `kind` holds a value outside the ten enumerators, which the switch covers
  // one by one.
  return "Other";
}

IoError IoError::from_errno(int code) {
  IoError e;
  e.kind_ = kind_of_errno(code);
  e.code_ = code;
  e.message_ = std::strerror(code);
  return e;
}

IoError IoError::last_os_error() { return from_errno(errno); }

IoError IoError::from_error_code(const std::error_code& ec) {
  // Only the generic and system categories are read as errno-style codes. Any other category keeps
  // just its message under Kind::Other, with code 0.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) return from_errno(ec.value());
  return custom(Kind::Other, ec.message());
}

IoError IoError::custom(Kind kind, std::string message) {
  IoError e;
  e.kind_ = kind;
  e.message_ = std::move(message);
  return e;
}

std::string IoError::display() const {
  // A code of 0 marks a custom error, so the message stands alone. from_errno(0) therefore also
  // displays and debugs in the custom form.
  if (code_ != 0) return message_ + " (os error " + std::to_string(code_) + ")";
  return message_;
}

std::string IoError::debug() const {
  if (code_ != 0)
    return "Os { code: " + std::to_string(code_) + ", kind: " + std::string(io_kind_name(kind_)) +
           ", message: " + debug_quote(message_) + " }";
  // The custom form names the kind and the quoted message but no code.
  return "Custom { kind: " + std::string(io_kind_name(kind_)) + ", error: " + debug_quote(message_) + " }";
}

// Uses the log module's quoting, so the debug texts built here quote strings the same way.
std::string debug_quote(std::string_view s) { return log::quoted(s); }

std::string AppError::display() const {
  switch (tag_) {
    // Only Api and WowLauncher read text_. Io and Other read the payload variant, which the
    // matching factory filled.
    case Tag::Api: return "orchestrator API error: " + text_;
    case Tag::Unauthorized: return "unauthorized";
    case Tag::WowLauncher: return "wow launcher error: " + text_;
    case Tag::Io: return "io error: " + std::get<IoError>(payload_).display();
    // Other shows its own display text with no prefix, unlike the other tags.
    case Tag::Other: return std::get<OtherError>(payload_).display();
  }
  return {};
}

std::string AppError::debug() const {
  switch (tag_) {
    case Tag::Api: return "Api(" + debug_quote(text_) + ")";
    case Tag::Unauthorized: return "Unauthorized";
    case Tag::WowLauncher: return "WowLauncher(" + debug_quote(text_) + ")";
    case Tag::Io: return "Io(" + std::get<IoError>(payload_).debug() + ")";
    case Tag::Other: return "Other(" + std::get<OtherError>(payload_).debug() + ")";
  }
  return {};
}

namespace detail {
// Checked first so that the debug form, which can be long, is built only when an ERROR record for
// this target would be kept.
bool command_failure_log_enabled() { return log::enabled(log::Level::Error, "qelvarn_lib::error"); }
void log_command_failure(const std::string& debug_form) {
  log::error("qelvarn_lib::error", "command failed", {{"error", debug_form}});
}
}  // namespace detail

}  // namespace qelvarn
