// qelvarn.exe: the desktop program on Windows (a GUI-subsystem program).
#include "shell/embedded_assets.h"
#include "app/lib.h"
#include "shell/webview2/webview2_shell.h"

int main() {
  qelvarn::run(qelvarn::embedded_asset_set(),
               [](qelvarn::GeneratedContext ctx, qelvarn::ShellDescription desc)
                   -> qelvarn::Result<std::unique_ptr<qelvarn::RunnableShell>, std::string> {
                 return std::unique_ptr<qelvarn::RunnableShell>(
                     std::make_unique<qelvarn::Webview2Shell>(std::move(ctx), std::move(desc)));
               });
}
