// qelvarn.exe: the desktop program on Windows (a GUI-subsystem program).
#include "app/lib.h"
#include "shell/webview2/webview2_shell.h"

int main() {
  // A GUI program: its standard error is seen by nobody.
  qelvarn::set_fatal_notice(&qelvarn::show_fatal_message);
  qelvarn::run_in<qelvarn::Webview2Shell>();
}
