/*
 * Checks target parsing. Each text is parsed with a fake folder predicate, and either the socket
 * path, origin, folder and text match the table, or the target is absent and the error quotes the
 * input. A second test checks that file names are percent-encoded into the folder path.
 */
#include "push/target.h"

#include <gtest/gtest.h>

#include <set>

namespace pd::push {
namespace {

// Host folders the unix: cases see: everything above the sockets.
bool FakeFolder(const std::string& path) {
  // With /tmp, /tmp/t and /tmp/t/sub as folders, "unix:/tmp/t/sub/s.sock/x/y/" walks past the
  // folders, stops at s.sock as the socket, and leaves "/x/y/" as the folder.
  static const std::set<std::string> folders{"/tmp", "/tmp/t", "/tmp/t/sub"};
  return folders.count(path) > 0;
}

struct TargetCase {
  const char* text;
  // An empty string means a TCP target with no socket. A nullptr marks a case that must be
  // refused, and then origin and folder are unused.
  const char* socket;  // nullptr: refused
  const char* origin;
  const char* folder;
};

TEST(TargetTest, ParsesEachFormAndRefusesWhatIsNoTarget) {
  const TargetCase cases[] = {
      {"http://127.0.0.1:50080/", "", "http://127.0.0.1:50080", "/"},
      {"http://127.0.0.1:50080", "", "http://127.0.0.1:50080", "/"},
      {"http://127.0.0.1:50081/drv/a/", "", "http://127.0.0.1:50081", "/drv/a/"},
      {"http://[::1]:8080/", "", "http://[::1]:8080", "/"},
      {"unix:/tmp/t/usb-cradle.sock", "/tmp/t/usb-cradle.sock", "http://terminal", "/"},
      // The socket is the first part of the path that is not a host folder.
      {"unix:/tmp/t/usb-cradle.sock/drv/", "/tmp/t/usb-cradle.sock", "http://terminal", "/drv/"},
      {"unix:/tmp/t/sub/s.sock/x/y/", "/tmp/t/sub/s.sock", "http://terminal", "/x/y/"},
      {"unix:/tmp/t/usb-cradle.sock/", "/tmp/t/usb-cradle.sock", "http://terminal", "/"},
      {"unix:", nullptr, nullptr, nullptr},
      {"unix:/tmp/t/", nullptr, nullptr, nullptr},  // only folders
      {"http://127.0.0.1/", nullptr, nullptr, nullptr},       // no port
      {"http://127.0.0.1:0/", nullptr, nullptr, nullptr},
      {"http://127.0.0.1:70000/", nullptr, nullptr, nullptr},
      {"http://127.0.0.1:80x/", nullptr, nullptr, nullptr},
      {"http://:80/", nullptr, nullptr, nullptr},
      {"http://127.0.0.1:80/drv", nullptr, nullptr, nullptr},  // folder without its '/'
      {"http://127.0.0.1:80/a//b/", nullptr, nullptr, nullptr},
      {"http://127.0.0.1:80/a?b/", nullptr, nullptr, nullptr},
      {"https://127.0.0.1:80/", nullptr, nullptr, nullptr},
      {"127.0.0.1:50080", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TargetParse p = ParseTarget(c.text, FakeFolder);
    if (c.socket == nullptr) {
      EXPECT_FALSE(p.target.has_value());
      // Every refusal must quote the text it was given, so the message shows which target failed.
      EXPECT_NE(p.error.find(c.text), std::string::npos) << p.error;
      continue;
    }
    ASSERT_TRUE(p.target.has_value()) << p.error;
    EXPECT_EQ(p.target->socketPath, c.socket);
    EXPECT_EQ(p.target->origin, c.origin);
    EXPECT_EQ(p.target->folder, c.folder);
    EXPECT_EQ(p.target->text, c.text);
  }
}

TEST(TargetTest, FileNamesArePercentEncodedIntoTheFolder) {
  const Target t = *ParseTarget("http://127.0.0.1:1/drv/", FakeFolder).target;
  EXPECT_EQ(PathOf(t, "TA_Package1.pkx"), "/drv/TA_Package1.pkx");
  // Space, '#', '?' and '%' become %20, %23, %3F and %25, while letters and '.' pass through.
  EXPECT_EQ(PathOf(t, "a b#?%.txt"), "/drv/a%20b%23%3F%25.txt");
  // Bytes at or above 0x80 are encoded one by one as %XX.
  EXPECT_EQ(PathOf(t, "\xC3\xA4.txt"), "/drv/%C3%A4.txt");
}

}  // namespace
}  // namespace pd::push
