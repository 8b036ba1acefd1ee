// A thread that runs a speaker model's filter over a render's chunks while
// the tune goes on synthesising and writing, so that a filtered render takes
// little longer than an ideal one where the machine has a core to spare.
#ifndef ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_
#define ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/speaker_model_stage.h"

namespace zorvelin {

// The chunks are filtered in the order they were filled, one after another,
// so the samples are those the stage gives on the render's own thread; each
// is then written, in the same order, on the render's thread, which makes
// every call here.
class ModelThread {
 public:
  using Write = std::function<void(const int16_t* samples, size_t frames)>;
  ModelThread(SpeakerModelStage& stage, Write write)
      : stage_(stage), write_(std::move(write)) {}
  // Ends the thread; what it has not written yet is dropped.
  ~ModelThread();
  ModelThread(const ModelThread&) = delete;
  ModelThread& operator=(const ModelThread&) = delete;

  // The chunk to fill next, empty. When every chunk is taken, waits for the
  // oldest to be filtered and writes it first.
  std::vector<int16_t>& Next();
  // Hands over the chunk Next returned, filled, and writes each chunk that
  // is filtered by now. The thread is started with the first one.
  void Hand();
  // Waits until every chunk handed over is filtered, and writes them.
  void Drain();

 private:
  static constexpr uint64_t kChunks = 8;

  void Run();
  // Writes the chunks filtered by now, once there are `at_least` of them.
  void WriteFiltered(uint64_t at_least);

  SpeakerModelStage& stage_;
  Write write_;
  std::vector<int16_t> chunks_[kChunks];
  // Chunks are handed over, filtered and written in turn: those from
  // written_ to filtered_ wait to be written, those from filtered_ to
  // handed_ are the thread's.
  uint64_t handed_ = 0;
  uint64_t filtered_ = 0;
  uint64_t written_ = 0;
  bool ending_ = false;
  std::mutex lock_;
  std::condition_variable handed_over_;  // a chunk or the end is there
  std::condition_variable filtered_one_;
  std::thread thread_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_
