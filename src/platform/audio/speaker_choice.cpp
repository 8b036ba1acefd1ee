#include "platform/audio/speaker_choice.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "platform/audio/setting_text.h"
#include "runtime/ascii.h"
#include "sound/speaker_synth.h"

namespace zorvelin {

namespace {}  // namespace

// The models, each defined in its own file of speaker_models/.
extern const SpeakerModelRow kIdealSpeaker;
extern const SpeakerModelRow kConeSpeaker;
extern const SpeakerModelRow kPiezoSpeaker;

namespace {

// The table of models: a new model is its file and its row here (with its
// name declared above).
constexpr const SpeakerModelRow* kModels[] = {
    &kIdealSpeaker,
    &kConeSpeaker,
    &kPiezoSpeaker,
};

constexpr double kRate = kSampleRateHz;

using Complex = std::complex<double>;

// The response of `sections` at `hz`.
Complex Response(std::span<const FilterSection> sections, double hz) {
  const Complex z1 = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
  Complex response = 1;
  for (const FilterSection& s : sections) {
    response *=
        (s.b0 + z1 * (s.b1 + z1 * s.b2)) / (1.0 + z1 * (s.a1 + z1 * s.a2));
  }
  return response;
}

// BS.1770's K-weighting at 48000 Hz (its shelf and its high-pass), with
// which loudness is measured.
constexpr FilterSection kKWeighting[] = {
    {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
     0.73248077421585},
    {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621},
};

// The K-weighted power of the speaker's square wave at `hz` through
// `sections`: its odd harmonics below half the sample rate, each of
// amplitude 4 / (pi k).
double WeightedPower(std::span<const FilterSection> sections, double hz) {
  double power = 0;
  for (int k = 1; k * hz < kRate / 2; k += 2) {
    const double amplitude = 4 / (std::numbers::pi * k);
    power += amplitude * amplitude / 2 *
             std::norm(Response(kKWeighting, k * hz)) *
             std::norm(Response(sections, k * hz));
  }
  return power;
}

// The gain that makes a typical song as loud through `sections` as the
// ideal wave. A song dwells on a few notes, mostly in the octave and a half
// around middle C (notes 20 to 36, G3 to B4, on the timer's whole-hertz
// pitches), so each note's loss counts alike, in decibels: a power mean
// would be ruled by the rare note that a resonance favours.
double LoudnessGain(std::span<const FilterSection> sections) {
  double decibels = 0;
  int notes = 0;
  for (int note = 20; note <= 36; ++note) {
    const double hz =
        std::round(65.40639132514966 * std::exp2((note - 1) / 12.0));
    decibels +=
        10 * std::log10(WeightedPower(sections, hz) / WeightedPower({}, hz));
    ++notes;
  }
  return std::pow(10.0, -decibels / notes / 20);
}

// The largest the ideal wave's samples get (its level with the band-limited
// edges' overshoot), on the scale where full scale is 1.
constexpr double kLargestInput = SpeakerSynth::kAmplitude * 1.2;
constexpr double kHalfLsb = 0.5 / 32767.0;

// The samples after which the output, once the input is 0, stays below half
// a least significant bit: what is left is at most the input's largest
// value times the sum of the magnitudes of the rest of the impulse response.
int64_t RingSamples(std::span<const FilterSection> sections, double gain) {
  struct State {
    double s1 = 0;
    double s2 = 0;
  };
  std::vector<State> states(sections.size());
  std::vector<double> response;
  // Up to a minute, and no further once the rest is far below the bound.
  const size_t most = static_cast<size_t>(60 * kRate);
  double recent = 0;
  for (size_t n = 0; n < most; ++n) {
    double x = n == 0 ? 1.0 : 0.0;
    for (size_t i = 0; i < sections.size(); ++i) {
      const FilterSection& c = sections[i];
      State& s = states[i];
      const double y = c.b0 * x + s.s1;
      s.s1 = c.b1 * x - c.a1 * y + s.s2;
      s.s2 = c.b2 * x - c.a2 * y;
      x = y;
    }
    response.push_back(std::abs(x) * gain);
    recent += std::abs(x) * gain;
    if (n % 4800 == 4799) {
      if (recent * kLargestInput < kHalfLsb * 1e-6) {
        break;
      }
      recent = 0;
    }
  }
  double rest = 0;
  size_t ring = response.size();
  while (ring > 0 && (rest + response[ring - 1]) * kLargestInput < kHalfLsb) {
    rest += response[ring - 1];
    --ring;
  }
  // From the sample after the last one the input sounded.
  return static_cast<int64_t>(ring) + 1;
}

// The group delay, in whole samples, where `sections` pass most.
int64_t DelaySamples(std::span<const FilterSection> sections) {
  double peak_hz = 20;
  double peak = 0;
  for (double hz = 20; hz < 20000; hz *= 1.01) {
    const double magnitude = std::abs(Response(sections, hz));
    if (magnitude > peak) {
      peak = magnitude;
      peak_hz = hz;
    }
  }
  const double step = peak_hz * 1e-4;
  const double phase = std::arg(Response(sections, peak_hz + step) /
                                Response(sections, peak_hz - step));
  const double omega_step = 2 * std::numbers::pi * 2 * step / kRate;
  return std::llround(std::max(0.0, -phase / omega_step));
}

bool Stable(const FilterSection& s) {
  return std::abs(s.a2) < 1 && std::abs(s.a1) < 1 + s.a2;
}

// liquid-dsp's design of one stage as second-order sections, normalised.
std::vector<FilterSection> DesignStage(const FilterStage& stage) {
  const unsigned order = static_cast<unsigned>(
      stage.kind == FilterKind::kResonance ? 1 : stage.order);
  // A band-pass comes out of a prototype of half its order.
  const size_t rows =
      stage.kind == FilterKind::kResonance ? order : (order / 2 + order % 2);
  std::vector<float> b(3 * rows);
  std::vector<float> a(3 * rows);
  int failed = 0;
  const double corner = stage.hz / kRate;
  switch (stage.kind) {
    case FilterKind::kHighPass:
    case FilterKind::kLowPass:
      failed = liquid_iirdes(
          LIQUID_IIRDES_BUTTER,
          stage.kind == FilterKind::kHighPass ? LIQUID_IIRDES_HIGHPASS
                                              : LIQUID_IIRDES_LOWPASS,
          LIQUID_IIRDES_SOS, order, static_cast<float>(corner), 0, 1, 60,
          b.data(), a.data());
      break;
    case FilterKind::kResonance: {
      // liquid-dsp takes a band-pass by its centre and its upper edge (the
      // -3 dB point): for a resonance of quality Q prewarped at its centre
      // W0, the edge W solves W^2 - W W0 / Q - W0^2 = 0.
      const double w0 = std::tan(std::numbers::pi * corner);
      const double q = stage.q;
      const double w = w0 * (1 / (2 * q) + std::sqrt(1 / (4 * q * q) + 1));
      const double edge = std::atan(w) / std::numbers::pi;
      failed =
          liquid_iirdes(LIQUID_IIRDES_BUTTER, LIQUID_IIRDES_BANDPASS,
                        LIQUID_IIRDES_SOS, order, static_cast<float>(edge),
                        static_cast<float>(corner), 1, 60, b.data(), a.data());
      break;
    }
  }
  if (failed != 0) {
    throw std::runtime_error("the speaker's filter cannot be designed");
  }
  std::vector<FilterSection> sections;
  for (size_t i = 0; i < rows; ++i) {
    const double a0 = a[3 * i];
    FilterSection section{b[3 * i] / a0, b[3 * i + 1] / a0, b[3 * i + 2] / a0,
                          a[3 * i + 1] / a0, a[3 * i + 2] / a0};
    if (!Stable(section)) {
      throw std::runtime_error("the speaker's filter cannot be designed");
    }
    sections.push_back(section);
  }
  return sections;
}

// The fewest insertions, deletions and changes that make `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// One item of a chain: "hpf" or "lpf", the order and the corner as typed.
struct ChainItem {
  std::string_view kind;
  std::string_view order;
  std::string_view hz;
  size_t fields;
};

ChainItem SplitItem(std::string_view item) {
  ChainItem split{{}, {}, {}, 1};
  const size_t first = item.find(':');
  split.kind = item.substr(0, first);
  if (first == std::string_view::npos) {
    return split;
  }
  const std::string_view rest = item.substr(first + 1);
  const size_t second = rest.find(':');
  split.order = rest.substr(0, second);
  split.fields = 2;
  if (second != std::string_view::npos) {
    split.hz = rest.substr(second + 1);
    split.fields = 3;
  }
  return split;
}

std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Digits with an optional fraction: "4300", "4300.5".
std::optional<double> Frequency(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos
                                        ? std::string_view()
                                        : text.substr(point + 1);
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 6 || !digits(whole) ||
      (point != std::string_view::npos &&
       (fraction.empty() || !digits(fraction)))) {
    return std::nullopt;
  }
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Join(std::span<const std::string> items) {
  std::string joined;
  for (const std::string& item : items) {
    joined += (joined.empty() ? "" : ",") + item;
  }
  return joined;
}

std::string FormatHz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", hz);
  return text;
}

// The chain nearest to `value` that is one: each item's kind, order and
// corner brought into range, or the usual corner where it has none;
// nothing when an item is not near hpf or lpf.
std::optional<std::string> NearestChain(std::string_view value) {
  std::vector<std::string> items;
  bool any = false;
  size_t start = 0;
  std::string lower = Lower(Trimmed(value));
  // Items joined by another mark than the comma.
  std::replace_if(
      lower.begin(), lower.end(),
      [](char c) { return c == ';' || c == ' ' || c == '+'; }, ',');
  while (start <= lower.size()) {
    const size_t comma = lower.find(',', start);
    const std::string_view item =
        Trimmed(std::string_view(lower).substr(start, comma - start));
    start = comma == std::string::npos ? lower.size() + 1 : comma + 1;
    const ChainItem split = SplitItem(item);
    std::string kind;
    for (std::string_view known : {"hpf", "lpf"}) {
      // One letter off, or two swapped ("lfp").
      std::string sorted(split.kind);
      std::string known_sorted(known);
      std::sort(sorted.begin(), sorted.end());
      std::sort(known_sorted.begin(), known_sorted.end());
      if (split.kind == known ||
          (kind.empty() &&
           (EditDistance(split.kind, known) <= 1 || sorted == known_sorted))) {
        kind = known;
      }
    }
    if (kind.empty()) {
      return std::nullopt;
    }
    any = any || split.fields > 1;
    const std::optional<int> order = WholeNumber(split.order);
    const int near_order =
        std::clamp(order.value_or(3), kLowestOrder, kHighestOrder);
    const std::optional<double> hz = Frequency(split.hz);
    const double near_hz = hz ? std::clamp(*hz, kLowestCorner, kHighestCorner)
                              : (kind == "hpf" ? 120.0 : 4300.0);
    items.push_back(kind + ":" + std::to_string(near_order) + ":" +
                    FormatHz(near_hz));
  }
  if (!any) {
    return std::nullopt;
  }
  return Join(items);
}

std::string NearestValue(std::string_view value) {
  const std::string lower = Lower(Trimmed(value));
  for (const SpeakerModelRow* row : kModels) {
    if (lower == row->name) {
      return std::string(row->name);
    }
    for (std::string_view meant : row->meant_by) {
      if (lower == meant) {
        return std::string(row->name);
      }
    }
  }
  if (auto chain = NearestChain(value)) {
    return *chain;
  }
  for (const SpeakerModelRow* row : kModels) {
    if (EditDistance(lower, row->name) <= 2) {
      return std::string(row->name);
    }
  }
  return "";
}

}  // namespace

