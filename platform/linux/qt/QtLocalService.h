// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// LocalService on Qt: QtDBus's session bus (a virtual object for the one
// method) and QLockFile with QLocalServer (mode 0700) in the runtime folder.
// Threads as LocalService says; the bus may deliver a call on a thread of its
// own, and the call is answered from the main thread.

#include <memory>

#include "platform/LocalService.h"

namespace zyno {

class QtLocalService final : public LocalService {
 public:
  static std::unique_ptr<LocalService> create(Policy policy);

  explicit QtLocalService(Policy policy);
  ~QtLocalService() override;
  QtLocalService(const QtLocalService&) = delete;
  QtLocalService& operator=(const QtLocalService&) = delete;

  void setAnswer(std::function<std::string()> answer) override;
  Own ownOnBus() override;
  Own ownSocket() override;
  Reply askOnBus(std::chrono::milliseconds answerWithin) override;
  Reply askOnSocket(std::chrono::milliseconds connectWithin,
                    std::chrono::milliseconds answerWithin) override;
  std::optional<long long> busOwnerPid() override;
  long long lockHolderPid() override;
  std::string socketPath() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
