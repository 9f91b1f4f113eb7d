#pragma once
// session.json: the bearer token of the last sign-in and the user name typed
// for it. load_session never fails (a missing or damaged file reads as the
// empty session and is left as it is); save_session replaces the whole file.
//
// The file holds a secret: it is created owner-only (0600), and a folder the
// store creates for it is owner-only (0700). Saves in this process run one at
// a time; each writes a new temporary file beside the target
// ("session.json.tmp.{random}"), flushes it to disk and renames it over
// session.json, so a reader sees the old or the new record, never a part.
// The token is never logged. Layout (four lines, no line end after "}"):
//   {
//     "token": "..." | null,
//     "last_username": "..." | null
//   }
// Log target: qelvarn_lib::session_store.
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/codec.h"
#include "base/result.h"

namespace qelvarn {

struct SessionFile {
  std::optional<std::string> token;
  std::optional<std::string> last_username;

  bool operator==(const SessionFile&) const = default;
};

SessionFile load_session(const std::filesystem::path& session_path);

Status<IoError> save_session(const std::filesystem::path& session_path, const SessionFile& session);

}  // namespace qelvarn

namespace qelvarn::json {

template <>
struct Record<SessionFile> {
  using T = SessionFile;
  static constexpr std::string_view expecting = "struct SessionFile";
  static constexpr auto fields =
      std::make_tuple(optional("token", &T::token), optional("last_username", &T::last_username));
};

}  // namespace qelvarn::json
