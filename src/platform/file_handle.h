#pragma once
// Open files and folders owned by one object each: the archive being read,
// the files an extraction or a download writes, and the folders below an
// extraction's target, walked without following links.
//
// Every type here is move-only and closes what it holds when destroyed.
// One object is used by one thread at a time; different objects are
// independent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace qelvarn::platform {

class File {
 public:
  File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // Opens an existing file for reading (a link to it is followed). The
  // system's error otherwise (a missing file: NotFound).
  static Result<File, IoError> open_read(const std::filesystem::path& path);

  // Creates a new, empty regular file at `path` and opens it for writing,
  // replacing whatever held that name before: the old name is removed first
  // and the new file is created exclusively, never through a link. A link, a
  // hard link to a file elsewhere or a FIFO planted at the name is therefore
  // never written through, and what it points to stays as it was. A folder
  // at the name is left alone and fails with the system's "Is a directory"
  // error (on Windows: access denied). The new file gets `perms` less the
  // umask.
  static Result<File, IoError> create_replacing(const std::filesystem::path& path, std::filesystem::perms perms);

  bool is_open() const;

  // The file's size now.
  Result<std::uint64_t, IoError> size() const;

  // Reads up to `len` bytes at `offset` without moving the write position;
  // 0 at the end of the file.
  Result<std::size_t, IoError> read_at(void* buf, std::size_t len, std::uint64_t offset) const;
  // Reads exactly `len` bytes at `offset`; false when the file ends sooner or
  // a read fails.
  bool read_exact_at(void* buf, std::size_t len, std::uint64_t offset) const;

  // Writes all of `data` at the write position, retrying after interruptions
  // and short writes. A write that makes no progress is a WriteZero error.
  Status<IoError> write_all(std::string_view data);
  // Writes the pieces one after another, gathered into as few system calls
  // as the system allows.
  Status<IoError> write_all(std::span<const std::string> pieces);

  // Makes the file at least `offset` bytes long (the new bytes are zeros)
  // and moves the write position there.
  Status<IoError> extend_to(std::uint64_t offset);

  // Closes now and reports what closing says (a late write error shows
  // there). Closing a closed file succeeds.
  Status<IoError> close();

  struct Handle;

 private:
  explicit File(std::unique_ptr<Handle> handle);
  friend class Folder;
  std::unique_ptr<Handle> handle_;
};

// An open folder. Children are opened by name, one level at a time, and a
// link (on Windows any reparse point: a symbolic link, a junction) where a
// folder is expected is refused rather than followed, so nothing reached
// through a Folder lies outside the folder it started from.
class Folder {
 public:
  Folder();
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // Opens the folder `path` itself (a link to it is the caller's choice and
  // is followed). The system's error otherwise.
  static Result<Folder, IoError> open(const std::filesystem::path& path);

  // Names of children are one plain name each, in UTF-8.
  // Opens the child folder `name`, creating it when
  // missing (with `perms` less the umask). A link at the name fails with
  // the system's error (too many levels of links, or on Windows an
  // InvalidInput "reparse point refused"), a file there with "Not a
  // directory".
  Result<Folder, IoError> open_child(const std::string& name,
                                     std::filesystem::perms perms = std::filesystem::perms::all) const;

  // Whether anything (a file, a folder, a link, ...) holds `name` here; a
  // link is not followed.
  bool has_entry(const std::string& name) const;

  // File::create_replacing for the child `name` of this folder.
  Result<File, IoError> create_replacing(const std::string& name, std::filesystem::perms perms) const;

  bool is_open() const;

  struct Handle;

 private:
  explicit Folder(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace qelvarn::platform
