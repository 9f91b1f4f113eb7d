#pragma once
// Test helper: symbolic links and the system's error texts on either system.
//
// Windows lets a program make symbolic links only with a privilege or in
// developer mode, and Wine 8 makes none at all (CreateSymbolicLinkW reports
// success and leaves nothing; FSCTL_SET_REPARSE_POINT fails): make_symlink
// then says false and the test leaves out what needs a link.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows_error.h"
#else
#include "base/error.h"
#endif

#include <cerrno>
#include <filesystem>
#include <string>

namespace qelvarn::testing {

// Makes `link` naming `target` (a folder link when `folder`); whether the
// link is there afterwards.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false) {
#ifdef _WIN32
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  if (folder) std::filesystem::create_directory_symlink(target, link);
  else std::filesystem::create_symlink(target, link);
  return true;
#endif
}

// Whether links can be made in `dir` (tries one and removes it).
inline bool can_make_symlinks(const std::filesystem::path& dir) {
  const auto probe = dir / ".link-probe";
  const bool made = make_symlink(dir, probe, true);
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return made;
}

inline constexpr const char* kNoSymlinks = "this system makes no symbolic links for this user (Wine 8 makes none)";

// The text an I/O error of the system carries: `posix_errno` on POSIX
// systems, `windows_code` on Windows.
inline std::string os_error_text([[maybe_unused]] int posix_errno, [[maybe_unused]] unsigned long windows_code) {
#ifdef _WIN32
  return platform::detail::windows_error(windows_code).display();
#else
  return IoError::from_errno(posix_errno).display();
#endif
}

#ifdef _WIN32
// Holds a file open for one scope as a running game holds its files: others
// may read it (unless `share_read` is false), none may write, delete or
// rename over it. With `share_delete` it is held as a running program's file
// is: it may be renamed, not replaced.
class HeldOpen {
 public:
  explicit HeldOpen(const std::filesystem::path& path, bool share_read = true, bool share_delete = false)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ,
                              (share_read ? FILE_SHARE_READ : 0) | (share_delete ? FILE_SHARE_DELETE : 0), nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (held()) ::CloseHandle(handle_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Whether this Windows program runs under Wine.
inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Whether `path` carries a protected access list (nothing inherited from
// above) whose every entry allows only the current user. Wine keeps no
// access lists: it maps them onto the POSIX mode bits and reads them back as
// entries for the owner, SYSTEM and (for what others may do) Everyone,
// never protected. There the test is that only the user and SYSTEM appear.
inline bool owner_only_access(const std::filesystem::path& path) {
  const bool wine = under_wine();
  PSID system = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) return false;
  struct FreeSid {
    PSID sid;
    ~FreeSid() { ::FreeSid(sid); }
  } free_system{system};
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  const bool have_user = size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!have_user) return false;
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  DWORD needed = 0;
  ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::string sd(needed, '\0');
  if (!needed || !::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), needed, &needed)) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorControl(sd.data(), &control, &revision) ||
      !::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) || !present || !dacl)
    return false;
  if ((!wine && !(control & SE_DACL_PROTECTED)) || dacl->AceCount == 0) return false;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    if (!::EqualSid(sid, me) && !(wine && ::EqualSid(sid, system))) return false;
  }
  return true;
}
#endif

}  // namespace qelvarn::testing
