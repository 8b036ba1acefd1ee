#include "platform/audio/modules/module_entry.h"

extern "C" zorvelin::SoundBackend* zorvelin_open_device(std::FILE* diagnostics,
                                                        std::string* reason) {
  return zorvelin::OpenDeviceBackend(diagnostics, reason).release();
}
