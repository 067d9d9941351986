// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A store for short secrets of this application, one item per account name.
// Values are bytes as saved; decoding them is the caller's job.
//
// One thread at a time, and not the main thread: implementations may block,
// but only for a bounded time (a store that waits for a person, such as a
// keyring asking for its password, counts as one that does not answer).

#include <string>

#include "base/Bytes.h"

namespace zyno {

class SecretStore {
 public:
  enum class Status {
    ok,
    // The store answered: there is no item for this account.
    notFound,
    // The store could not be asked or did not answer: it is locked, refused
    // access, timed out or failed. Whether an item exists is unknown.
    failed,
  };

  struct Lookup {
    Status status = Status::failed;
    Bytes value;  // only with Status::ok
    bool operator==(const Lookup&) const = default;
  };

  virtual ~SecretStore() = default;

  virtual Lookup read(const std::string& account) = 0;
  // Replaces the value of an existing item. notFound when there is none (then
  // nothing was saved); failed when the store could not be changed.
  virtual Status update(const std::string& account, ByteView value) = 0;
  // Creates the item. Returns whether it was saved.
  virtual bool add(const std::string& account, ByteView value) = 0;
  // Removes the item if there is one; failures are not reported.
  virtual void remove(const std::string& account) = 0;

  // A store that cannot take a new item now (a locked keyring) may keep it
  // aside, where it is not lost, and still count it saved. This moves the
  // value of `account` into the store proper once it can take it, and
  // returns whether it is still kept aside. Stores that keep nothing aside
  // return false.
  virtual bool settle(const std::string& account) {
    (void)account;
    return false;
  }
};

}  // namespace zyno
