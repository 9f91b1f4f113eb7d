#pragma once
// Keeping descriptors from programs this one starts or becomes (POSIX
// realisations and their tests only).

namespace qelvarn::platform {

// Marks every open descriptor from `lowest` up close-on-exec: close_range
// where the kernel has it, otherwise each descriptor listed in
// /proc/self/fd, otherwise every number up to the descriptor limit.
void mark_close_on_exec_from(int lowest);
// The fallback alone (listing, then counting), for systems without
// close_range.
void mark_close_on_exec_by_listing(int lowest);

}  // namespace qelvarn::platform
