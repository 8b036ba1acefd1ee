// Threads that run a speaker model's filter over a render's chunks while the
// tune goes on synthesising and writing, so that a filtered render takes
// little longer than an ideal one where the machine has cores to spare.
#ifndef ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_
#define ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

// A model of two sections or more runs in two halves, each on a thread of
// its own, the signal between them in double precision; one of a single
// section on one thread. The chunks go through in the order they were
// filled, so the samples are those of the whole model's stage on one
// thread; each is then written, in the same order, on the render's thread,
// which makes every call here.
class ModelThread {
 public:
  using Write = std::function<void(const int16_t* samples, size_t frames)>;
  ModelThread(const SpeakerModel& model, Write write);
  // Ends the threads; what they have not written yet is dropped.
  ~ModelThread();
  ModelThread(const ModelThread&) = delete;
  ModelThread& operator=(const ModelThread&) = delete;

  // The chunk to fill next, empty. When every chunk is taken, waits for the
  // oldest to be filtered and writes it first.
  std::vector<int16_t>& Next();
  // Hands over the chunk Next returned, filled, and writes each chunk that
  // is filtered by now. The threads are started with the first one.
  void Hand();
  // Waits until every chunk handed over is filtered, and writes them.
  void Drain();

 private:
  static constexpr uint64_t kChunks = 8;

  struct Chunk {
    std::vector<int16_t> samples;
    std::vector<double> between;  // after the first half's sections
  };

  // The first half (or the whole model) over the chunks handed over.
  void RunFirst();
  // The second half over the chunks the first half is done with.
  void RunSecond();
  // Writes the chunks filtered by now, once there are `at_least` of them.
  void WriteFiltered(uint64_t at_least);

  Write write_;
  SpeakerModelStage first_;
  std::optional<SpeakerModelStage> second_;
  Chunk chunks_[kChunks];
  // Chunks are handed over, through the first half, through the second
  // and written in turn: those from written_ to done_ wait to be written,
  // those from halfway_ to handed_ are the first half's, and from done_ to
  // halfway_ the second's. With one half, done_ follows halfway_.
  uint64_t handed_ = 0;
  uint64_t halfway_ = 0;
  uint64_t done_ = 0;
  uint64_t written_ = 0;
  bool ending_ = false;
  std::mutex lock_;
  std::condition_variable to_first_;   // a chunk or the end is there
  std::condition_variable to_second_;  // the same for the second half
  std::condition_variable filtered_;   // a chunk is done
  std::thread first_thread_;
  std::thread second_thread_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_
