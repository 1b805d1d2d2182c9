/*
 * Runs worker threads that take shared jobs from one mutex-guarded queue, compress each block with
 * a compressor the worker made for itself, and mark the job done under the same mutex. Callers
 * submit jobs, then poll done() or block in wait().
 */
#include "bundle/deflate_pool.h"

#include <system_error>

namespace nimb {

DeflatePool::DeflatePool(unsigned threads, int level) : level_(level) {
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; i++) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers only cost speed: the output does not depend on them
    }
  }
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void DeflatePool::submit(std::shared_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(job));
  }
  queued_.notify_one();
}

bool DeflatePool::done(const Job& job) {
  std::lock_guard<std::mutex> lock(mu_);
  return job.done;
}

void DeflatePool::wait(const Job& job) {
  std::unique_lock<std::mutex> lock(mu_);
  finished_.wait(lock, [&] { return job.done; });
}

void DeflatePool::work() {
  // Created before the lock is taken; if creation fails the worker still runs, and each job it
  // takes ends with that error in its block status instead of output.
  Expected<std::unique_ptr<BlockDeflater>> deflater = BlockDeflater::create(level_);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (deflater.ok()) {
      (*deflater)->run(job->block);
    } else {
      job->block.status = deflater.error();
    }
    lock.lock();
    job->done = true;
    finished_.notify_all();
  }
}

}  // namespace nimb
