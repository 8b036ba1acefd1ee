/*
 * Bridges the entry point found by dlsym to OpenFileBackend.
 */
#include "platform/audio/modules/module_entry.h"

extern "C" zorvelin::SoundBackend* zorvelin_open_file(
    const std::string* path, std::FILE* diagnostics, std::string* reason,
    const zorvelin::SpeakerSettings* speaker) {
  // `path` and `speaker` must not be null.
  return zorvelin::OpenFileBackend(*path, diagnostics, reason, *speaker)
      .release();
}
