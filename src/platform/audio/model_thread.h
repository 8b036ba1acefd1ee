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
#include <thread>
#include <vector>

#include "sound/speaker_model_stage.h"
#include "sound/speaker_settings.h"

namespace zorvelin {

// The model's sections are cut into up to two parts, each run on a thread
// of its own, the signal between them in double precision: a core runs a
// few sections side by side at about the pace of one, and a third thread
// cost more in waking and in moving the signal between cores than it
// gave. The chunks go through in the order they were filled, so the
// samples are those of the whole model's stage on one thread; each is then
// written, in the same order, on the render's thread, which makes every
// call here.
class ModelThread {
 public:
  using Write = std::function<void(const int16_t* samples, size_t frames)>;
  // Up to `most_parts` threads (two at the most), chunks of up to
  // `chunk_frames` samples; starts the threads. Raises std::bad_alloc when
  // there is no memory for the chunks, and std::system_error when a thread
  // cannot be started.
  ModelThread(const SpeakerModel& model, size_t most_parts, size_t chunk_frames,
              Write write);
  // Ends the threads; what they have not written yet is dropped.
  ~ModelThread();
  ModelThread(const ModelThread&) = delete;
  ModelThread& operator=(const ModelThread&) = delete;

  // The chunk to fill next, room for `chunk_frames` samples. When every
  // chunk is taken, waits for the oldest to be filtered and writes it
  // first.
  int16_t* Next();
  // Hands over the chunk Next returned, its first `frames` samples filled
  // (at most `chunk_frames`), and writes each chunk that is filtered by
  // now.
  void Hand(size_t frames);
  // Waits until every chunk handed over is filtered, and writes them; the
  // threads then end, and no chunk may be handed over after it.
  void Drain();

 private:
  // Enough for each part and the writing to have one at hand; the block of
  // six full chunks fits one huge page.
  static constexpr uint64_t kChunks = 6;
  static constexpr size_t kMostParts = 2;

  // The chunks' memory, in one block of whole huge pages where the system
  // gives them: made page by page as they are first touched, small pages
  // cost a short render more than the filtering of its first chunks.
  class Block {
   public:
    explicit Block(size_t bytes);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    char* data() const { return data_; }

   private:
    char* data_;
    size_t bytes_;
  };

  struct Chunk {
    int16_t* samples;
    double* between;  // the signal between two parts
    size_t frames;
  };

  // Ends the threads: LetGo tells them to, End waits for them as well.
  void End();
  void LetGo();
  // Part `part` over the chunks the part before it is done with.
  void Run(size_t part);
  // Writes the chunks filtered by now, once there are `at_least` of them.
  void WriteFiltered(uint64_t at_least);

  Write write_;
  std::vector<SpeakerModelStage> parts_;
  size_t chunk_frames_;
  Block block_;
  Chunk chunks_[kChunks];
  // Chunks are handed over, go through each part and are written in turn:
  // part k takes those from done_[k] to the count before it (handed_ for
  // the first part), and those from written_ to the last part's done_ wait
  // to be written.
  uint64_t handed_ = 0;
  uint64_t done_[kMostParts] = {};
  uint64_t written_ = 0;
  bool ending_ = false;
  std::mutex lock_;
  std::condition_variable to_part_[kMostParts];  // a chunk or the end
  std::condition_variable filtered_;             // the last part is done
  std::vector<std::thread> threads_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_PLATFORM_AUDIO_MODEL_THREAD_H_
