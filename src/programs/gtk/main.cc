// qelvarn: the desktop program.
#include "app/lib.h"
#include "shell/gtk/gtk_shell.h"

int main() { qelvarn::run_in<qelvarn::GtkShell>(); }
