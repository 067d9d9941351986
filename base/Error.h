// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace zyno {

// What a failing operation throws to its immediate caller.
class Error : public std::runtime_error {
 public:
  Error(std::string domain, int code, std::string description)
      : std::runtime_error(description),
        domain(std::move(domain)),
        code(code),
        description(std::move(description)) {}

  std::string domain;
  int code;
  std::string description;
};

}  // namespace zyno
