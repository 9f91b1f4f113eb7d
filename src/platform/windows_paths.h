#pragma once
// Paths and access lists for the Windows realisations of the platform layer;
// included by *_windows.cc only.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qelvarn::platform::detail {

// The path as Windows' wide characters for a call, made absolute and given
// the long-path prefix ("\\?\", "\\?\UNC\" for a share) when it is longer
// than the classic limit, so that deep client folders work. A path that has
// a prefix already is left as it is.
std::wstring wide_path(const std::filesystem::path& path);

// Clears the read-only attribute of `path` (a wide_path) when it is set;
// whether it was set.
bool clear_read_only(const std::wstring& path);

// MoveFileExW(from, to, flags) as Windows does it, on Wine too: Windows
// refuses to replace a read-only `to` (ERROR_ACCESS_DENIED), which Wine
// allows, so that refusal is made here before the call. FALSE with the last
// error set on failure. Every rename over an existing file goes through it.
BOOL move_file(const std::wstring& from, const std::wstring& to, DWORD flags);

// The path without a long-path prefix: "\\?\C:\x" as "C:\x", "\\?\UNC\s\x"
// as "\\s\x"; any other path as it is. For the calls that take no prefix
// (a new process's working folder).
std::wstring without_long_prefix(const std::wstring& path);

// UTF-8 text as wide characters (bytes that are not UTF-8 become U+FFFD).
std::wstring wide_from_utf8(std::string_view text);

// A security descriptor with a protected access list that grants only the
// current user full access (inherited by what is created below a folder);
// null when it could not be built.
struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
using OwnerOnlyDescriptor = std::unique_ptr<void, LocalFreeDeleter>;
OwnerOnlyDescriptor owner_only_descriptor();

// Whether `perms` grants nothing to the group and to others (the program's
// owner-only sets).
bool owner_only(std::filesystem::perms perms);

// An ordinary handle closed on destruction.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Ten random lower-case letters and digits, for names of temporary files
// (defined once for both systems, in files.cc).
std::string random_name_suffix();

}  // namespace qelvarn::platform::detail
