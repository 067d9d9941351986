// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blocking work for a service that must be called by one thread at a time
// (a keyring), done off the caller's queue: the jobs run on a task pool one
// after another, in the order asked, and each answer comes back on the
// reply queue. The caller never waits: a job that has not answered within
// `deadline` of being asked is answered with its fallback instead, and its
// late result is dropped. Such a job still holds the ones after it until it
// returns, so the service is never called twice at once; a job whose turn
// comes after its deadline is not run at all.
//
// run() and every answer: the reply queue only. Lifetime: dropping this
// object ends every answer and every job not yet started; a job already
// running finishes on the pool, so what a job uses must outlive the pool's
// tasks (HostPlatform's rule).

#include <deque>
#include <functional>
#include <memory>

#include "base/SerialQueue.h"
#include "base/TaskPool.h"

namespace zyno {

class SerialTasks : public std::enable_shared_from_this<SerialTasks> {
 public:
  static std::shared_ptr<SerialTasks> create(std::shared_ptr<TaskPool> pool,
                                             std::shared_ptr<SerialQueue> replyQueue,
                                             Duration deadline);

  // `answer` is called exactly once, with the work's result or `fallback`.
  template <typename R>
  void run(std::function<R()> work, R fallback, std::function<void(R)> answer) {
    auto reply = std::make_shared<std::function<void(R)>>(std::move(answer));
    auto job = std::make_shared<Job>();
    job->work = [work = std::move(work), reply]() -> std::function<void()> {
      return [result = work(), reply]() mutable { (*reply)(std::move(result)); };
    };
    job->lapse = [fallback = std::move(fallback), reply]() mutable {
      (*reply)(std::move(fallback));
    };
    ask(std::move(job));
  }

  // Jobs asked and not yet answered (running, or waiting their turn).
  size_t unanswered() const;

 private:
  struct Job {
    // Pool thread: does the work and returns its answer, for the reply queue.
    std::function<std::function<void()>()> work;
    std::function<void()> lapse;
    TaskHandle timer;
    bool answered = false;
  };

  SerialTasks(std::shared_ptr<TaskPool> pool, std::shared_ptr<SerialQueue> replyQueue,
              Duration deadline);
  void ask(std::shared_ptr<Job> job);
  void next();
  void answer(const std::shared_ptr<Job>& job, const std::function<void()>& result);

  std::shared_ptr<TaskPool> pool_;
  std::shared_ptr<SerialQueue> replyQueue_;
  Duration deadline_;
  std::deque<std::shared_ptr<Job>> waiting_;
  std::shared_ptr<Job> running_;
  size_t unanswered_ = 0;
};

}  // namespace zyno
