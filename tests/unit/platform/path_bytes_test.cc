#include "platform/path_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace qelvarn {
namespace {

// Which names are one plain name in a folder: by Windows' rules (the same
// answer on every system), and here, where only Windows applies them. A
// name from outside (an account name, an archive entry's segment) is joined
// to a folder's path only when it passes.
TEST(PathBytes, PlainFileNames) {
  struct Case {
    std::string name;
    bool windows;  // is_windows_file_name
    bool posix;    // is_plain_file_name where Windows' rules do not apply
  };
  const Case cases[] = {
      {"ana", true, true},
      {"Ana-2", true, true},
      {"a.b", true, true},
      {"Jos\xC3\xA9", true, true},                    // José
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", true, true},  // Иван
      {"AzerothCore", true, true},
      {".hidden", true, true},
      {"CONSOLE", true, true},
      {"COM0", true, true},
      {"LPT10", true, true},
      {"COM\xC2\xB4", true, true},  // COM´: no device
      {" lead", true, true},
      // Drives and streams: "C:" joined to a path is drive C's working folder.
      {"C:", false, true},
      {"D:", false, true},
      {"c:", false, true},
      {"a:b", false, true},
      {"x:$DATA", false, true},
      // Devices, in any case, with an extension or spaces before it.
      {"CON", false, true},
      {"con", false, true},
      {"Nul", false, true},
      {"nul.txt", false, true},
      {"aux.tar.gz", false, true},
      {"PRN", false, true},
      {"COM1.log", false, true},
      {"com9", false, true},
      {"LPT1", false, true},
      {"CON .txt", false, true},
      {"LPT\xC2\xB9", false, true},         // LPT¹
      {"com\xC2\xB3.x", false, true},       // com³.x
      {"CONIN$", false, true},
      {"conout$.log", false, true},
      // Windows drops a trailing dot or space: another name.
      {"name.", false, true},
      {"name ", false, true},
      // Characters Windows refuses.
      {"a<b", false, true},
      {"a>b", false, true},
      {"a\"b", false, true},
      {"a|b", false, true},
      {"a?b", false, true},
      {"a*b", false, true},
      {"tab\tname", false, true},
      {"bell\x07", false, true},
      {"del\x7F", false, true},
      // Not one name anywhere.
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"/", false, false},
      {"\\\\server", false, false},
      {std::string("a\0b", 3), false, false},
  };
  const bool windows_here = platform::windows_file_names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::is_windows_file_name(c.name), c.windows);
    EXPECT_EQ(platform::is_plain_file_name(c.name), windows_here ? c.windows : c.posix);
  }
}

}  // namespace
}  // namespace qelvarn
