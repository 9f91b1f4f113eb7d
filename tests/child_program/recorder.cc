// A tiny program for the process tests: it writes what it was started with
// (its id, arguments, working folder, where its standard streams lead, which
// other descriptors it holds and one marker variable) to the file named by
// QELVARN_CHILD_RECORD, all at once through a rename, then exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return "<none>";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("QELVARN_CHILD_RECORD");
  if (!out) return 2;
  std::string text = "pid=" + std::to_string(getpid()) + "\n";
  for (int i = 0; i < argc; ++i) text += "arg=" + std::string(argv[i]) + "\n";
  char cwd[4096];
  text += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "<unknown>") + "\n";
  for (int fd = 0; fd <= 2; ++fd) text += "fd" + std::to_string(fd) + "=" + link_target("/proc/self/fd/" + std::to_string(fd)) + "\n";
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    std::string extra;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) extra += (extra.empty() ? "" : ",") + std::to_string(fd);
    }
    closedir(d);
    text += "extra_fds=" + extra + "\n";
  }
  const char* mark = std::getenv("QELVARN_CHILD_MARK");
  text += "mark=" + std::string(mark ? mark : "<unset>") + "\n";
  std::fputs("noise on stdout\n", stdout);
  std::fputs("noise on stderr\n", stderr);

  std::string tmp = std::string(out) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return 3;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), out) == 0 ? 0 : 4;
}
