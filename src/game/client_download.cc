#include "game/client_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <variant>

#include "base/error.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "net/http.h"
#include "platform/files.h"
#include "platform/process.h"
#include "game/zip_extract.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return display_path(p); }

// Body bytes are gathered into large writes, as a buffered stream would.
constexpr size_t kWriteBuffer = 1 << 20;
// The largest piece of body the HTTP client hands over at once.
constexpr long kReceiveBuffer = 256L * 1024L;

// What one transfer on the blocking pool reports back.
struct TransferOutcome {
  enum class Kind {
    Done,            // body received whole and the file closed
    RequestFailed,   // no response: connection, TLS, redirect, address
    BadStatus,       // a response outside 200-299; nothing written
    CreateFailed,    // the archive file could not be created
    WriteFailed,     // a chunk could not be written; file removed
    BodyFailed,      // the body broke off; file removed
  };
  Kind kind = Kind::Done;
  std::string text;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct TransferState {
  EventSink* events = nullptr;
  fs::path archive;
  int fd = -1;
  bool started = false;  // the response's body began (file created)
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  long bad_status = 0;   // set when the response is refused for its status
  std::optional<std::string> create_error;
  std::optional<std::string> write_error;
  std::string pending;  // body bytes not yet written
};

// Creates the archive file once the final response is known to be good.
// Runs on the HTTP I/O thread, as soon as the head is in: an answer refused
// for its status ends there, without waiting for its body.
bool begin_body(TransferState& st, const net::ResponseHead& head) {
  if (!head.is_success()) {
    st.bad_status = head.status;
    return false;
  }
  st.bytes_total = head.content_length.value_or(0);
  // An earlier archive, or a link planted at its name, is replaced rather
  // than written through.
  auto created = platform::create_replacing(st.archive, 0666);
  if (!created) {
    st.create_error = "cannot create temp file: " + created.error().display();
    return false;
  }
  st.fd = *created;
  st.started = true;
  st.pending.reserve(kWriteBuffer + kReceiveBuffer);
  return true;
}

bool flush_pending(TransferState& st) {
  const char* p = st.pending.data();
  size_t left = st.pending.size();
  while (left > 0) {
    ssize_t n = ::write(st.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      st.write_error = IoError::from_errno(errno).display();
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  st.pending.clear();
  return true;
}

// One received piece of the body; runs on the HTTP I/O thread.
bool on_body(TransferState& st, std::string_view chunk) {
  if (!st.started) return false;
  st.pending.append(chunk);
  if (st.pending.size() >= kWriteBuffer && !flush_pending(st)) return false;
  st.bytes_done += chunk.size();
  emit_download_progress(*st.events, "downloading", st.bytes_done, st.bytes_total,
                         progress_text(st.bytes_done, st.bytes_total));
  return true;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Fetches `url` into `archive`. The transfer holds no thread while it waits:
// the shared HTTP I/O thread drives it; the last write and the close run on
// the blocking pool.
rt::Task<TransferOutcome> transfer(std::string url, fs::path archive, std::shared_ptr<EventSink> events) {
  auto client = net::HttpClient::build({.timeout = std::nullopt, .max_redirects = 10, .receive_buffer = kReceiveBuffer});
  if (!client) co_return TransferOutcome{TransferOutcome::Kind::RequestFailed, "failed to build the HTTP client", 0, 0};
  auto st = std::make_shared<TransferState>();
  st->events = events.get();
  st->archive = archive;
  net::StreamHandler handler;
  handler.on_head = [st](const net::ResponseHead& head) { return begin_body(*st, head); };
  handler.on_chunk = [st](std::string_view chunk) { return on_body(*st, chunk); };
  auto sent = client.value()->send_streaming(net::Request(net::Method::Get, std::move(url)), std::move(handler));
  Result<net::ResponseHead, net::HttpError> got = co_await std::move(sent);

  auto finish = [st, got = std::move(got), archive, events]() noexcept -> TransferOutcome {
    TransferOutcome out;
    const bool ok = got.ok();
    out.bytes_done = st->bytes_done;
    out.bytes_total = st->bytes_total;
    std::string http_text = ok ? std::string() : got.error().detail();
    if (st->fd >= 0 && ok && !st->write_error) flush_pending(*st);
    if (st->fd >= 0) {
      bool close_failed = ::close(st->fd) != 0;
      if (close_failed && ok && !st->write_error) st->write_error = IoError::from_errno(errno).display();
    }
    if (st->bad_status != 0) {
      out.kind = TransferOutcome::Kind::BadStatus;
      out.text = net::status_text(static_cast<int>(st->bad_status));
    } else if (st->create_error) {
      out.kind = TransferOutcome::Kind::CreateFailed;
      out.text = *st->create_error;
    } else if (st->write_error) {
      remove_quietly(archive);
      out.kind = TransferOutcome::Kind::WriteFailed;
      out.text = *st->write_error;
    } else if (!ok && !st->started) {
      out.kind = TransferOutcome::Kind::RequestFailed;
      out.text = http_text;
    } else if (!ok) {
      remove_quietly(archive);
      out.kind = TransferOutcome::Kind::BodyFailed;
      out.text = http_text;
    }
    return out;
  };
  co_return co_await rt::run_blocking(std::move(finish));
}

// The folder a path names, with trailing separators ignored ("a/b/" is b).
fs::path parent_folder_of(const fs::path& p) {
  fs::path q = p;
  while (q.has_relative_path() && q.filename().empty()) q = q.parent_path();
  fs::path parent = q.parent_path();
  return parent.empty() ? p : parent;
}

}  // namespace

std::vector<DownloadSource> download_sources(std::string wotlk_url, std::string tbc_url) {
  return {{"wotlk", std::move(wotlk_url)}, {"tbc", std::move(tbc_url)}};
}

bool url_is_rar(std::string_view url) {
  // Lower-casing only ASCII is exact here: no other character lower-cases to
  // one of ".rar", '?' or '#'.
  std::string s(url.substr(0, url.find('?')));
  s = s.substr(0, s.find('#'));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s.size() >= 4 && s.compare(s.size() - 4, 4, ".rar") == 0;
}

std::string download_progress_json(const DownloadProgress& p) {
  json::Writer w(json::Style::Compact, 96 + p.message.size());
  w.begin_object();
  json::write_str_field(w, "state", p.state);
  json::write_u64_field(w, "bytes_done", p.bytes_done);
  json::write_u64_field(w, "bytes_total", p.bytes_total);
  json::write_str_field(w, "message", display_text(p.message));
  w.end_object();
  return w.take();
}

std::string mebibytes_text(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

std::string progress_text(std::uint64_t bytes_done, std::uint64_t bytes_total) {
  return mebibytes_text(bytes_done) + " / " + mebibytes_text(bytes_total);
}

void emit_download_progress(EventSink& sink, std::string state, std::uint64_t bytes_done, std::uint64_t bytes_total,
                            std::string message) {
  try {
    sink.emit(kDownloadProgressEvent,
              download_progress_json(DownloadProgress{std::move(state), bytes_done, bytes_total, std::move(message)}));
  } catch (...) {
    // A failure to emit is ignored.
  }
}

rt::Task<Result<Unit, std::string>> download_wow_client(std::vector<DownloadSource> sources, ClientRoots roots,
                                                        fs::path user_client_root, std::shared_ptr<EventSink> events,
                                                        std::string expansion) {
  std::optional<DownloadSource> source;
  for (auto& s : sources)
    if (s.key == expansion) source = std::move(s);
  if (!source) co_return Err("expansion " + expansion + " not yet supported (no URL configured)");

  const fs::path client_dir = expansion == "wotlk" ? roots.wotlk_root : user_client_root / expansion;
  if (auto made = create_client_folder(roots.config_dir, client_dir); !made)
    co_return Err("cannot create client dir: " + made.error().display());

  const bool rar = url_is_rar(source->url);
  const fs::path archive =
      parent_folder_of(client_dir) / (rar ? "wow-" + expansion + "-client.rar" : "wow-" + expansion + "-download.tmp");

  emit_download_progress(*events, "downloading", 0, 0, "Connexion au serveur…");
  // Jobs are named locals: GCC 12 may destroy a temporary inside a co_await
  // expression twice.
  auto transfer_job = transfer(source->url, archive, events);
  TransferOutcome got = co_await std::move(transfer_job);
  switch (got.kind) {
    case TransferOutcome::Kind::Done:
      break;
    case TransferOutcome::Kind::RequestFailed:
    case TransferOutcome::Kind::BadStatus:
      emit_download_progress(*events, "error", 0, 0, got.text);
      co_return Err(got.text);
    case TransferOutcome::Kind::CreateFailed:
    case TransferOutcome::Kind::WriteFailed:
      co_return Err(got.text);
    case TransferOutcome::Kind::BodyFailed:
      emit_download_progress(*events, "error", got.bytes_done, got.bytes_total, got.text);
      co_return Err(got.text);
  }

  if (rar) {
    emit_download_progress(*events, "rar_manual", got.bytes_done, got.bytes_total,
                           "Téléchargement OK (" + mebibytes_text(got.bytes_done) + "). Extrait l'archive " +
                               path_text(archive) + " dans " + path_text(client_dir) +
                               " avec WinRAR ou 7-Zip — le client sera détecté automatiquement.");
    co_return Unit{};
  }

  emit_download_progress(*events, "extracting", 0, 0, "Extraction en cours…");
  // The job's own abnormal end (anything thrown) is told apart from the
  // extraction's failure message.
  using JobResult = std::variant<ZipResult, OtherError>;
  auto extract_job = [archive, client_dir]() noexcept -> JobResult {
    try {
      return extract_zip(archive, client_dir);
    } catch (const std::exception& e) {
      return OtherError{std::string("extraction job ended abnormally: ") + e.what(),
                        std::string("JoinError::Panic(") + debug_quote(e.what()) + ")"};
    } catch (...) {
      return OtherError{"extraction job ended abnormally", "JoinError::Panic"};
    }
  };
  JobResult job = co_await rt::run_blocking(std::move(extract_job));
  if (auto* abnormal = std::get_if<OtherError>(&job)) co_return Err(error_to_ipc_string(*abnormal));
  ZipResult& extracted = std::get<ZipResult>(job);
  if (!extracted) {
    emit_download_progress(*events, "error", 0, 0, extracted.error());
    co_return Err(extracted.error());
  }
  remove_quietly(archive);
  emit_download_progress(*events, "done", 0, 0, "Client installé !");
  co_return Unit{};
}

ClientStatus client_status_of(std::string expansion, fs::path root) {
  // Data is examined only when Wow.exe is there. A path that cannot be
  // examined (a link loop, a name too long, a file where a folder should be)
  // only means "not present".
  std::error_code ec;
  bool present = fs::is_regular_file(root / "Wow.exe", ec) && !ec && fs::is_directory(root / "Data", ec) && !ec;
  return ClientStatus{std::move(expansion), std::move(root), present};
}

std::vector<ClientStatus> client_statuses(const ClientRoots& roots, const fs::path& user_client_root) {
  return {client_status_of("wotlk", roots.wotlk_root), client_status_of("tbc", user_client_root / "tbc"),
          client_status_of("vanilla", user_client_root / "vanilla"),
          client_status_of("cataclysm", user_client_root / "cataclysm")};
}

std::string client_statuses_json(const std::vector<ClientStatus>& list) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const auto& s : list) {
    w.element();
    w.begin_object();
    json::write_str_field(w, "expansion", s.expansion);
    json::write_str_field(w, "path", path_text(s.path));
    json::write_bool_field(w, "present", s.present);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Result<fs::path, std::string> client_folder_to_open(const ClientRoots& roots, const fs::path& user_client_root,
                                                    std::string_view expansion) {
  if (expansion == "wotlk") return roots.wotlk_root;
  const bool plain = !expansion.empty() && expansion != "." && expansion != ".." &&
                     expansion.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  if (!plain) return Err("invalid client folder name: " + std::string(expansion));
  return user_client_root / std::string(expansion);
}

Result<Unit, std::string> open_client_folder(const ClientRoots& roots, const fs::path& user_client_root,
                                             std::string_view expansion) {
  auto folder = client_folder_to_open(roots, user_client_root, expansion);
  if (!folder) return Err(std::move(folder).error());
  (void)create_client_folder(roots.config_dir, *folder);  // the browser is started all the same
  auto opened = platform::open_folder(*folder);
  if (!opened) return Err(error_to_ipc_string(opened.error()));
  return Unit{};
}

}  // namespace qelvarn
