/*
 * Builds the French message shown when WebView2 cannot be used, choosing one of three texts from
 * the Windows version and the installed runtime version.
 */
#include "shell/runtime_text.h"

namespace qelvarn::runtime_text {

std::string unusable_runtime(WindowsVersion system, std::string_view installed, std::string_view minimum) {
  std::string text(kCannotStart);
  // A version of 0.0 means unknown, and unknown is treated like Windows 10 or later, so the player
  // is told to install or update the runtime.
  bool known = system.major != 0 || system.minor != 0;
  if (known && system.major < 10) {
    text += "cette version de Windows ne peut pas recevoir le runtime Microsoft Edge WebView2 dont Qelvarn a besoin "
            "(version ";
    text += minimum;
    text += " ou plus récente).\n\nQelvarn demande Windows 10 ou une version plus récente.";
  } else if (installed.empty()) {
    text += "le runtime Microsoft Edge WebView2 est introuvable.\n\n";
    text += kInstallRuntime;
  } else {
    text += "le runtime Microsoft Edge WebView2 installé (version ";
    text += installed;
    text += ") est trop ancien : Qelvarn demande la version ";
    text += minimum;
    text += " ou une version plus récente.\n\nMettez à jour le runtime Microsoft Edge WebView2, puis relancez Qelvarn.";
  }
  return text;
}

}  // namespace qelvarn::runtime_text
