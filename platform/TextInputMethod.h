// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's input method as a way to type what no key of the layout
// makes: text committed straight into the focused text field.
//
// Threads: one caller at a time (the event poster's).

#include <string_view>

namespace zyno {

class TextInputMethod {
 public:
  virtual ~TextInputMethod() = default;
  // Whether a text committed now lands in a text field; may take the input
  // method over for a while (a fraction of a second at most to find out).
  virtual bool ready() = 0;
  // Whether the input method is ours at the moment: text then goes through
  // it whole, so that its characters keep their order.
  virtual bool active() = 0;
  // Commits UTF-8 text into the focused field; false when it cannot.
  virtual bool commit(std::string_view utf8) = 0;
};

}  // namespace zyno
