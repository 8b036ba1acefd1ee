#include "platform/audio/model_thread.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace zorvelin {

namespace {

// The size of a huge page on x86-64 and arm64 with 4 KiB pages; elsewhere
// the block is merely aligned to it.
constexpr size_t kHugePage = size_t{2} << 20;

std::vector<SpeakerModelStage> Parts(const SpeakerModel& model, size_t most) {
  const size_t sections = model.sections.size();
  const size_t parts = std::clamp<size_t>(sections, 1, most);
  std::vector<SpeakerModelStage> stages;
  for (size_t part = 0; part < parts; ++part) {
    stages.emplace_back(model, sections * part / parts,
                        sections * (part + 1) / parts);
  }
  return stages;
}

// Each chunk's samples, and the signal between two parts where there are.
size_t ChunkBytes(size_t parts, size_t chunk_frames) {
  return chunk_frames * (sizeof(int16_t) + (parts > 1 ? sizeof(double) : 0));
}

}  // namespace

ModelThread::Block::Block(size_t bytes)
    : bytes_((std::max<size_t>(bytes, 1) + kHugePage - 1) / kHugePage *
             kHugePage) {
  // Mapped with a huge page's worth to spare, which is given back on both
  // sides of the aligned block.
  void* mapped = ::mmap(nullptr, bytes_ + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::bad_alloc();
  }
  char* const start = static_cast<char*>(mapped);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  data_ = start + (kHugePage - address % kHugePage) % kHugePage;
  if (data_ > start) {
    ::munmap(start, static_cast<size_t>(data_ - start));
  }
  const size_t after = kHugePage - static_cast<size_t>(data_ - start);
  if (after > 0) {
    ::munmap(data_ + bytes_, after);
  }
  // Only advice: without huge pages the block is small pages as any other.
  ::madvise(data_, bytes_, MADV_HUGEPAGE);
}

ModelThread::Block::~Block() { ::munmap(data_, bytes_); }

ModelThread::ModelThread(const SpeakerModel& model, size_t most_parts,
                         size_t chunk_frames, Write write)
    : write_(std::move(write)),
      parts_(Parts(model, std::clamp<size_t>(most_parts, 1, kMostParts))),
      chunk_frames_(chunk_frames),
      block_(kChunks * ChunkBytes(parts_.size(), chunk_frames)) {
  // The signals first, whose doubles are then aligned as well.
  char* at = block_.data();
  for (Chunk& chunk : chunks_) {
    chunk.between = nullptr;
    if (parts_.size() > 1) {
      chunk.between = reinterpret_cast<double*>(at);
      at += chunk_frames * sizeof(double);
    }
  }
  for (Chunk& chunk : chunks_) {
    chunk.samples = reinterpret_cast<int16_t*>(at);
    chunk.frames = 0;
    at += chunk_frames * sizeof(int16_t);
  }
  // Started now, so that they are ready when the first chunk is, while the
  // tune begins. They take the caller's signal mask: the signals the
  // program handles stay blocked in them, as in every thread but the one
  // that waits for them.
  try {
    for (size_t part = 0; part < parts_.size(); ++part) {
      threads_.emplace_back([this, part] { Run(part); });
    }
  } catch (...) {
    End();
    throw;
  }
}

ModelThread::~ModelThread() { End(); }

void ModelThread::End() {
  LetGo();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void ModelThread::LetGo() {
  {
    std::lock_guard<std::mutex> held(lock_);
    ending_ = true;
  }
  for (std::condition_variable& to_part : to_part_) {
    to_part.notify_one();
  }
}

int16_t* ModelThread::Next() {
  if (handed_ - written_ == kChunks) {
    WriteFiltered(1);
  }
  return chunks_[handed_ % kChunks].samples;
}

void ModelThread::Hand(size_t frames) {
  chunks_[handed_ % kChunks].frames = std::min(frames, chunk_frames_);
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
  // The threads end while the render goes on to close its file: joined
  // only then, they took some 0.4 ms more of a render's time.
  LetGo();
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
    const Chunk& chunk = chunks_[written_ % kChunks];
    write_(chunk.samples, chunk.frames);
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
    // One part filters the samples in place; of two, the first hands the
    // second the signal between them.
    const size_t frames = chunk.frames;
    if (first && last) {
      stage.Process(chunk.samples, frames);
    } else if (first) {
      stage.Process(chunk.samples, chunk.between, frames);
    } else {
      stage.Process(chunk.between, chunk.samples, frames);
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
