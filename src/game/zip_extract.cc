#include "game/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string_view>

#include "base/error.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

// --- small helpers ---------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string errno_text(int code) { return IoError::from_errno(code).display(); }

std::string display_path(const fs::path& p) { return display_text(p.native()); }

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool pread_all(int fd, void* buf, size_t len, std::uint64_t off) {
  auto* b = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::pread(fd, b, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b += n;
    len -= static_cast<size_t>(n);
    off += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Code page 437, the zip format's default name encoding, upper half.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string decode_name(std::string_view raw, bool utf8_flag) {
  if (utf8_flag) return display_text(raw);
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x80) out += static_cast<char>(c);
    else append_utf8(out, kCp437High[c - 0x80]);
  }
  return out;
}

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;

// --- output side -----------------------------------------------------------

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Splits a relative name at '/' and '\'; empty and "." segments vanish.
std::vector<std::string_view> segments_of(std::string_view name) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_sep(name[i])) {
      std::string_view seg = name.substr(start, i - start);
      if (!seg.empty() && seg != ".") out.push_back(seg);
      start = i + 1;
    }
  }
  return out;
}

bool is_unsafe_name(std::string_view rel) {
  if (rel.empty()) return true;
  if (is_sep(rel[0])) return true;
  if (rel.size() >= 2 && rel[1] == ':' &&
      ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')))
    return true;
  if (rel.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || is_sep(rel[i])) {
      if (rel.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// Folders below the target, walked one level at a time with links refused,
// so that no write can leave the target. Keeps the folder of the last file
// open, as consecutive entries usually share it.
class TargetTree {
 public:
  explicit TargetTree(fs::path target) : target_(std::move(target)) {}

  // Opens the target itself (a link to it is the user's own choice and is
  // followed). Returns errno or 0.
  int open_root() {
    std::error_code ec;
    fs::create_directories(target_, ec);
    int fd = ::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    root_.reset(fd);
    return 0;
  }

  // Opens (creating as needed) the folder made of `segs`; returns its fd
  // (owned by the tree, valid until the next call) or -errno.
  int folder(const std::vector<std::string_view>& segs) {
    std::string key;
    for (auto s : segs) {
      key.append(s);
      key += '/';
    }
    if (cached_fd_.get() >= 0 && key == cached_key_) return cached_fd_.get();
    Fd cur(::dup(root_.get()));
    if (cur.get() < 0) return -errno;
    for (auto seg : segs) {
      std::string name(seg);
      if (::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
      int next = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return -errno;
      cur.reset(next);
    }
    cached_key_ = std::move(key);
    cached_fd_ = std::move(cur);
    return cached_fd_.get();
  }

  fs::path path_of(const std::vector<std::string_view>& segs, size_t count) const {
    fs::path p = target_;
    for (size_t i = 0; i < count; ++i) p /= std::string(segs[i]);
    return p;
  }

 private:
  fs::path target_;
  Fd root_;
  std::string cached_key_;
  Fd cached_fd_;
};

bool write_all(int fd, const void* data, size_t len, int& err) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::string display_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // No overlong forms, surrogates or values above U+10FFFF.
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (len == 2) ok = c >= 0xC2;
      else if (len == 3) ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
      else ok = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Result<std::vector<ZipDirEntry>, std::string> read_zip_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(errno_text(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) return Err(std::string("Could not find central directory end"));

  // The end record lies within the last 22 + 65535 bytes.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_len);
  if (!pread_all(fd, tail.data(), tail_len, size - tail_len)) return Err(std::string("Could not read the archive"));
  std::optional<size_t> eocd;
  for (size_t i = tail_len - 22 + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEocdSig && i + 22 + le16(&tail[i + 20]) <= tail_len) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return Err(std::string("Could not find central directory end"));
  const unsigned char* e = &tail[*eocd];
  std::uint64_t disk = le16(e + 4), cd_disk = le16(e + 6);
  std::uint64_t count = le16(e + 10), cd_size = le32(e + 12), cd_offset = le32(e + 16);
  const std::uint64_t eocd_pos = size - tail_len + *eocd;

  // Zip64: the locator sits right before the end record.
  if (eocd_pos >= 20) {
    unsigned char loc[20];
    if (pread_all(fd, loc, 20, eocd_pos - 20) && le32(loc) == kZip64LocatorSig) {
      std::uint64_t z64_pos = le64(loc + 8);
      unsigned char z[56];
      if (z64_pos + 56 > size || !pread_all(fd, z, 56, z64_pos) || le32(z) != kZip64EocdSig)
        return Err(std::string("Invalid zip64 end of central directory"));
      disk = le32(z + 16);
      cd_disk = le32(z + 20);
      count = le64(z + 32);
      cd_size = le64(z + 40);
      cd_offset = le64(z + 48);
    }
  }
  if (disk != 0 || cd_disk != 0) return Err(std::string("Support for multi-disk files is not implemented"));
  if (cd_offset > size || cd_size > size - cd_offset) return Err(std::string("Invalid central directory size or offset"));

  std::vector<unsigned char> cd(cd_size);
  if (cd_size > 0 && !pread_all(fd, cd.data(), cd_size, cd_offset))
    return Err(std::string("Could not read the central directory"));
  std::vector<ZipDirEntry> entries;
  entries.reserve(static_cast<size_t>(std::min<std::uint64_t>(count, cd_size / 46 + 1)));
  size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd.size() || le32(&cd[pos]) != kCentralSig)
      return Err(std::string("Invalid Central Directory header"));
    const unsigned char* h = &cd[pos];
    std::uint16_t flags = le16(h + 8);
    std::uint64_t csize = le32(h + 20), usize = le32(h + 24);
    size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    std::uint64_t offset = le32(h + 42);
    if (pos + 46 + name_len + extra_len + comment_len > cd.size())
      return Err(std::string("Invalid Central Directory header"));
    std::string_view raw(reinterpret_cast<const char*>(h + 46), name_len);
    // Zip64 extra field: the 64-bit values appear in this order, each only
    // when its 32-bit field is saturated.
    const unsigned char* x = h + 46 + name_len;
    for (size_t k = 0; k + 4 <= extra_len;) {
      std::uint16_t id = le16(x + k), len = le16(x + k + 2);
      if (k + 4 + len > extra_len) break;
      if (id == 0x0001) {
        const unsigned char* v = x + k + 4;
        size_t left = len;
        auto take = [&](std::uint64_t& field) {
          if (field == 0xFFFFFFFFu && left >= 8) {
            field = le64(v);
            v += 8;
            left -= 8;
          }
        };
        take(usize);
        take(csize);
        take(offset);
      }
      k += 4 + len;
    }
    entries.push_back(ZipDirEntry{decode_name(raw, (flags & 0x0800) != 0), offset, (flags & 0x0001) != 0});
    pos += 46 + name_len + extra_len + comment_len;
  }
  return entries;
}

std::optional<std::string> common_top_folder(const std::vector<ZipDirEntry>& entries) {
  std::optional<std::string> held;
  for (const auto& entry : entries) {
    size_t slash = entry.name.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string candidate = entry.name.substr(0, slash + 1);
    if (!held) held = std::move(candidate);
    else if (*held != candidate) return std::nullopt;
  }
  return held;
}

ZipResult extract_zip(const fs::path& archive_path, const fs::path& target) {
  Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Err("cannot open zip: " + errno_text(errno));

  auto dir = read_zip_directory(file.get());
  if (!dir) return Err("invalid zip: " + dir.error());
  std::vector<ZipDirEntry>& entries = dir.value();

  std::unique_ptr<archive, ArchiveCloser> ar(archive_read_new());
  archive_read_support_format_zip_seekable(ar.get());
  if (entries.empty()) return Unit{};
  if (archive_read_open_fd(ar.get(), file.get(), 1 << 20) != ARCHIVE_OK)
    return Err("invalid zip: " + std::string(archive_error_string(ar.get()) ? archive_error_string(ar.get()) : "unreadable archive"));

  const std::optional<std::string> top = common_top_folder(entries);

  // The reader walks the entries in the order of their data in the file;
  // match its walk to directory indexes through the local header offsets.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries[a].local_offset < entries[b].local_offset; });

  TargetTree tree(target);
  if (int err = tree.open_root(); err != 0) return Err("mkdir " + display_path(target) + ": " + errno_text(err));

  auto reader_text = [&]() -> std::string {
    const char* s = archive_error_string(ar.get());
    return s ? s : "unreadable entry";
  };

  for (size_t idx : order) {
    const ZipDirEntry& entry = entries[idx];
    const std::string index_text = std::to_string(idx);
    archive_entry* ae = nullptr;
    int r = archive_read_next_header(ar.get(), &ae);
    if (r == ARCHIVE_EOF) return Err("zip entry " + index_text + ": unexpected end of archive");
    if (r < ARCHIVE_WARN) return Err("zip entry " + index_text + ": " + reader_text());

    std::string_view rel = entry.name;
    if (top && rel.substr(0, top->size()) == *top) rel.remove_prefix(top->size());
    if (rel.empty() || is_unsafe_name(rel)) continue;

    std::vector<std::string_view> segs = segments_of(rel);
    const fs::path out_path = tree.path_of(segs, segs.size());
    const bool is_folder = is_sep(entry.name.back());
    if (is_folder) {
      int fd = tree.folder(segs);
      if (fd < 0) return Err("mkdir " + display_path(out_path) + ": " + errno_text(-fd));
      continue;
    }
    if (segs.empty()) continue;

    // The first read of the entry prepares decompression; a failure there
    // (encryption, unknown method, damaged header) is the entry's own.
    const void* block = nullptr;
    size_t block_len = 0;
    la_int64_t block_off = 0;
    std::string link_text;
    bool at_end = false;
    const bool is_link = archive_entry_filetype(ae) == AE_IFLNK;
    if (is_link) {
      // A link entry becomes a file holding the link's text.
      const char* t = archive_entry_symlink(ae);
      link_text = t ? t : "";
      block = link_text.data();
      block_len = link_text.size();
      r = ARCHIVE_OK;
    } else {
      r = archive_read_data_block(ar.get(), &block, &block_len, &block_off);
      if (r == ARCHIVE_EOF) at_end = true;
      else if (r != ARCHIVE_OK) return Err("zip entry " + index_text + ": " + reader_text());
    }

    std::vector<std::string_view> parent(segs.begin(), segs.end() - 1);
    int dir_fd = tree.folder(parent);
    if (dir_fd < 0)
      return Err("mkdir " + display_path(tree.path_of(segs, segs.size() - 1)) + ": " + errno_text(-dir_fd));
    std::string leaf(segs.back());
    Fd out(::openat(dir_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return Err("create " + display_path(out_path) + ": " + errno_text(errno));

    std::int64_t written = 0;
    const std::string write_prefix = "write " + display_path(out_path) + ": ";
    while (!at_end) {
      if (block_len > 0) {
        // Blocks normally follow each other; a gap is a run of zeros.
        if (!is_link && block_off > written) {
          if (::ftruncate(out.get(), block_off) != 0 || ::lseek(out.get(), block_off, SEEK_SET) < 0)
            return Err(write_prefix + errno_text(errno));
          written = block_off;
        }
        int err = 0;
        if (!write_all(out.get(), block, block_len, err)) return Err(write_prefix + errno_text(err));
        written += static_cast<std::int64_t>(block_len);
      }
      if (is_link) break;
      r = archive_read_data_block(ar.get(), &block, &block_len, &block_off);
      if (r == ARCHIVE_EOF) break;
      // A warning here is a checksum mismatch: the content is wrong.
      if (r != ARCHIVE_OK) return Err(write_prefix + reader_text());
    }
    if (::close(out.release()) != 0) return Err(write_prefix + errno_text(errno));
  }
  return Unit{};
}

}  // namespace qelvarn
