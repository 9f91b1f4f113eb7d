// Descriptors handed to no one: before the program restarts itself, every
// descriptor from a floor up is marked close-on-exec, by close_range or by
// the listing fallback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/close_on_exec_posix.h"

namespace qelvarn::platform {
namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(CloseOnExec, EveryDescriptorFromTheFloorUpIsMarked) {
  // High numbers, so the test process's own descriptors stay as they are.
  for (bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing /proc/self/fd" : "close_range");
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(sock, 0);
    ASSERT_GE(file, 0);
    const int below = ::fcntl(file, F_DUPFD, 880);
    const int floor = below + 10;
    const int a = ::fcntl(sock, F_DUPFD, floor);
    const int b = ::fcntl(file, F_DUPFD, floor + 50);
    ASSERT_TRUE(below >= 0 && a >= floor && b > a);
    for (int fd : {below, a, b}) ASSERT_FALSE(close_on_exec(fd));

    if (listing) mark_close_on_exec_by_listing(floor);
    else mark_close_on_exec_from(floor);
    EXPECT_FALSE(close_on_exec(below));
    EXPECT_TRUE(close_on_exec(a));
    EXPECT_TRUE(close_on_exec(b));
    for (int fd : {sock, file, below, a, b}) ::close(fd);
  }
}

}  // namespace
}  // namespace qelvarn::platform
