#pragma once
// Download and installation of game clients.
//
// download_wow_client fetches the archive of one expansion from its source,
// reports progress as "client:download_progress" events, then extracts a zip
// archive into the client folder (on the blocking pool) or, for a RAR archive,
// leaves it beside the client folder for the user ("rar_manual").
//
// Failures are plain texts that go to the user unchanged. A response outside
// 200-299 is a failure carrying its status ("404 Not Found"); it never
// becomes an archive file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/client_folders.h"
#include "base/events.h"
#include "base/result.h"
#include "runtime/runtime.h"

namespace qelvarn {

inline constexpr std::string_view kDownloadProgressEvent = "client:download_progress";
// The built-in sources: a short link that redirects to a zip of the wotlk
// client, and a RAR of the tbc client on a public file archive. The settings
// named below replace them when given.
inline constexpr const char* DEFAULT_CLIENT_URL_WOTLK = "https://qelvarn.example/get/wotlk";
inline constexpr const char* DEFAULT_CLIENT_URL_TBC =
    "https://archive.example.org/download/wow-tbc/World%20of%20Warcraft%202.4.3.rar";
inline constexpr const char* kClientUrlWotlkEnv = "QELVARN_CLIENT_URL_WOTLK";
inline constexpr const char* kClientUrlTbcEnv = "QELVARN_CLIENT_URL_TBC";

struct DownloadSource {
  std::string key;  // expansion key, matched exactly
  std::string url;
};

// The two sources, wotlk then tbc, at the given addresses (the settings'
// client_url_wotlk and client_url_tbc).
std::vector<DownloadSource> download_sources(std::string wotlk_url = DEFAULT_CLIENT_URL_WOTLK,
                                             std::string tbc_url = DEFAULT_CLIENT_URL_TBC);

// True when the address names a RAR archive: its path (before any query or
// fragment), lower-cased, ends in ".rar".
bool url_is_rar(std::string_view url);

struct DownloadProgress {
  std::string state;  // downloading, rar_manual, extracting, done, error
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string message;
};

// The event payload: compact JSON, keys in field order.
std::string download_progress_json(const DownloadProgress& p);
// "12 MB / 340 MB": each amount in whole mebibytes, rounded.
std::string progress_text(std::uint64_t bytes_done, std::uint64_t bytes_total);
std::string mebibytes_text(std::uint64_t bytes);

// With a `state_key` (the download's own), the event is a state of that
// download (EventSink::emit_state): a newer one replaces it while it waits
// for the page. The first and the last event of a download have none.
void emit_download_progress(EventSink& sink, std::string state, std::uint64_t bytes_done, std::uint64_t bytes_total,
                            std::string message, std::string_view state_key = {});

// How a download hands its body to the disk. The defaults serve the command;
// the two hooks are seams for tests.
struct DownloadWriting {
  // Received bytes waiting for the writer, at most; while this much waits
  // the transfer is paused (a single chunk larger than it is still taken).
  std::uint64_t queue_limit = 8u << 20;
  // Called on the writer's thread before each write.
  std::function<void()> before_write;
  // Called on the HTTP I/O thread after each chunk is queued, with the bytes
  // then waiting.
  std::function<void(std::uint64_t queued)> on_queued;
};

// The whole download command. `sources` gives the addresses, `roots` the
// wotlk folder; other clients live under `user_client_root`. Any thread of
// the runtime may run it.
//
// Where the work runs: the transfer on the HTTP stack's one I/O thread, which
// only queues each received chunk; the archive file is created and written
// on the blocking pool, behind a queue of at most `writing.queue_limit`
// bytes, and the transfer is paused while that queue is full, so a slow disk
// delays no other request. Each "downloading" event is sent from the writer
// once its chunk is written, with the bytes written so far. The extraction
// runs on the blocking pool too.
rt::Task<Result<Unit, std::string>> download_wow_client(std::vector<DownloadSource> sources, ClientRoots roots,
                                                        std::filesystem::path user_client_root,
                                                        std::shared_ptr<EventSink> events, std::string expansion,
                                                        DownloadWriting writing = {});

// ---- client status and folders -------------------------------------------

struct ClientStatus {
  std::string expansion;  // wotlk, tbc, vanilla, cataclysm
  std::filesystem::path path;
  bool present = false;   // Wow.exe a regular file and Data a folder
};

ClientStatus client_status_of(std::string expansion, std::filesystem::path root);
// The four clients in the order wotlk, tbc, vanilla, cataclysm: wotlk_root,
// then {user_client_root}/tbc, /vanilla, /cataclysm.
std::vector<ClientStatus> client_statuses(const ClientRoots& roots, const std::filesystem::path& user_client_root);
// A compact JSON list of {"expansion","path","present"} objects.
std::string client_statuses_json(const std::vector<ClientStatus>& list);

// The folder that open_client_folder shows: wotlk_root for "wotlk", otherwise
// {user_client_root}/{name} for one plain folder name. Anything else (empty,
// ".", "..", a slash, a backslash or a colon) is refused with a text.
Result<std::filesystem::path, std::string> client_folder_to_open(const ClientRoots& roots,
                                                                 const std::filesystem::path& user_client_root,
                                                                 std::string_view expansion);
// Creates the folder (a failure is ignored) and opens it in the desktop's file
// browser without waiting for it. Failure: the refusal text, or the I/O
// error's text (logged once as a command failure).
Result<Unit, std::string> open_client_folder(const ClientRoots& roots, const std::filesystem::path& user_client_root,
                                             std::string_view expansion);

}  // namespace qelvarn
