#include "game/client_download.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <cstdio>
#include <exception>
#include <system_error>
#include <variant>

#include <boost/asio/post.hpp>

#include "base/error.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "net/http.h"
#include "platform/durable_files.h"
#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "platform/path_bytes.h"
#include "platform/process.h"
#include "game/zip_extract.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return display_path(p); }

// The largest piece of body the HTTP client hands over at once.
constexpr long kReceiveBuffer = 256L * 1024L;
// Queued chunks are written together, up to this much at a time.
constexpr std::size_t kWriteBatch = 1 << 20;
constexpr std::size_t kWriteBatchChunks = 64;

// What one transfer reports back.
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

void remove_quietly(const fs::path& p) { (void)platform::remove_file(p); }

// Carries the body from the HTTP I/O thread to the archive file. The I/O
// thread only queues chunks; creating the file and every write run on the
// blocking pool, one drain at a time, and each chunk's progress event follows
// its write. The queue is bounded: while it is full the transfer is paused,
// so a slow or hung disk holds back this download alone, never the I/O thread
// that every other request goes through, and never more memory than the
// queue's limit.
//
// One mutex guards the queue and every flag; `draining_` is the token of the
// one thread that creates, writes and counts at a time.
class ArchiveWriter : public std::enable_shared_from_this<ArchiveWriter> {
 public:
  ArchiveWriter(fs::path archive, std::shared_ptr<EventSink> events, DownloadWriting writing,
                net::StreamResume resume)
      : archive_(std::move(archive)), events_(std::move(events)), writing_(std::move(writing)),
        resume_(std::move(resume)) {}

  // The final head (HTTP I/O thread): an answer refused for its status ends
  // here, without waiting for its body; a good one gets its file made.
  bool on_head(const net::ResponseHead& head) {
    std::unique_lock lk(mu_);
    if (!head.is_success()) {
      bad_status_ = head.status;
      return false;
    }
    bytes_total_ = head.content_length.value_or(0);
    started_ = true;
    schedule(lk);
    return true;
  }

  // One received piece of the body (HTTP I/O thread).
  net::Take on_chunk(std::string_view chunk) {
    std::unique_lock lk(mu_);
    if (failed()) return net::Take::Stop;
    if (queued_ > 0 && queued_ + chunk.size() > writing_.queue_limit) {
      paused_ = true;
      return net::Take::Pause;
    }
    queue_.emplace_back(chunk);
    queued_ += chunk.size();
    const std::uint64_t now = queued_;
    schedule(lk);
    lk.unlock();
    if (writing_.on_queued) writing_.on_queued(now);
    return net::Take::Chunk;
  }

  // Once the transfer has ended (blocking pool): writes what is still queued,
  // closes the file and tells how it went.
  TransferOutcome finish(const Result<net::ResponseHead, net::HttpError>& got) {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [this] { return !draining_; });
    draining_ = true;
    drain(lk);
    draining_ = false;
    finished_ = true;
    platform::File file = std::move(file_);
    lk.unlock();

    const bool ok = got.ok();
    TransferOutcome out;
    out.bytes_done = bytes_done_;
    out.bytes_total = bytes_total_;
    if (file.is_open()) {
      auto closed = file.close();
      if (!closed && ok && !write_error_) write_error_ = closed.error().display();
    }
    const std::string http_text = ok ? std::string() : got.error().detail();
    if (bad_status_ != 0) {
      out.kind = TransferOutcome::Kind::BadStatus;
      out.text = net::status_text(bad_status_);
    } else if (create_error_) {
      out.kind = TransferOutcome::Kind::CreateFailed;
      out.text = *create_error_;
    } else if (write_error_) {
      remove_quietly(archive_);
      out.kind = TransferOutcome::Kind::WriteFailed;
      out.text = *write_error_;
    } else if (!ok && !started_) {
      out.kind = TransferOutcome::Kind::RequestFailed;
      out.text = http_text;
    } else if (!ok) {
      remove_quietly(archive_);
      out.kind = TransferOutcome::Kind::BodyFailed;
      out.text = http_text;
    }
    return out;
  }

 private:
  bool failed() const { return create_error_.has_value() || write_error_.has_value(); }

  // Makes sure a drain runs after this point (caller holds the lock).
  void schedule(std::unique_lock<std::mutex>&) {
    if (draining_ || scheduled_) return;
    scheduled_ = true;
    boost::asio::post(rt::blocking_pool(), [self = shared_from_this()] { self->drain_on_pool(); });
  }

  void drain_on_pool() {
    std::unique_lock lk(mu_);
    scheduled_ = false;
    if (draining_) return;  // the running drain takes what was queued
    draining_ = true;
    drain(lk);
    draining_ = false;
    idle_.notify_all();
  }

  // Creates the file when the head asked for it, then writes the queue out
  // until it is empty. Runs with the lock held and `draining_` taken; the
  // file work itself runs unlocked.
  void drain(std::unique_lock<std::mutex>& lk) {
    if (finished_) return;  // a late drain after finish() has nothing to do
    for (;;) {
      if (started_ && !file_.is_open() && !failed()) {
        lk.unlock();
        // An earlier archive, or a link planted at its name, is replaced
        // rather than written through.
        auto created = platform::File::create_replacing(archive_, platform::kDefaultFile);
        lk.lock();
        if (created) file_ = std::move(created).value();
        else fail(lk, create_error_, "cannot create temp file: " + created.error().display());
      }
      if (queue_.empty() || failed()) return;

      std::vector<std::string> batch;
      std::size_t batch_bytes = 0;
      while (!queue_.empty() && batch.size() < kWriteBatchChunks && batch_bytes < kWriteBatch) {
        batch_bytes += queue_.front().size();
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      platform::File& file = file_;
      const std::uint64_t total = bytes_total_;
      lk.unlock();

      if (writing_.before_write) writing_.before_write();
      auto written = file.write_all(std::span<const std::string>(batch));
      if (written) {
        for (const auto& chunk : batch) {
          bytes_done_ += chunk.size();
          emit_download_progress(*events_, "downloading", bytes_done_, total, progress_text(bytes_done_, total),
                                 platform::path_bytes(archive_));
        }
      }
      batch.clear();

      lk.lock();
      queued_ -= batch_bytes;
      if (!written) {
        fail(lk, write_error_, written.error().display());
        return;
      }
      // Read on once half the queue is free, so the disk and the network
      // keep working side by side.
      if (paused_ && queued_ <= writing_.queue_limit / 2) {
        paused_ = false;
        resume_.resume();
      }
    }
  }

  // Records a failure: what is queued is dropped, and a paused transfer
  // reads on only to be stopped.
  void fail(std::unique_lock<std::mutex>&, std::optional<std::string>& slot, std::string text) {
    slot = std::move(text);
    queue_.clear();
    queued_ = 0;
    if (paused_) {
      paused_ = false;
      resume_.resume();
    }
  }

  const fs::path archive_;
  const std::shared_ptr<EventSink> events_;
  const DownloadWriting writing_;
  const net::StreamResume resume_;

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;  // bytes received and not yet written
  bool scheduled_ = false;    // a drain is posted to the pool
  bool draining_ = false;     // a drain runs
  bool paused_ = false;       // the transfer is paused for a full queue
  bool started_ = false;      // a good final head arrived
  bool finished_ = false;     // finish() closed the file
  int bad_status_ = 0;        // the status the answer was refused for
  platform::File file_;  // written only by the drain holding `draining_`
  std::uint64_t bytes_total_ = 0;
  std::optional<std::string> create_error_;
  std::optional<std::string> write_error_;
  std::uint64_t bytes_done_ = 0;  // written; touched only by the drain holding `draining_`
};

