#include "game/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "log/log.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/path_bytes.h"

namespace qelvarn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipExtractLog = "qelvarn_lib::zip_extract";

// --- small helpers ---------------------------------------------------------

using platform::File;
using platform::Folder;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool pread_all(const File& file, void* buf, size_t len, std::uint64_t off) { return file.read_exact_at(buf, len, off); }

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

// A name flagged UTF-8 is taken as UTF-8. An unflagged name that is valid
// UTF-8 is too: tools on systems with UTF-8 file names store them so without
// the flag, and code page 437 text with accents almost never reads as UTF-8.
std::string decode_name(std::string_view raw, bool utf8_flag) {
  if (utf8_flag || display_text(raw) == raw) return display_text(raw);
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
constexpr std::uint32_t kLocalSig = 0x04034b50;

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

}  // namespace

bool is_unsafe_zip_name(std::string_view rel, bool windows_rules) {
  if (rel.empty()) return true;
  if (is_sep(rel[0])) return true;  // absolute, and on Windows also UNC ("\\server") and device ("\\?\") paths
  if (rel.size() >= 2 && rel[1] == ':' &&
      ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')))
    return true;
  if (rel.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || is_sep(rel[i])) {
      const std::string_view seg = rel.substr(start, i - start);
      if (seg == "..") return true;
      if (windows_rules && !seg.empty() && seg != "." && !platform::is_windows_file_name(seg)) return true;
      start = i + 1;
    }
  }
  return false;
}

namespace {

// Folders below the target, walked one level at a time with links refused,
// so that no write can leave the target. Keeps the folder of the last file
// open, as consecutive entries usually share it.
class TargetTree {
 public:
  explicit TargetTree(fs::path target) : target_(std::move(target)) {}

  // Opens the target itself (a link to it is the user's own choice and is
  // followed).
  Status<IoError> open_root() {
    (void)platform::create_dirs(target_, platform::kDefaultFolder);  // a failure shows when it is opened
    auto root = Folder::open(target_);
    if (!root) return Err(std::move(root).error());
    root_ = std::move(root).value();
    return Unit{};
  }

  // Opens (creating as needed) the folder made of `segs`; it is owned by the
  // tree and valid until the next call.
  Result<const Folder*, IoError> folder(const std::vector<std::string_view>& segs) {
    std::string key;
    for (auto s : segs) {
      key.append(s);
      key += '/';
    }
    if (cached_.is_open() && key == cached_key_) return &cached_;
    cached_ = Folder();
    const Folder* cur = &root_;
    Folder next;
    for (auto seg : segs) {
      auto child = cur->open_child(std::string(seg), fs::perms::all);
      if (!child) return Err(std::move(child).error());
      next = std::move(child).value();
      cur = &next;
    }
    if (segs.empty()) return &root_;
    cached_key_ = std::move(key);
    cached_ = std::move(next);
    return &cached_;
  }

  fs::path path_of(const std::vector<std::string_view>& segs, size_t count) const {
    fs::path p = target_;
    for (size_t i = 0; i < count; ++i)
      p /= platform::path_from_utf8(segs[i]);
    return p;
  }

