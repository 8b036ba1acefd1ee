// The long agreement run of the two extended engines: COUNT seeded random
// operands for every operation the program uses, and as many random number
// texts read by both, each compared bit for bit with its error outcome.
//
//   engine_agreement [COUNT [SEED]]     (COUNT defaults to 10,000,000)
//
// Prints one line per operation and exits 1 on any disagreement.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "numbers/extended_operands.h"
#include "numbers/number.h"
#include "runtime/error.h"

namespace zorvelin {
namespace {

using namespace operands;

template <typename Operand, typename F>
Tally Run(const char* name, long long count, ExtendedEngine& software,
          ExtendedEngine& hardware, Operand&& operand, F&& operation) {
  auto start = std::chrono::steady_clock::now();
  Tally tally = CompareEngines(
      count, software, hardware, operand, operation,
      [&](long long i, const Outcome& soft, const Outcome& hard, const auto&) {
        std::printf("  %s #%lld: software %s, hardware %s\n", name, i,
                    Show(soft).c_str(), Show(hard).c_str());
      });
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("%-16s %12lld compared %10lld raised %6lld disagree  %.1f s\n",
              name, tally.compared, tally.raised, tally.disagreements, seconds);
  std::fflush(stdout);
  return tally;
}

// A random decimal or radix number text over the whole Double range.
std::string RandomText(std::mt19937_64& rng) {
  char text[96];
  switch (rng() % 4) {
    case 0:
      std::snprintf(text, sizeof text, "&H%llX%s",
                    static_cast<unsigned long long>(rng() >> (rng() % 64)),
                    rng() % 4 == 0 ? "%" : "");
      break;
    default: {
      std::string digits;
      int count = 1 + static_cast<int>(rng() % 24);
      for (int i = 0; i < count; ++i) {
        digits += static_cast<char>('0' + rng() % 10);
      }
      // The point goes between the digits as the text is written, with no
      // string insert: GCC 12 at -O3 takes an insert of a short literal for
      // an overlapping copy (-Wrestrict).
      int point = static_cast<int>(rng() % (digits.size() + 1));
      std::snprintf(text, sizeof text, "%s%.*s.%sE%d", rng() % 2 ? "-" : "",
                    point, digits.c_str(), digits.c_str() + point,
                    static_cast<int>(rng() % 720) - 360);
      break;
    }
  }
  return text;
}

int Main(long long count, uint64_t seed) {
  auto software = MakeSoftwareEngine();
  auto hardware = MakeHardwareEngine();
  if (!hardware) {
    std::printf("no 80-bit type on this platform: nothing to compare\n");
    return 0;
  }
  Operands ops(seed);
  auto pair = [&] {
    Extended a = ops.Value();
    return std::pair{a, ops.Partner(a)};
  };
  auto value = [&] { return ops.Value(); };
  long long disagreements = 0;
  auto add = [&](const Tally& t) { disagreements += t.disagreements; };
  add(Run(
      "Multiply", count, *software, *hardware, pair,
      [](ExtendedEngine& e, auto p) { return e.Multiply(p.first, p.second); }));
  add(Run("Add", count, *software, *hardware, pair,
          [](ExtendedEngine& e, auto p) { return e.Add(p.first, p.second); }));
  add(Run(
      "Subtract", count, *software, *hardware, pair,
      [](ExtendedEngine& e, auto p) { return e.Subtract(p.first, p.second); }));
  add(Run(
      "Compare", count, *software, *hardware, pair,
      [](ExtendedEngine& e, auto p) { return e.Compare(p.first, p.second); }));
  add(Run("ToDouble", count, *software, *hardware, value,
          [](ExtendedEngine& e, Extended x) { return e.ToDouble(x); }));
  add(Run("ToSingle", count, *software, *hardware, value,
          [](ExtendedEngine& e, Extended x) { return e.ToSingle(x); }));
  add(Run("RoundToInteger", count, *software, *hardware, value,
          [](ExtendedEngine& e, Extended x) { return e.RoundToInteger(x); }));
  add(Run(
      "FromDouble", count, *software, *hardware,
      [&] { return RandomDouble(ops); },
      [](ExtendedEngine& e, double d) { return e.FromDouble(d); }));
  add(Run(
      "FromSingle", count, *software, *hardware,
      [&] { return RandomSingle(ops); },
      [](ExtendedEngine& e, float f) { return e.FromSingle(f); }));
  std::mt19937_64 rng(seed ^ 0x7E77);
  add(Run(
      "ParseNumber", count, *software, *hardware,
      [&] { return RandomText(rng); },
      [](ExtendedEngine& e, const std::string& text) {
        return ParseNumberBytes(AsBytes(text), e);
      }));
  std::printf("%s: %lld disagreements\n", disagreements ? "FAILED" : "agreed",
              disagreements);
  return disagreements ? 1 : 0;
}

}  // namespace
}  // namespace zorvelin

int main(int argc, char** argv) {
  long long count = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0x5EED1000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: %s [COUNT [SEED]]\n", argv[0]);
    return 2;
  }
  return zorvelin::Main(count, seed);
}
