#pragma once
// The game client commands: get_client_status, download_wow_client and
// open_client_folder (tasks; the file work runs on the blocking pool), and
// get_user_client_root and get_client_cache_root (inline). The bodies live in
// game/client_download.h; these read the arguments and the folders of
// AppState and turn the results into replies.
#include "ipc/call.h"

namespace qelvarn {

void register_client_commands(CommandTable& table);

}  // namespace qelvarn