 private:
  fs::path target_;
  Folder root_;
  std::string cached_key_;
  Folder cached_;
};

std::uint32_t crc32_of(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Compression methods the reader decodes: stored, deflate, bzip2, LZMA,
// zstd, XZ, PPMd.
bool method_supported(std::uint16_t method) {
  switch (method) {
    case 0: case 8: case 12: case 14: case 93: case 95: case 98: return true;
    default: return false;
  }
}

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

// One entry shown to the reader as an archive of its own: the entry's local
// header and data as they lie in the file, then a copy of its central record
// (pointing at offset 0) and zip64 and plain end records. The reader thus
// decodes exactly the entry that directory record i describes, however other
// records share or overlap its data, and whatever lies in front of the
// archive.
class EntryView {
 public:
  EntryView(const File& file, std::uint64_t file_size) : file_(file), file_size_(file_size), buf_(64 * 1024) {}

  // A fresh reader over the view of `entry`, not yet opened (nullptr when
  // none could be made). Valid until the next call.
  archive* open(const ZipDirectory& dir, const ZipDirEntry& entry) {
    ar_.reset();
    base_ = entry.local_offset;
    span_ = 0;
    pos_ = 0;
    unsigned char lh[30];
    if (entry.located && base_ <= file_size_ && file_size_ - base_ >= 30 && pread_all(file_, lh, 30, base_)) {
      // Header, data and a data descriptor of at most 24 bytes.
      std::uint64_t want = 30 + std::uint64_t{le16(lh + 26)} + le16(lh + 28) + 24;
      want = entry.compressed_size > UINT64_MAX - want ? UINT64_MAX : want + entry.compressed_size;
      span_ = std::min(want, file_size_ - base_);
    }
    tail_.assign(reinterpret_cast<const char*>(dir.central.data() + entry.record_pos), entry.record_len);
    const size_t field = entry.offset_field - entry.record_pos;
    std::fill_n(tail_.begin() + static_cast<std::ptrdiff_t>(field), entry.offset_is_64 ? 8 : 4, '\0');
    const std::uint64_t z64_pos = span_ + tail_.size();
    put32(tail_, kZip64EocdSig);
    put64(tail_, 44);
    put16(tail_, 45);
    put16(tail_, 45);
    put32(tail_, 0);
    put32(tail_, 0);
    put64(tail_, 1);
    put64(tail_, 1);
    put64(tail_, entry.record_len);
    put64(tail_, span_);
    put32(tail_, kZip64LocatorSig);
    put32(tail_, 0);
    put64(tail_, z64_pos);
    put32(tail_, 1);
    put32(tail_, kEocdSig);
    put16(tail_, 0);
    put16(tail_, 0);
    put16(tail_, 1);
    put16(tail_, 1);
    put32(tail_, static_cast<std::uint32_t>(entry.record_len));
    put32(tail_, 0xFFFFFFFFu);
    put16(tail_, 0);

    ar_.reset(archive_read_new());
    if (!ar_) return nullptr;
    archive* a = ar_.get();
    archive_read_support_format_zip_seekable(a);
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, &EntryView::read_cb);
    archive_read_set_skip_callback(a, &EntryView::skip_cb);
    archive_read_set_seek_callback(a, &EntryView::seek_cb);
    return a;
  }

 private:
  std::int64_t total() const { return static_cast<std::int64_t>(span_ + tail_.size()); }

  static la_ssize_t read_cb(archive* a, void* self_ptr, const void** out) {
    auto& self = *static_cast<EntryView*>(self_ptr);
    const std::uint64_t pos = static_cast<std::uint64_t>(self.pos_);
    if (pos < self.span_) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(self.buf_.size(), self.span_ - pos));
      auto got = self.file_.read_at(self.buf_.data(), want, self.base_ + pos);
      if (!got) {
        archive_set_error(a, EIO, "%s", got.error().display().c_str());
        return -1;
      }
      const auto n = static_cast<la_ssize_t>(*got);
      if (n == 0) {
        archive_set_error(a, EIO, "the archive file became shorter while being read");
        return -1;
      }
      self.pos_ += n;
      *out = self.buf_.data();
      return n;
    }
    const std::uint64_t in_tail = pos - self.span_;
    if (in_tail >= self.tail_.size()) return 0;
    *out = self.tail_.data() + in_tail;
    const auto n = static_cast<la_ssize_t>(self.tail_.size() - in_tail);
    self.pos_ += n;
    return n;
  }

  static la_int64_t skip_cb(archive*, void* self_ptr, la_int64_t request) {
    auto& self = *static_cast<EntryView*>(self_ptr);
    const la_int64_t k = std::clamp<la_int64_t>(request, 0, self.total() - self.pos_);
    self.pos_ += k;
    return k;
  }

  static la_int64_t seek_cb(archive*, void* self_ptr, la_int64_t offset, int whence) {
    auto& self = *static_cast<EntryView*>(self_ptr);
    const la_int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self.pos_ : self.total();
    if ((offset < 0 && -offset > from) || (offset > 0 && offset > INT64_MAX - from)) return ARCHIVE_FATAL;
    self.pos_ = std::min(from + offset, self.total());
    return self.pos_;
  }

  struct Closer {
    void operator()(archive* a) const { archive_read_free(a); }
  };

  const File& file_;
  std::uint64_t file_size_;
  std::vector<unsigned char> buf_;
  std::uint64_t base_ = 0;
  std::uint64_t span_ = 0;
  std::string tail_;
  la_int64_t pos_ = 0;
  std::unique_ptr<archive, Closer> ar_;
};

}  // namespace

