// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/CoreDumps.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace zyno {
namespace {

// What the child of the death test below checks, as its exit code.
int disableInAChild() {
  const rlimit some{4096, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &some) != 0) return 3;
  if (!CoreDumps::disable()) return 4;
  if (CoreDumps::current() != CoreDumps::Limits{0, 0}) return 5;
  // The portal and PipeWire tell the host apart by its /proc entries.
  if (prctl(PR_GET_DUMPABLE) != 1) return 6;
  return 0;
}

// The limit cannot be raised again once lowered, so a child lowers it.
TEST(CoreDumpsTest, DisableLeavesNoCoreLimitAndTheProcessDumpable) {
  EXPECT_EXIT(_exit(disableInAChild()), testing::ExitedWithCode(0), "");
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string mappingFlags(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > 20) {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

TEST(CoreDumpsTest, ExcludesTheWholePagesOfABufferAndNoOthers) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* area = static_cast<char*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mappingFlags(area).find(" dd"), std::string::npos) << mappingFlags(area);

  // A secret that starts inside the first page and ends inside the second.
  ASSERT_TRUE(CoreDumps::excludeFromDumps(area + page / 2, page));
  EXPECT_NE(mappingFlags(area).find(" dd"), std::string::npos) << mappingFlags(area);
  EXPECT_NE(mappingFlags(area + page).find(" dd"), std::string::npos);
  EXPECT_EQ(mappingFlags(area + 2 * page).find(" dd"), std::string::npos)
      << mappingFlags(area + 2 * page);
  munmap(area, 3 * page);
}

}  // namespace
}  // namespace zyno
