// A stand-in for the game. On Linux the program starts it through its
// launcher prefix (argv[1] is the game's path); on Windows it is built as
// Wow.exe and started as the game itself. Its working folder is the client
// folder. Like the game, it loads the character folders under WTF/Account
// when it starts and writes back what it loaded when it exits.
//
// It appends to {client}/games.log, one line each:
//   "start {pid}", "args {count}", "arg {i} {text}" per argument after the
//   program's own name, "cwd {working folder, UTF-8}", "stdin {null, pipe,
//   none or other}" (what its standard input is), and "exit {pid}".
// Before anything else it copies every realmlist.wtf and WTF/Config.wtf of
// the client folder into {client}/seen-{pid}/ (same relative paths), so a
// test can check what the game found when it started.
// With STANDIN_GAME_STAY set it stays open, after writing
// {client}/running-{pid}, until a file named close-game appears in the
// client folder (at most two minutes); otherwise it exits at once. With
// STANDIN_GAME_NO_SAVE set it writes nothing back.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace fs = std::filesystem;

namespace {

// What the standard input is: the null device, a pipe, none, or other.
std::string standard_input_kind() {
#ifdef _WIN32
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!in || in == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(in)) {
    case FILE_TYPE_CHAR: return "null";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "other";
  }
#else
  struct stat st {}, null {};
  if (fstat(0, &st) != 0) return "none";
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return "pipe";
  if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev) return "null";
  return "other";
#endif
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// One write per call, so that lines of games started side by side do not
// interleave.
void append_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The game's own settings files as they are at start.
void copy_seen_files(const fs::path& seen) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(".", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(".");
    const std::string first = utf8(*rel.begin());
    if (it->is_directory(ec) && (first.starts_with("seen-") || rel == fs::path("WTF") / "Account")) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path name = rel.filename();
    const bool wanted = name == "realmlist.wtf" || rel == fs::path("WTF") / "Config.wtf";
    if (!wanted || !it->is_regular_file(ec)) continue;
    fs::create_directories((seen / rel).parent_path(), ec);
    fs::copy_file(it->path(), seen / rel, fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pid = std::to_string(qelvarn::platform::own_process_id());
  copy_seen_files("seen-" + pid);

  const fs::path account = fs::path("WTF") / "Account";
  std::map<fs::path, std::string> loaded;
  std::error_code ec;
  if (fs::is_directory(account, ec)) {
    for (auto it = fs::recursive_directory_iterator(account, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec)) loaded[it->path()] = file_text(it->path());
    }
  }
  std::string started = "start " + pid + "\nargs " + std::to_string(argc > 0 ? argc - 1 : 0) + "\n";
  for (int i = 1; i < argc; ++i) started += "arg " + std::to_string(i) + " " + argv[i] + "\n";
  started += "cwd " + utf8(fs::current_path(ec)) + "\n";
  started += "stdin " + standard_input_kind() + "\n";
  append_text("games.log", started);

  if (std::getenv("STANDIN_GAME_STAY")) {
    std::ofstream("running-" + pid) << "running\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists("close-game", ec) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Saving at exit: what was loaded goes back where it came from.
  if (std::getenv("STANDIN_GAME_NO_SAVE")) loaded.clear();
  for (const auto& [path, content] : loaded) {
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  append_text("games.log", "exit " + pid + "\n");
  return 0;
}