Result<ZipDirectory, std::string> read_zip_directory(const platform::File& file) {
  const platform::File& fd = file;
  auto file_size = fd.size();
  if (!file_size) return Err(file_size.error().display());
  const std::uint64_t size = *file_size;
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
  std::uint64_t cd_end = eocd_pos;  // where the central directory ends
  bool offset_known = true;

  // Zip64: the locator sits right before the end record, the zip64 end record
  // normally right before the locator. Its stated offset is wrong by the
  // length of any data in front of the archive.
  unsigned char loc[20];
  if (eocd_pos >= 20 && pread_all(fd, loc, 20, eocd_pos - 20) && le32(loc) == kZip64LocatorSig) {
    const std::uint64_t loc_pos = eocd_pos - 20;
    unsigned char z[56];
    std::optional<std::uint64_t> z64_pos;
    for (std::uint64_t candidate : {le64(loc + 8), loc_pos >= 56 ? loc_pos - 56 : loc_pos}) {
      if (candidate <= loc_pos && loc_pos - candidate >= 56 && pread_all(fd, z, 56, candidate) &&
          le32(z) == kZip64EocdSig) {
        z64_pos = candidate;
        break;
      }
    }
    if (!z64_pos) return Err(std::string("Invalid zip64 end of central directory"));
    disk = le32(z + 16);
    cd_disk = le32(z + 20);
    count = le64(z + 32);
    cd_size = le64(z + 40);
    cd_offset = le64(z + 48);
    cd_end = *z64_pos;
  } else if (cd_offset == 0xFFFFFFFFu) {
    // A saturated offset without zip64 records (streamed by some tools):
    // only the directory's position before the end record tells where it is.
    offset_known = false;
  }
  if (disk != 0 || cd_disk != 0) return Err(std::string("Support for multi-disk files is not implemented"));

  ZipDirectory dir;
  if (count == 0) return dir;
  auto central_at = [&](std::uint64_t pos) {
    unsigned char sig[4];
    return pos + 4 <= size && pread_all(fd, sig, 4, pos) && le32(sig) == kCentralSig;
  };
  // The directory normally ends where the end records begin; when it is found
  // there but the offsets say otherwise, everything is shifted by data in
  // front of the archive (a self-extractor's stub) that the offsets leave out.
  std::uint64_t cd_pos = 0, shift = 0;
  if (cd_size <= cd_end && central_at(cd_end - cd_size) && (!offset_known || cd_end - cd_size >= cd_offset)) {
    cd_pos = cd_end - cd_size;
    shift = offset_known ? cd_pos - cd_offset : 0;
  } else if (offset_known && cd_offset <= size && cd_size <= size - cd_offset) {
    cd_pos = cd_offset;
  } else {
    return Err(std::string("Invalid central directory size or offset"));
  }

  try {
    dir.central.resize(cd_size);
  } catch (const std::bad_alloc&) {
    return Err(std::string("Invalid central directory size or offset"));
  }
  if (cd_size > 0 && !pread_all(fd, dir.central.data(), cd_size, cd_pos))
    return Err(std::string("Could not read the central directory"));
  const std::vector<unsigned char>& cd = dir.central;
  dir.entries.reserve(static_cast<size_t>(std::min<std::uint64_t>(count, cd_size / 46 + 1)));
  size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd.size() || le32(&cd[pos]) != kCentralSig)
      return Err(std::string("Invalid Central Directory header"));
    const unsigned char* h = &cd[pos];
    ZipDirEntry entry;
    const unsigned host = h[5];
    const std::uint16_t flags = le16(h + 8);
    entry.method = le16(h + 10);
    std::uint64_t csize = le32(h + 20), usize = le32(h + 24);
    size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    const std::uint32_t attributes = le32(h + 38);
    std::uint64_t offset = le32(h + 42);
    entry.offset_field = pos + 42;
    if (pos + 46 + name_len + extra_len + comment_len > cd.size())
      return Err(std::string("Invalid Central Directory header"));
    std::string_view raw(reinterpret_cast<const char*>(h + 46), name_len);
    std::optional<std::string_view> unicode_name;
    const unsigned char* x = h + 46 + name_len;
    for (size_t k = 0; k + 4 <= extra_len;) {
      std::uint16_t id = le16(x + k), len = le16(x + k + 2);
      if (k + 4 + len > extra_len) break;
      const unsigned char* v = x + k + 4;
      if (id == 0x0001) {
        // Zip64: the 64-bit values appear in this order, each only when its
        // 32-bit field is saturated.
        size_t left = len;
        auto take = [&](std::uint64_t& field) -> bool {
          if (field != 0xFFFFFFFFu || left < 8) return false;
          field = le64(v);
          v += 8;
          left -= 8;
          return true;
        };
        take(usize);
        take(csize);
        const unsigned char* at = v;
        if (take(offset)) {
          entry.offset_field = static_cast<size_t>(at - cd.data());
          entry.offset_is_64 = true;
        }
      } else if (id == 0x7075 && len >= 5 && v[0] == 1 && le32(v + 1) == crc32_of(raw)) {
        // Info-ZIP Unicode path: valid only for the plain name it was made for.
        unicode_name = std::string_view(reinterpret_cast<const char*>(v + 5), len - 5u);
      }
      k += 4 + len;
    }
    entry.name = unicode_name ? display_text(*unicode_name) : decode_name(raw, (flags & 0x0800) != 0);
    entry.compressed_size = csize;
    entry.encrypted = (flags & 0x0001) != 0;
    constexpr unsigned kHostMsDos = 0, kHostUnix = 3;
    // The file type bits of a Unix mode, as the zip format stores them.
    constexpr std::uint32_t kUnixTypeMask = 0170000, kUnixFolder = 0040000;
    entry.folder = (!entry.name.empty() && is_sep(entry.name.back())) ||
                   (host == kHostMsDos && (attributes & 0x10) != 0) ||
                   (host == kHostUnix && ((attributes >> 16) & kUnixTypeMask) == kUnixFolder);
    entry.local_offset = offset + shift;
    entry.located = offset <= size && entry.local_offset >= offset && [&] {
      unsigned char sig[4];
      return pread_all(fd, sig, 4, entry.local_offset) && le32(sig) == kLocalSig;
    }();
    entry.record_pos = pos;
    entry.record_len = 46 + name_len + extra_len + comment_len;
    dir.entries.push_back(std::move(entry));
    pos += 46 + name_len + extra_len + comment_len;
  }
  return dir;
}

