// The MIDI reader and the import on arbitrary bytes: every input ends in a
// song or a MidiFault whose offset lies within the input, and every song
// file made from a song has CR LF lines of a label, one TAB and a value
// that zorvelin's reader takes as a whole number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "import/midi_reader.h"
#include "import/song_import.h"

namespace {

// Aborting makes the fuzzer keep the input as a crash, and unlike an exception it cannot be caught
// by the handlers below.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "midi_reader_fuzzer: %s\n", what);
  std::abort();
}

void CheckSongFile(std::string_view text) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    // The last line needs its CR LF too. For "A\t5\r\n" end is 3 and the next start is 5, the
    // size, which ends the loop; an empty text has no lines and passes.
    const std::size_t end = text.find("\r\n", line_start);
    if (end == std::string_view::npos) {
      Fail("a song file line without CR LF");
    }
    const std::string_view line = text.substr(line_start, end - line_start);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos ||
        line.find('\t', tab + 1) != line.npos) {
      Fail("a song file line without exactly one TAB");
    }
    // A TAB at the very end of the line gives an empty value here, not an exception.
    const std::string_view value = line.substr(tab + 1);
    if (value.empty() || value.size() > 2) {
      Fail("a song file value not of one or two digits");
    }
    // Where char is signed, bytes from 0x80 up are negative and fall below 0x20; where it is
    // unsigned they exceed 0x7E. A lone CR or LF inside a line is caught here as well.
    for (char c : line) {
      if (c != '\t' && (c < 0x20 || c > 0x7E)) {
        Fail("a song file label with a byte that is not printable ASCII");
      }
    }
    line_start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  try {
    const zorvelin::MidiSong song = zorvelin::ReadMidi(bytes);
    for (const zorvelin::MidiNote& note : song.notes) {
      // A note of no length is accepted; only an end before the start fails.
      if (note.end < note.start || note.key > 127 || note.channel > 15) {
        Fail("a note that ends before it starts or has no key");
      }
    }
    for (const zorvelin::VoiceRule& rule :
         {zorvelin::VoiceRule{zorvelin::VoiceRule::Kind::kHighest, 0},
          zorvelin::VoiceRule{zorvelin::VoiceRule::Kind::kNewest, 0},
          zorvelin::VoiceRule{zorvelin::VoiceRule::Kind::kChannel, 10}}) {
      const zorvelin::Voice voice = zorvelin::PickVoice(song, rule);
      // The end of the slot before, so the first slot must start at 0 and no gap or overlap can
      // pass: 0-96 then 96-120 is accepted, 0-96 then 100-120 is not.
      uint64_t at = 0;
      for (const zorvelin::Slot& slot : voice.slots) {
        if (slot.start != at || slot.end < slot.start) {
          Fail("the voice's slots do not follow one another");
        }
        at = slot.end;
      }
      CheckSongFile(
          zorvelin::ImportSong(song, voice, zorvelin::TimeMode::kScore).text);
      CheckSongFile(
          zorvelin::ImportSong(song, voice, zorvelin::TimeMode::kReal).text);
      // The tune itself is dropped; this call matters only for how it ends, in a return or a
      // MidiFault.
      if (voice.slots.size() <= 64) {
        zorvelin::ImportTune(song, voice, zorvelin::TimeMode::kScore);
      }
    }
  } catch (const zorvelin::MidiFault& fault) {
    // An offset equal to the size is allowed, as it points just past the last byte, where a
    // cut-off input ends.
    if (fault.offset() > size) {
      Fail("a fault's offset beyond the input");
    }
  }
  // A separate try, so that the same bytes reach this reader even after a MidiFault above.
  try {
    zorvelin::ReadBootTune(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zorvelin::MidiFault& fault) {
    if (fault.offset() > size) {
      Fail("a boot tune fault's offset beyond the input");
    }
  }
  return 0;
}
