#include "platform/audio/model_thread.h"

#include <algorithm>
#include <utility>

namespace zorvelin {

ModelThread::ModelThread(const SpeakerModel& model, Write write)
    : write_(std::move(write)) {
  const size_t sections = model.sections.size();
  const size_t parts = std::clamp<size_t>(sections, 1, kMostParts);
  for (size_t part = 0; part < parts; ++part) {
    parts_.emplace_back(model, sections * part / parts,
                        sections * (part + 1) / parts);
  }
}

ModelThread::~ModelThread() {
  {
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
  }
  for (std::condition_variable& to_part : to_part_) {
    to_part.notify_one();
  }
  for (std::thread& thread : threads_) {
    thread.join();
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
  if (threads_.empty()) {
    // The threads take the caller's signal mask: the signals the program
    // handles stay blocked in them, as in every thread but the one that
    // waits for them.
    for (size_t part = 0; part < parts_.size(); ++part) {
      threads_.emplace_back([this, part] { Run(part); });
    }
  }
  {
    std::lock_guard<std::mutex> held(lock_);
    ++handed_;
  }
  to_part_[0].notify_one();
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
    const uint64_t& last = done_[parts_.size() - 1];
    filtered_.wait(held, [&] { return last - written_ >= at_least; });
    done = last;
  }
  // Those chunks are the render thread's again until handed over anew.
  for (; written_ < done; ++written_) {
    const std::vector<int16_t>& samples = chunks_[written_ % kChunks].samples;
    write_(samples.data(), samples.size());
  }
}

void ModelThread::Run(size_t part) {
  const uint64_t& before = part == 0 ? handed_ : done_[part - 1];
  uint64_t& done = done_[part];
  const bool first = part == 0;
  const bool last = part + 1 == parts_.size();
  SpeakerModelStage& stage = parts_[part];
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    to_part_[part].wait(held, [&] { return done < before || ending_; });
    if (ending_) {
      return;
    }
    Chunk& chunk = chunks_[done % kChunks];
    held.unlock();
    const size_t frames = chunk.samples.size();
    if (first && last) {
      stage.Process(chunk.samples.data(), frames);
    } else if (first) {
      chunk.between.resize(frames);
      stage.Process(chunk.samples.data(), chunk.between.data(), frames);
    } else if (last) {
      stage.Process(chunk.between.data(), chunk.samples.data(), frames);
    } else {
      stage.Process(chunk.between.data(), chunk.between.data(), frames);
    }
    held.lock();
    ++done;
    if (last) {
      filtered_.notify_one();
    } else {
      to_part_[part + 1].notify_one();
    }
  }
}

}  // namespace zorvelin
