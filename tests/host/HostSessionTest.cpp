#include "host/HostSession.h"

#include <gmock/gmock.h>

#include "tests/host/HostFixture.h"

namespace zyno::test {
namespace {

struct HostSessionTest : HostFixture {
  HostSessionTest() { startHost(); }
};

TEST_F(HostSessionTest, Placeholder) { EXPECT_TRUE(controller); }

}  // namespace
}  // namespace zyno::test
