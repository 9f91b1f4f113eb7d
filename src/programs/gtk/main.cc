// qelvarn: the desktop program.
#include "shell/embedded_assets.h"
#include "app/lib.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  qelvarn::run(qelvarn::embedded_asset_set(),
               [](qelvarn::GeneratedContext ctx, qelvarn::ShellDescription desc)
                   -> qelvarn::Result<std::unique_ptr<qelvarn::RunnableShell>, std::string> {
                 return std::unique_ptr<qelvarn::RunnableShell>(
                     std::make_unique<qelvarn::GtkShell>(std::move(ctx), std::move(desc)));
               });
}