std::span<const SpeakerModelRow* const> SpeakerModels() { return kModels; }

std::optional<std::vector<FilterStage>> ParseFilterChain(
    std::string_view value) {
  std::vector<FilterStage> stages;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t comma = value.find(',', start);
    const std::string_view item = value.substr(start, comma - start);
    start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
    const ChainItem split = SplitItem(item);
    if (split.fields != 3 || (split.kind != "hpf" && split.kind != "lpf")) {
      return std::nullopt;
    }
    const std::optional<int> order = WholeNumber(split.order);
    const std::optional<double> hz = Frequency(split.hz);
    if (!order || *order < kLowestOrder || *order > kHighestOrder || !hz ||
        *hz < kLowestCorner || *hz > kHighestCorner) {
      return std::nullopt;
    }
    stages.push_back(FilterStage{
        split.kind == "hpf" ? FilterKind::kHighPass : FilterKind::kLowPass,
        *order, *hz, 0});
  }
  return stages;
}

std::optional<SpeakerModel> SpeakerModelFrom(const char* zorvelin_speaker) {
  // An empty value is unset, as shells and most programs take it.
  if (zorvelin_speaker == nullptr || *zorvelin_speaker == '\0') {
    return IdealSpeakerModel();
  }
  const std::string_view value = zorvelin_speaker;
  for (const SpeakerModelRow* row : kModels) {
    if (value == row->name) {
      if (row->stages.empty()) {
        return IdealSpeakerModel();
      }
      return DesignSpeakerModel(std::string(row->name), row->stages);
    }
  }
  if (auto chain = ParseFilterChain(value)) {
    return DesignSpeakerModel(std::string(value), *chain);
  }
  return std::nullopt;
}

