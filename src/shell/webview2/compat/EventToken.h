#pragma once
// WebView2.h includes "EventToken.h" for the event registration token. MinGW
// ships that declaration as <eventtoken.h>, which a case-sensitive file
// system does not find under the SDK's spelling; this header stands in for
// it. Put this folder on the include path of every file that includes
// WebView2.h.
#include <eventtoken.h>
