// SPDX-License-Identifier: GPL-3.0-or-later
#include "transport/SendBudget.h"

namespace zyno {

// Keeps a byte count per connection and their sum, under one mutex. A frame is charged before it
// is queued and released once sent. A member marked closing has already left the sum, so later
// changes touch only its own count.
int64_t SendBudget::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::shared_ptr<ZynoConnection> SendBudget::charge(ZynoConnection* member,
                                                   const std::weak_ptr<ZynoConnection>& weak,
                                                   int64_t length) {
  std::lock_guard lock(mutex_);
  Member& entry = members_[member];
  if (entry.connection.expired()) entry.connection = weak;
  entry.bytes += length;
  if (!entry.closing) total_ += length;
  if (total_ <= limit_) return nullptr;
  Member* largest = nullptr;
  for (auto& [key, candidate] : members_) {
    if (candidate.closing) continue;
    if (!largest || candidate.bytes > largest->bytes) largest = &candidate;
  }
  if (!largest) return nullptr;
  // With a limit of 100 and A at 60, B growing from 30 to 50 makes 110: A is marked and the sum
  // falls to 50.
  largest->closing = true;
  total_ -= largest->bytes;
  return largest->connection.lock();
}

void SendBudget::release(ZynoConnection* member, int64_t length) {
  std::lock_guard lock(mutex_);
  auto it = members_.find(member);
  if (it == members_.end()) return;
  it->second.bytes -= length;
  if (!it->second.closing) total_ -= length;
}

void SendBudget::forget(ZynoConnection* member) {
  std::lock_guard lock(mutex_);
  auto it = members_.find(member);
  if (it == members_.end()) return;
  if (!it->second.closing) total_ -= it->second.bytes;
  members_.erase(it);
}

}  // namespace zyno
