// The device and file backends of the program, loaded from their modules on
// first use. A module stays loaded to the end of the process: its backend
// and the threads it starts live in its code.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/audio/backends.h"
#include "platform/audio/modules/module_entry.h"

namespace zorvelin {

namespace {

// The folder of the running program, with its final '/'.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    return "";
  }
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.rfind('/') + 1);
}

// Finds `symbol` in the module `name`: installed, the modules lie in
// ZORVELIN_MODULE_DIR relative to the program's folder; in the build folder,
// beside the program.
void* FindEntry(const char* name, const char* symbol, std::string* reason) {
  const std::string folder = ProgramFolder();
  std::string error;
  for (const std::string& candidate :
       {folder + ZORVELIN_MODULE_DIR + "/" + name, folder + name}) {
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* entry = ::dlsym(module, symbol)) {
        return entry;
      }
    }
    if (error.empty() || ::access(candidate.c_str(), F_OK) == 0) {
      const char* why = ::dlerror();
      error = why != nullptr ? why : "cannot load " + candidate;
    }
  }
  *reason = error;
  return nullptr;
}

}  // namespace

std::unique_ptr<SoundBackend> OpenDeviceFromModule(
    std::FILE* diagnostics, std::string* reason, const std::string& device_name,
    const SpeakerSettings& speaker) {
  void* entry = FindEntry("zorvelin-sdl.so", "zorvelin_open_device", reason);
  if (entry == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<SoundBackend>(reinterpret_cast<ZorvelinOpenDevice>(
      entry)(diagnostics, reason, &device_name, &speaker));
}

bool ListDevicesFromModule(std::vector<std::string>* names,
                           std::string* reason) {
  void* entry = FindEntry("zorvelin-sdl.so", "zorvelin_list_devices", reason);
  if (entry == nullptr) {
    return false;
  }
  return reinterpret_cast<ZorvelinListDevices>(entry)(names, reason);
}

std::unique_ptr<SoundBackend> OpenFileFromModule(
    const std::string& path, std::FILE* diagnostics, std::string* reason,
    const SpeakerSettings& speaker) {
  void* entry = FindEntry("zorvelin-file.so", "zorvelin_open_file", reason);
  if (entry == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<SoundBackend>(reinterpret_cast<ZorvelinOpenFile>(
      entry)(&path, diagnostics, reason, &speaker));
}

}  // namespace zorvelin
