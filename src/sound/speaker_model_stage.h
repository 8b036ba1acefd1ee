// The speaker model after the synthesis: the ideal samples pass unchanged,
// or run through the model's filter sections, in double precision and in
// the same order on every run, so that a render is the same bytes each time.
#ifndef ZORVELIN_SOUND_SPEAKER_MODEL_STAGE_H_
#define ZORVELIN_SOUND_SPEAKER_MODEL_STAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/speaker_settings.h"

namespace zorvelin {

class SpeakerModelStage {
 public:
  explicit SpeakerModelStage(const SpeakerModel& model);
  // Sections `first` to `end` of the model alone, the gain with the last
  // one: such stages one after the other, with the signal between them in
  // double precision, give the whole model's samples exactly.
  SpeakerModelStage(const SpeakerModel& model, size_t first, size_t end);

  // The samples filtered at a time. Between blocks, the sections' state is
  // let go to zero where it is too small to matter, so a run cut into
  // calls at whole multiples of this gives the same samples as one call.
  static constexpr size_t kBlockFrames = 256;

  // True for the ideal model: nothing is done to the samples.
  bool ideal() const { return sections_.empty(); }
  int64_t ring_samples() const { return ring_samples_; }

  // Filters `frames` samples in place, carrying the sections' state on.
  void Process(int16_t* samples, size_t frames);
  // The same from samples to the signal after this stage's sections, and
  // from that signal on to samples: a model in stages.
  void Process(const int16_t* in, double* out, size_t frames);
  void Process(const double* in, int16_t* out, size_t frames);

  // The last two values of the signal into each section, and out of the
  // last one (direct form I: a section's output history is the next one's
  // input history).
  struct History {
    double v1 = 0;
    double v2 = 0;
  };

 private:
  template <typename In, typename Out>
  void Run(const In* in, Out* out, size_t frames);

  std::vector<FilterSection> sections_;
  std::vector<History> history_;  // one more than the sections
  int64_t ring_samples_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_SOUND_SPEAKER_MODEL_STAGE_H_
