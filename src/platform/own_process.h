#pragma once
// The running program itself: its standard output and error, ending it at once, and a
// thread with a stack of a chosen size.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qelvarn::platform {

// Writes `text` to standard error as it is, unbuffered; failures are
// ignored (there is nowhere left to report them). Any thread.
void write_standard_error(std::string_view text);

// Writes `text` whole to standard output, unbuffered (a pipe takes it in
// as many writes as it needs). False when standard output is gone or
// refuses the bytes; part of `text` may have been written then. Any thread.
bool write_standard_output(std::string_view text);

// Ends the process at once with `code`: no destructors, no handlers run.
[[noreturn]] void exit_immediately(int code);

// Runs `body` on a new thread with a stack of `stack_bytes` and the
// thread name `name` (where the system keeps one), and waits for it to end.
// Failure: the text of the reason the thread could not be started.
Result<Unit, std::string> run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body);

}  // namespace qelvarn::platform

namespace qelvarn {

// Writes `message` and a line end to standard error, tells the player (see
// set_fatal_notice) and ends the process with status 101. Any thread.
[[noreturn]] void fatal(std::string_view message);

// How fatal() tells the player, for a program whose standard error nobody
// sees (the windowed Windows program shows a message box). Set before
// start-up; none by default.
void set_fatal_notice(void (*notice)(std::string_view message));

}  // namespace qelvarn
