// SPDX-License-Identifier: GPL-3.0-or-later
// The layer rule is enforced by scripts/check-layers; these cases plant bad
// includes in a scratch tree to show that it really fails on them.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

namespace fs = std::filesystem;

// Runs the layer script as a separate python3 process and judges it by its exit code. Each
// parameter becomes a tree of one source file with one include, and the script must exit with 0
// exactly when the case is marked ok. Allowed includes are listed beside forbidden ones, so a
// script that refused everything would fail too. A last test runs the script without a tree
// argument and expects it to pass.
struct Case {
  const char* file;
  const char* include;
  bool ok;
};

// Lets gtest name a failing parameter by its file and include instead of dumping the bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << " <- " << c.include; }

class LayerCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(LayerCheckTest, JudgesPlantedInclude) {
  const Case& c = GetParam();
  test::TempDir tree;
  const fs::path file = tree.path() / c.file;
  // An ofstream creates no folders, so the case's path, such as platform/linux/net, has to exist
  // first.
  fs::create_directories(file.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the script reads it. The include text brings its own quotes or angle brackets.
  std::ofstream(file) << "#include " << c.include << "\nint x;\n";
  std::string out;
  const int code = test::run(
      {"python3", (test::sourceDir() / "scripts/check-layers").string(), tree.path().string()},
      &out);
  EXPECT_EQ(code == 0, c.ok) << c.file << " including " << c.include << ": " << out;
}

// The same header can be right in one folder and wrong in another: <openssl/ssl.h> passes in
// platform/linux/net/Tls.cpp but not in platform/Net.h. <vector> passes in base, so its refusal in
// platform/linux/other is about the folder, not the header.
INSTANTIATE_TEST_SUITE_P(
    Includes, LayerCheckTest,
    ::testing::Values(Case{"protocol/A.cpp", "\"base/Bytes.h\"", true},
                      Case{"protocol/A.cpp", "\"transport/ZynoConnection.h\"", false},
                      Case{"base/A.h", "\"platform/Crypto.h\"", false},
                      Case{"media/A.cpp", "\"input/InputInjector.h\"", false},
                      Case{"host/A.cpp", "\"media/ScreenStreamer.h\"", true},
                      Case{"host/A.cpp", "\"ui/Menu.h\"", false},
                      Case{"host/A.cpp", "<X11/Xlib.h>", false},
                      Case{"transport/A.cpp", "<openssl/ssl.h>", false},
                      Case{"media/A.cpp", "<libavcodec/avcodec.h>", false},
                      Case{"system/A.cpp", "<QClipboard>", false},
                      Case{"system/A.cpp", "<systemd/sd-bus.h>", false},
                      Case{"host/A.cpp", "\"platform/linux/Net.h\"", false},
                      Case{"platform/Net.h", "<openssl/ssl.h>", false},
                      Case{"platform/linux/net/Tls.cpp", "<openssl/ssl.h>", true},
                      Case{"platform/linux/dbus/A.cpp", "\"platform/linux/files/B.h\"", true},
                      Case{"platform/linux/dbus/A.cpp", "<systemd/sd-bus.h>", true},
                      Case{"platform/linux/dbus/A.cpp", "<X11/extensions/scrnsaver.h>", false},
                      Case{"platform/linux/x11/A.cpp", "<X11/extensions/scrnsaver.h>", true},
                      Case{"platform/linux/net/A.cpp", "\"platform/linux/x11/B.h\"", false},
                      Case{"platform/linux/x11/A.cpp", "\"platform/linux/qt/B.h\"", false},
                      Case{"platform/linux/other/A.cpp", "<vector>", false},
                      Case{"app/main.cpp", "\"platform/linux/Net.h\"", true},
                      Case{"ui/Tray.cpp", "<QSystemTrayIcon>", true},
                      Case{"tools/client/Main.cpp", "\"host/HostSession.h\"", false},
                      Case{"base/A.cpp", "<vector>", true}));

TEST(LayerCheckRepositoryTest, TheProjectItselfPasses) {
  std::string out;
  EXPECT_EQ(test::run({"python3", (test::sourceDir() / "scripts/check-layers").string()}, &out), 0)
      << out;
}

}  // namespace
}  // namespace zyno
