// qelvarn.exe: the desktop program on Windows (a GUI-subsystem program).
#include "app/lib.h"
#include "shell/webview2/webview2_shell.h"

int main() { qelvarn::run_in<qelvarn::Webview2Shell>(); }