std::string SpeakerRefusal(std::string_view zorvelin_speaker) {
  std::string line = "ZORVELIN_SPEAKER is \"" + std::string(zorvelin_speaker) +
                     "\", which is not one of ";
  for (const SpeakerModelRow* row : kModels) {
    line += std::string(row->name) +
            (row == kModels[std::size(kModels) - 1] ? " " : ", ");
  }
  line += "or a chain " + std::string(kChainForm) + " (orders " +
          std::to_string(kLowestOrder) + " to " +
          std::to_string(kHighestOrder) + ", " + FormatHz(kLowestCorner) +
          " to " + FormatHz(kHighestCorner) + " Hz)";
  const std::string nearest = NearestValue(zorvelin_speaker);
  if (!nearest.empty()) {
    line += "; did you mean " + nearest + "?";
  }
  return line;
}

SpeakerModel DesignSpeakerModel(std::string name,
                                std::span<const FilterStage> stages) {
  std::vector<FilterSection> sections;
  // Two first-order sections (an odd order's real pole) run as one
  // second-order section: the same response for less work a sample.
  std::optional<FilterSection> first_order;
  for (const FilterStage& stage : stages) {
    for (const FilterSection& section : DesignStage(stage)) {
      if (section.b2 != 0 || section.a2 != 0) {
        sections.push_back(section);
      } else if (!first_order) {
        first_order = section;
      } else {
        const FilterSection& f = *first_order;
        sections.push_back(
            {f.b0 * section.b0, f.b0 * section.b1 + f.b1 * section.b0,
             f.b1 * section.b1, f.a1 + section.a1, f.a1 * section.a1});
        first_order.reset();
      }
    }
  }
  if (first_order) {
    sections.push_back(*first_order);
  }
  const double gain = LoudnessGain(sections);
  return SpeakerModel{std::move(name), sections, gain,
                      RingSamples(sections, gain), DelaySamples(sections)};
}

}  // namespace zorvelin
