/*
 * Unmangled entry points that forward to the device backend, so a caller can find them by plain
 * name.
 */
#include "platform/audio/modules/module_entry.h"

extern "C" zorvelin::SoundBackend* zorvelin_open_device(
    std::FILE* diagnostics, std::string* reason, const std::string* device_name,
    const zorvelin::SpeakerSettings* speaker) {
  // The caller owns the released backend; null means failure, with `reason` filled. `device_name`
  // and `speaker` must not be null.
  return zorvelin::OpenDeviceBackend(diagnostics, reason, *device_name,
                                     *speaker)
      .release();
}

extern "C" bool zorvelin_list_devices(std::vector<std::string>* names,
                                      std::string* reason) {
  return zorvelin::ListPlaybackDevices(names, reason);
}
