/*
 * Implements the process facilities with POSIX calls. Standard error and standard output go
 * through write_all_fd, and exit_immediately uses _exit. run_on_thread starts a pthread with the
 * requested stack size, names it, and joins it before returning.
 */
#include "platform/own_process.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "platform/files_posix.h"

namespace qelvarn::platform {
namespace {

void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

void write_standard_error(std::string_view text) { (void)write_all_fd(STDERR_FILENO, text); }

bool write_standard_output(std::string_view text) { return write_all_fd(STDOUT_FILENO, text).ok(); }

void exit_immediately(int code) { ::_exit(code); }

Result<Unit, std::string> run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(std::string(std::strerror(rc)));
  pthread_setname_np(thread, name);
  rc = pthread_join(thread, nullptr);
  if (rc != 0) return Err("failed to join: " + std::string(std::strerror(rc)));
  return Unit{};
}

}  // namespace qelvarn::platform