std::optional<std::string> common_top_folder(const std::vector<ZipDirEntry>& entries) {
  std::optional<std::string> held;
  for (const auto& entry : entries) {
    if (!entry.located) continue;
    size_t slash = entry.name.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string candidate = entry.name.substr(0, slash + 1);
    if (!held) held = std::move(candidate);
    else if (*held != candidate) return std::nullopt;
  }
  return held;
}

namespace {
// "WTF" in any case: the game's settings folder.
bool is_wtf_folder_name(std::string_view s) {
  return s.size() == 3 && (s[0] | 0x20) == 'w' && (s[1] | 0x20) == 't' && (s[2] | 0x20) == 'f';
}
}  // namespace

ZipResult extract_zip(const fs::path& archive_path, const fs::path& target) {
  auto opened = File::open_read(archive_path);
  if (!opened) return Err("cannot open zip: " + opened.error().display());
  const File file = std::move(opened).value();
  auto size = file.size();
  if (!size) return Err("cannot open zip: " + size.error().display());
  const std::uint64_t file_size = *size;

  auto read = read_zip_directory(file);
  if (!read) return Err("invalid zip: " + read.error());
  const ZipDirectory& dir = read.value();
  const std::vector<ZipDirEntry>& entries = dir.entries;
  if (entries.empty()) return Unit{};

  const std::optional<std::string> top = common_top_folder(entries);

  TargetTree tree(target);
  if (auto opened_root = tree.open_root(); !opened_root)
    return Err("mkdir " + display_path(target) + ": " + opened_root.error().display());

  EntryView view(file, file_size);
  for (size_t idx = 0; idx < entries.size(); ++idx) {
    const ZipDirEntry& entry = entries[idx];
    const std::string entry_prefix = "zip entry " + std::to_string(idx) + ": ";
    archive* ar = view.open(dir, entry);
    if (!ar) return Err(entry_prefix + "out of memory");
    auto reader_text = [&]() -> std::string {
      const char* s = archive_error_string(ar);
      return s ? s : "unreadable entry";
    };
    if (archive_read_open1(ar) != ARCHIVE_OK) return Err(entry_prefix + reader_text());
    archive_entry* ae = nullptr;
    int r = archive_read_next_header(ar, &ae);
    if (r == ARCHIVE_EOF) return Err(entry_prefix + "unexpected end of archive");
    if (r < ARCHIVE_WARN) return Err(entry_prefix + reader_text());

    std::string_view rel = entry.name;
    if (top && rel.substr(0, top->size()) == *top) rel.remove_prefix(top->size());
    if (rel.empty()) continue;
    if (is_unsafe_zip_name(rel, platform::windows_file_names())) {
      log::warn(kZipExtractLog, "unsafe archive entry skipped", {{"name", log::quoted(entry.name)}});
      continue;
    }

    std::vector<std::string_view> segs = segments_of(rel);
    const fs::path out_path = tree.path_of(segs, segs.size());
    if (entry.folder) {
      auto made = tree.folder(segs);
      if (!made) return Err("mkdir " + display_path(out_path) + ": " + made.error().display());
      continue;
    }
    if (segs.empty()) continue;

    const void* block = nullptr;
    size_t block_len = 0;
    la_int64_t block_off = 0;
    std::string link_text;
    bool at_end = false, have_block = false;
    const bool is_link = archive_entry_filetype(ae) == AE_IFLNK;
    if (is_link) {
      // A link entry becomes a file holding the link's text.
      const char* t = archive_entry_symlink(ae);
      link_text = t ? t : "";
      block = link_text.data();
      block_len = link_text.size();
      have_block = true;
    } else if (entry.encrypted || !method_supported(entry.method) || archive_entry_is_encrypted(ae)) {
      // An entry the reader cannot decode at all (encryption, an unknown
      // method) fails as the entry's own, before its file exists.
      r = archive_read_data_block(ar, &block, &block_len, &block_off);
      if (r == ARCHIVE_EOF) at_end = true;
      else if (r != ARCHIVE_OK) return Err(entry_prefix + reader_text());
      have_block = true;
    }

    std::vector<std::string_view> parent(segs.begin(), segs.end() - 1);
    auto parent_dir = tree.folder(parent);
    if (!parent_dir)
      return Err("mkdir " + display_path(tree.path_of(segs, segs.size() - 1)) + ": " + parent_dir.error().display());
    const Folder& dir_of_file = **parent_dir;
    std::string leaf(segs.back());
    // The player's own settings in an existing client stay as they are.
    if (segs.size() >= 2 && is_wtf_folder_name(segs.front()) && dir_of_file.has_entry(leaf)) continue;
    // Whatever holds the name is replaced, never written through: a link or
    // a FIFO planted there stays out of the way.
    auto created = dir_of_file.create_replacing(leaf, platform::kDefaultFile);
    if (!created) return Err("create " + display_path(out_path) + ": " + created.error().display());
    File out = std::move(created).value();

    std::int64_t written = 0;
    const std::string write_prefix = "write " + display_path(out_path) + ": ";
    while (!at_end) {
      if (!have_block) {
        r = archive_read_data_block(ar, &block, &block_len, &block_off);
        if (r == ARCHIVE_EOF) break;
        // A warning here is a checksum mismatch: the content is wrong.
        if (r != ARCHIVE_OK) return Err(write_prefix + reader_text());
      }
      have_block = false;
      if (block_len > 0) {
        // Blocks normally follow each other; a gap is a run of zeros.
        if (!is_link && block_off > written) {
          if (auto grown = out.extend_to(static_cast<std::uint64_t>(block_off)); !grown)
            return Err(write_prefix + grown.error().display());
          written = block_off;
        }
        if (auto w = out.write_all(std::string_view(static_cast<const char*>(block), block_len)); !w)
          return Err(write_prefix + w.error().display());
        written += static_cast<std::int64_t>(block_len);
      }
      if (is_link) break;
    }
    if (auto closed = out.close(); !closed) return Err(write_prefix + closed.error().display());
  }
  return Unit{};
}

}  // namespace qelvarn
