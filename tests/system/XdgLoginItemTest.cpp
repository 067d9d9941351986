// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/XdgLoginItem.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/Error.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(XdgLoginItemTest, RegisterWritesAnAutostartEntryAndUnregisterRemovesIt) {
  test::TempDir dir;
  XdgLoginItem item("/opt/zyno vivador/bin/zyno-vivador", dir.path() / "autostart");
  EXPECT_FALSE(item.enabled());
  item.registerItem();
  EXPECT_TRUE(item.enabled());
  std::string entry = slurp(dir.path() / "autostart" / "zyno-vivador.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/opt/zyno vivador/bin/zyno-vivador\"\n"), std::string::npos);
  item.registerItem();  // again: still one entry
  item.unregisterItem();
  EXPECT_FALSE(item.enabled());
  EXPECT_NO_THROW(item.unregisterItem());
}

TEST(XdgLoginItemTest, ExecQuotesAndEscapesThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/zyno", R"("/usr/bin/zyno")"},
      {"/a b/c", R"("/a b/c")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(XdgLoginItem::execValue(path), exec) << path;
}

TEST(XdgLoginItemTest, FailuresAreReportedAsErrors) {
  test::TempDir dir;
  EXPECT_THROW(XdgLoginItem("relative/path", dir.path()).registerItem(), Error);
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_THROW(XdgLoginItem("/usr/bin/zyno", dir.path() / "file" / "autostart").registerItem(),
               Error);
}

TEST(XdgLoginItemTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled) {
  test::TempDir dir;
  XdgLoginItem item("/usr/bin/zyno", dir.path());
  item.registerItem();
  std::ofstream(item.entryFile(), std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(item.enabled());
}

}  // namespace
}  // namespace zyno
