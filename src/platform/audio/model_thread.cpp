#include "platform/audio/model_thread.h"

#include <utility>

namespace zorvelin {

namespace {

// Where a model of `sections` is cut in two halves; 0 for one stage.
size_t Half(size_t sections) { return sections >= 2 ? sections / 2 : 0; }

}  // namespace

ModelThread::ModelThread(const SpeakerModel& model, Write write)
    : write_(std::move(write)),
      first_(model, 0,
             Half(model.sections.size()) != 0 ? Half(model.sections.size())
                                              : model.sections.size()) {
  if (const size_t half = Half(model.sections.size()); half != 0) {
    second_.emplace(model, half, model.sections.size());
  }
}

ModelThread::~ModelThread() {
  {
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
  }
  to_first_.notify_one();
  to_second_.notify_one();
  if (first_thread_.joinable()) {
    first_thread_.join();
  }
  if (second_thread_.joinable()) {
    second_thread_.join();
  }
}

std::vector<int16_t>& ModelThread::Next() {
  if (handed_ - written_ == kChunks) {
    WriteFiltered(1);
  }
  std::vector<int16_t>& samples = chunks_[handed_ % kChunks].samples;
  samples.clear();
  return samples;
}

void ModelThread::Hand() {
  if (!first_thread_.joinable()) {
    // The threads take the caller's signal mask: the signals the program
    // handles stay blocked in them, as in every thread but the one that
    // waits for them.
    first_thread_ = std::thread([this] { RunFirst(); });
    if (second_) {
      second_thread_ = std::thread([this] { RunSecond(); });
    }
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    ++handed_;
  }
  to_first_.notify_one();
  WriteFiltered(0);
}

void ModelThread::Drain() {
  while (written_ != handed_) {
    WriteFiltered(1);
  }
}

void ModelThread::WriteFiltered(uint64_t at_least) {
  uint64_t done = 0;
  {
    std::unique_lock<std::mutex> held(lock_);
    filtered_.wait(held, [&] { return done_ - written_ >= at_least; });
    done = done_;
  }
  // Those chunks are the render thread's again until handed over anew.
  for (; written_ < done; ++written_) {
    const std::vector<int16_t>& samples = chunks_[written_ % kChunks].samples;
    write_(samples.data(), samples.size());
  }
}

void ModelThread::RunFirst() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    to_first_.wait(held, [this] { return halfway_ < handed_ || ending_; });
    if (ending_) {
      return;
    }
    Chunk& chunk = chunks_[halfway_ % kChunks];
    held.unlock();
    if (second_) {
      chunk.between.resize(chunk.samples.size());
      first_.Process(chunk.samples.data(), chunk.between.data(),
                     chunk.samples.size());
    } else {
      first_.Process(chunk.samples.data(), chunk.samples.size());
    }
    held.lock();
    ++halfway_;
    if (second_) {
      to_second_.notify_one();
    } else {
      done_ = halfway_;
      filtered_.notify_one();
    }
  }
}

void ModelThread::RunSecond() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    to_second_.wait(held, [this] { return done_ < halfway_ || ending_; });
    if (ending_) {
      return;
    }
    Chunk& chunk = chunks_[done_ % kChunks];
    held.unlock();
    second_->Process(chunk.between.data(), chunk.samples.data(),
                     chunk.samples.size());
    held.lock();
    ++done_;
    filtered_.notify_one();
  }
}

}  // namespace zorvelin
