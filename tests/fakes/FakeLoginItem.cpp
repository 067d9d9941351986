// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeLoginItem.h"

#include "base/Error.h"

namespace zyno::test {

// Plays a login item in memory: each call is recorded first, then either throws the error the test
// set or changes the enabled flag.
void FakeLoginItem::registerItem() {
  calls.push_back("register");
  if (failure) throw Error("loginItem", 1, *failure);
  isEnabled = true;
}

void FakeLoginItem::unregisterItem() {
  calls.push_back("unregister");
  if (failure) throw Error("loginItem", 1, *failure);
  isEnabled = false;
}

}  // namespace zyno::test
