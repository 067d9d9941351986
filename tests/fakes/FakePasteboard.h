// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clipboard the test plays. Our own clear() and setText() move the change
// count at once, as the real one does; copy() and copyNonText() are another
// program changing it. One thread (the test's main queue).

#include <optional>
#include <string>
#include <vector>

#include "platform/Pasteboard.h"

namespace zyno::test {

class FakePasteboard : public Pasteboard {
 public:
  long changeCount() override { return count; }
  void clear() override {
    ++count;
    contents.reset();
    calls.push_back("clear");
  }
  void setText(const std::string& value) override {
    ++count;
    contents = value;
    calls.push_back("setText");
  }
  std::optional<std::string> text() override {
    ++textReads;
    return contents;
  }
  void readText(size_t limit, TextHandler done) override {
    readLimits.push_back(limit);
    Pasteboard::readText(limit, std::move(done));
  }

  // Another program copies text, or something that is not text (an image).
  void copy(std::string value) {
    ++count;
    contents = std::move(value);
  }
  void copyNonText() {
    ++count;
    contents.reset();
  }

  long count = 100;
  std::optional<std::string> contents;
  std::vector<std::string> calls;  // "clear", "setText"
  int textReads = 0;
  std::vector<size_t> readLimits;  // of every readText(), in order
};

}  // namespace zyno::test
