#pragma once
// What the player is told when the system's WebView2 runtime cannot serve the
// Windows window: none is installed, or the one installed is older than the
// window needs. Pure text, chosen from the system's version; the Windows
// window shows it in a message box.
#include <string>
#include <string_view>

namespace qelvarn::runtime_text {

// How every message of a program that cannot start begins.
inline constexpr std::string_view kCannotStart = "Qelvarn ne peut pas démarrer : ";
inline constexpr std::string_view kInstallRuntime =
    "Installez le runtime Microsoft Edge WebView2, puis relancez Qelvarn.";

// A Windows version as the system reports it: 6.1 is Windows 7, 6.2
// Windows 8, 6.3 Windows 8.1, 10.0 Windows 10 and 11; 0.0 when it could not
// be read.
struct WindowsVersion {
  unsigned major = 0;
  unsigned minor = 0;
};

// The text for a runtime that is missing (`installed` empty) or older than
// `minimum` (`installed` is its version). The last runtime a Windows older
// than 10 receives is older than the window needs, so there the player is
// told that Qelvarn needs Windows 10 or later, never to install or update the
// runtime. Elsewhere, and when the version is unknown: install the runtime,
// or update it.
std::string unusable_runtime(WindowsVersion system, std::string_view installed, std::string_view minimum);

}  // namespace qelvarn::runtime_text
