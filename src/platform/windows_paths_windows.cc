/*
 * Provides the Windows helpers for the platform layer. It converts paths to and from the long-path
 * form and clears the read-only attribute. It renames a file while refusing a read-only target,
 * and converts UTF-8 to UTF-16. It also builds an owner-only security descriptor from the process
 * token's user. Callers that rename over a file pair clear_read_only with move_file, as
 * replace_program_file does.
 */
#include "platform/windows_paths.h"

#include <sddl.h>

#include <vector>

namespace qelvarn::platform::detail {

std::wstring wide_path(const std::filesystem::path& path) {
  std::wstring w = path.native();
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  // Below the classic limit (less room for a file name in a folder) the
  // path goes as it is; relative paths keep their meaning that way too.
  if (w.size() < 240) return w;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // If absolute() fails, the path goes out as given, without a prefix.
  if (ec) return w;
  // With the prefix, Windows no longer resolves ".", ".." or forward slashes itself, so the path
  // is normalised and given backslashes here first.
  std::wstring a = abs.lexically_normal().make_preferred().native();
  // A share path \\srv\s\x loses its two leading backslashes and becomes \\?\UNC\srv\s\x.
  if (a.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + a.substr(2);
  return L"\\\\?\\" + a;
}

std::wstring without_long_prefix(const std::wstring& path) {
  // The UNC form is checked first because it also starts with \\?\; it drops 8 characters and
  // regains "\\", while \\?\C:\x drops 4.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

bool clear_read_only(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A missing file, or one without the attribute, gives false, so a caller restores only what it
  // changed.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  return ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

BOOL move_file(const std::wstring& from, const std::wstring& to, DWORD flags) {
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    const DWORD attributes = ::GetFileAttributesW(to.c_str());
    // Only a read-only file target is refused; a directory target is left to MoveFileExW. Without
    // the replace flag nothing is checked.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  return ::MoveFileExW(from.c_str(), to.c_str(), flags);
}

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures the length in UTF-16 units; if it fails, n is 0 and the result is
  // empty.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

OwnerOnlyDescriptor owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  // Closes the token on every return below, failures included.
  UniqueHandle own_token(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return nullptr;
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return nullptr;
  // P: protected (nothing inherited from above); OICI: files and folders
  // created below inherit the entry; FA: full access; only the user.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The system allocates the descriptor with LocalAlloc; OwnerOnlyDescriptor frees it with
  // LocalFree.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return nullptr;
  return OwnerOnlyDescriptor(sd);
}

bool owner_only(std::filesystem::perms p) {
  using P = std::filesystem::perms;
  // The owner bits are ignored: 0700 and 0600 give true, and 0640 gives false because of the group
  // read bit.
  return (p & (P::group_all | P::others_all)) == P::none;
}

}  // namespace qelvarn::platform::detail
