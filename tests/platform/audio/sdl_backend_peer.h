// The tests' hold on the SDL2 device backend: a device loss on command, and
// what the device has been given so far.
#ifndef ZORVELIN_TESTS_PLATFORM_SDL_BACKEND_PEER_H_
#define ZORVELIN_TESTS_PLATFORM_SDL_BACKEND_PEER_H_

#include <cstdint>
#include <string>
#include <utility>

#include "platform/audio/sdl_backend.h"

namespace zorvelin {

class SdlBackendTestPeer {
 public:
  explicit SdlBackendTestPeer(SdlBackend& backend) : backend_(backend) {}

  // Behaves from now on as if the device had been lost with `reason`.
  void InjectDeviceLoss(std::string reason) {
    backend_.InjectDeviceLoss(std::move(reason));
  }
  // True once the device has been given up and the clock keeps the time.
  bool device_lost() const { return backend_.device_lost(); }
  // Samples handed to the device so far; with the interrupt lock held.
  int64_t samples_handed_out() const { return backend_.samples_handed_out(); }

 private:
  SdlBackend& backend_;
};

}  // namespace zorvelin

#endif  // ZORVELIN_TESTS_PLATFORM_SDL_BACKEND_PEER_H_
