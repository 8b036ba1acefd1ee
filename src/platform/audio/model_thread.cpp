#include "platform/audio/model_thread.h"

namespace zorvelin {

ModelThread::~ModelThread() {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
  }
  handed_over_.notify_one();
  thread_.join();
}

std::vector<int16_t>& ModelThread::Next() {
  if (handed_ - written_ == kChunks) {
    // Waits for half of them, so that this thread, when it is the faster
    // one, sleeps once every few chunks rather than at each.
    WriteFiltered(1);
  }
  std::vector<int16_t>& chunk = chunks_[handed_ % kChunks];
  chunk.clear();
  return chunk;
}

void ModelThread::Hand() {
  if (!thread_.joinable()) {
    // The thread takes the caller's signal mask: the signals the program
    // handles stay blocked in it, as in every thread but the one that
    // waits for them.
    thread_ = std::thread([this] { Run(); });
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    ++handed_;
  }
  handed_over_.notify_one();
  WriteFiltered(0);
}

void ModelThread::Drain() {
  while (written_ != handed_) {
    WriteFiltered(1);
  }
}

void ModelThread::WriteFiltered(uint64_t at_least) {
  uint64_t filtered = 0;
  {
    std::unique_lock<std::mutex> held(lock_);
    filtered_one_.wait(held, [&] { return filtered_ - written_ >= at_least; });
    filtered = filtered_;
  }
  // Those chunks are the render thread's again until handed over anew.
  for (; written_ < filtered; ++written_) {
    const std::vector<int16_t>& chunk = chunks_[written_ % kChunks];
    write_(chunk.data(), chunk.size());
  }
}

void ModelThread::Run() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    handed_over_.wait(held, [this] { return filtered_ < handed_ || ending_; });
    if (ending_) {
      return;
    }
    std::vector<int16_t>& chunk = chunks_[filtered_ % kChunks];
    held.unlock();
    stage_.Process(chunk.data(), chunk.size());
    held.lock();
    ++filtered_;
    filtered_one_.notify_one();
  }
}

}  // namespace zorvelin
