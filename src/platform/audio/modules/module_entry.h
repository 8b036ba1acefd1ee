// The entry points of the audio modules: the SDL device and the file
// rendering are shared objects that the program loads only when it plays
// through them, so that a run that needs neither loads none of their
// libraries (SDL2 brings X11, Wayland and PulseAudio; libsndfile brings
// FLAC, Vorbis, Opus and MP3).
#ifndef ZORVELIN_PLATFORM_AUDIO_MODULES_MODULE_ENTRY_H_
#define ZORVELIN_PLATFORM_AUDIO_MODULES_MODULE_ENTRY_H_

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/backends.h"

// The two openers return a new backend that the caller owns, or null with
// the reason; the listing fills `names` or returns false with the reason.
// Program and modules are built from the same sources by the same compiler,
// so C++ types may cross; the names are unmangled only to be found by name.
extern "C" {
using ZorvelinOpenDevice =
    zorvelin::SoundBackend* (*)(std::FILE* diagnostics, std::string* reason,
                                const std::string* device_name,
                                const zorvelin::SpeakerSettings* speaker);
using ZorvelinOpenFile =
    zorvelin::SoundBackend* (*)(const std::string* path, std::FILE* diagnostics,
                                std::string* reason,
                                const zorvelin::SpeakerSettings* speaker);
using ZorvelinListDevices = bool (*)(std::vector<std::string>* names,
                                     std::string* reason);
zorvelin::SoundBackend* zorvelin_open_device(
    std::FILE* diagnostics, std::string* reason, const std::string* device_name,
    const zorvelin::SpeakerSettings* speaker);
zorvelin::SoundBackend* zorvelin_open_file(
    const std::string* path, std::FILE* diagnostics, std::string* reason,
    const zorvelin::SpeakerSettings* speaker);
bool zorvelin_list_devices(std::vector<std::string>* names,
                           std::string* reason);
}

#endif  // ZORVELIN_PLATFORM_AUDIO_MODULES_MODULE_ENTRY_H_
