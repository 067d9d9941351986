// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records what was published and withdrawn. One thread (the test's main queue).

#include <optional>
#include <vector>

#include "platform/ServiceAdvertiser.h"

namespace zyno::test {

class FakeServiceAdvertiser : public ServiceAdvertiser {
 public:
  void publish(const ServiceRecord& record) override {
    published.push_back(record);
    current = record;
  }
  void withdraw() override {
    ++withdrawals;
    current.reset();
  }

  std::vector<ServiceRecord> published;  // every publish, in order
  std::optional<ServiceRecord> current;  // what is advertised now
  int withdrawals = 0;
};

}  // namespace zyno::test
