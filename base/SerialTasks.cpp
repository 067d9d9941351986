// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/SerialTasks.h"

#include "base/ThreadCheck.h"

namespace zyno {

std::shared_ptr<SerialTasks> SerialTasks::create(std::shared_ptr<TaskPool> pool,
                                                 std::shared_ptr<SerialQueue> replyQueue,
                                                 Duration deadline) {
  return std::shared_ptr<SerialTasks>(
      new SerialTasks(std::move(pool), std::move(replyQueue), deadline));
}

SerialTasks::SerialTasks(std::shared_ptr<TaskPool> pool, std::shared_ptr<SerialQueue> replyQueue,
                         Duration deadline)
    : pool_(std::move(pool)), replyQueue_(std::move(replyQueue)), deadline_(deadline) {}

size_t SerialTasks::unanswered() const {
  ZYNO_DCHECK_ON(replyQueue_);
  return unanswered_;
}

void SerialTasks::ask(std::shared_ptr<Job> job) {
  ZYNO_DCHECK_ON(replyQueue_);
  ++unanswered_;
  std::weak_ptr<SerialTasks> weakSelf = weak_from_this();
  std::weak_ptr<Job> weakJob = job;
  job->timer = replyQueue_->postAfter(deadline_, [weakSelf, weakJob] {
    auto self = weakSelf.lock();
    auto job = weakJob.lock();
    if (self && job) self->answer(job, job->lapse);
  });
  waiting_.push_back(std::move(job));
  next();
}

void SerialTasks::next() {
  while (!running_ && !waiting_.empty()) {
    auto job = std::move(waiting_.front());
    waiting_.pop_front();
    // Nobody waits for it any more, and what it would do may be stale.
    if (job->answered) continue;
    running_ = job;
    // Weak: a job that runs when its owner has dropped this answers nobody,
    // and nothing after it starts.
    pool_->spawn([weak = weak_from_this(), replyQueue = replyQueue_, job] {
      std::function<void()> result = job->work();
      replyQueue->post([weak, job, result = std::move(result)] {
        auto self = weak.lock();
        if (!self) return;
        self->running_.reset();
        self->answer(job, result);
        self->next();
      });
    });
  }
}

void SerialTasks::answer(const std::shared_ptr<Job>& job, const std::function<void()>& result) {
  if (job->answered) return;
  job->answered = true;
  job->timer.cancel();
  --unanswered_;
  // Last: the answer may ask again.
  result();
}

}  // namespace zyno