// Fetches `url` into `archive`. The transfer holds no thread while it waits:
// the shared HTTP I/O thread drives it and only queues the body; the file is
// written on the blocking pool.
rt::Task<TransferOutcome> transfer(std::string url, fs::path archive, std::shared_ptr<EventSink> events,
                                   DownloadWriting writing) {
  auto client = net::HttpClient::build({.timeout = std::nullopt, .max_redirects = 10, .receive_buffer = kReceiveBuffer});
  if (!client) co_return TransferOutcome{TransferOutcome::Kind::RequestFailed, "failed to build the HTTP client", 0, 0};
  net::StreamHandler handler;
  auto writer = std::make_shared<ArchiveWriter>(archive, events, std::move(writing), handler.resume);
  handler.on_head = [writer](const net::ResponseHead& head) { return writer->on_head(head); };
  handler.on_chunk_paced = [writer](std::string_view chunk) { return writer->on_chunk(chunk); };
  auto sent = client.value()->send_streaming(net::Request(net::Method::Get, std::move(url)), std::move(handler));
  Result<net::ResponseHead, net::HttpError> got = co_await std::move(sent);

  auto finish = [writer, got = std::move(got)]() noexcept -> TransferOutcome { return writer->finish(got); };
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
                            std::string message, std::string_view state_key) {
  try {
    std::string json =
        download_progress_json(DownloadProgress{std::move(state), bytes_done, bytes_total, std::move(message)});
    if (state_key.empty()) sink.emit(kDownloadProgressEvent, std::move(json));
    else sink.emit_state(kDownloadProgressEvent, state_key, std::move(json));
  } catch (...) {
    // A failure to emit is ignored.
  }
}

rt::Task<Result<Unit, std::string>> download_wow_client(std::vector<DownloadSource> sources, ClientRoots roots,
                                                        fs::path user_client_root, std::shared_ptr<EventSink> events,
                                                        std::string expansion, DownloadWriting writing) {
  std::optional<DownloadSource> source;
  for (auto& s : sources)
    if (s.key == expansion) source = std::move(s);
  if (!source) co_return Err("expansion " + expansion + " not yet supported (no URL configured)");

  const fs::path client_dir = expansion == "wotlk" ? roots.wotlk_root : user_client_root / platform::path_from_utf8(expansion);
  if (auto made = create_client_folder(roots.config_dir, client_dir); !made)
    co_return Err("cannot create client dir: " + made.error().display());

  const bool rar = url_is_rar(source->url);
  const fs::path archive =
      parent_folder_of(client_dir) /
      platform::path_from_utf8(rar ? "wow-" + expansion + "-client.rar" : "wow-" + expansion + "-download.tmp");

  emit_download_progress(*events, "downloading", 0, 0, "Connexion au serveur…");
  // Jobs are named locals: GCC 12 may destroy a temporary inside a co_await
  // expression twice.
  auto transfer_job = transfer(source->url, archive, events, std::move(writing));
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
  auto kind = [](const fs::path& p) {
    auto k = platform::entry_kind(p, true);
    return k ? *k : platform::EntryKind::Missing;
  };
  bool present = kind(root / "Wow.exe") == platform::EntryKind::File && kind(root / "Data") == platform::EntryKind::Folder;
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
  return user_client_root / platform::path_from_utf8(expansion);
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
