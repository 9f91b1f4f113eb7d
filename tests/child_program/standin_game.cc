// A stand-in for the game, started by the program through its launcher
// prefix (argv[1] is the game's path, the working folder the client folder).
// Like the game, it loads the character folders under WTF/Account when it
// starts and writes back what it loaded when it exits.
//
// It appends "start {pid}" and "exit {pid}" lines to {client}/games.log.
// With STANDIN_GAME_STAY set it stays open, after writing
// {client}/running-{pid}, until a file named close-game appears in the
// client folder (at most two minutes); otherwise it exits at once. With
// STANDIN_GAME_NO_SAVE set it writes nothing back.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

void append_line(const fs::path& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main() {
  const fs::path account = fs::path("WTF") / "Account";
  std::map<fs::path, std::string> loaded;
  std::error_code ec;
  if (fs::is_directory(account, ec)) {
    for (auto it = fs::recursive_directory_iterator(account, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      loaded[it->path()] = ss.str();
    }
  }
  const std::string pid = std::to_string(::getpid());
  append_line("games.log", "start " + pid);

  if (std::getenv("STANDIN_GAME_STAY")) {
    std::ofstream("running-" + pid) << "running\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists("close-game") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Saving at exit: what was loaded goes back where it came from.
  if (std::getenv("STANDIN_GAME_NO_SAVE")) loaded.clear();
  for (const auto& [path, content] : loaded) {
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  append_line("games.log", "exit " + pid);
  return 0;
}
