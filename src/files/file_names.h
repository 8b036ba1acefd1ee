// File names as the program takes them: the built-in device names, and the
// rules that turn a typed name into the full path that is opened (drive,
// current directory, upper case, forbidden characters, dots and 8.3 parts).
#ifndef ZORVELIN_FILES_FILE_NAMES_H_
#define ZORVELIN_FILES_FILE_NAMES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zorvelin {

class FileSystem;

// The device codes of the built-in devices; 0 is a platform file.
namespace device_code {
inline constexpr uint8_t kFile = 0x00;
inline constexpr uint8_t kKeyboard = 0xFF;
inline constexpr uint8_t kScreen = 0xFE;
inline constexpr uint8_t kConsole = 0xFD;
inline constexpr uint8_t kCom1 = 0xFC;
inline constexpr uint8_t kCom2 = 0xFB;
inline constexpr uint8_t kLpt1 = 0xFA;
inline constexpr uint8_t kLpt2 = 0xF9;
inline constexpr uint8_t kLpt3 = 0xF8;
inline constexpr uint8_t kPipe = 0xF7;
}  // namespace device_code

// The device code when `name` is a built-in device name: at least five
// characters, the fifth a colon, the first four one of the devices' names in
// any case. Whatever follows the colon is the device's option text.
std::optional<uint8_t> DeviceCodeOf(std::span<const uint8_t> name);

// A normalised path such as C:\SONGS\SONG.TXT, at most 129 bytes; the zero
// byte that ends it follows the bytes.
struct FullPath {
  static constexpr int kMaxLength = 129;
  std::array<uint8_t, kMaxLength + 1> bytes{};
  uint8_t length = 0;

  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes.data()), length};
  }
};

// Builds the full path of a typed file name, asking `files` for the current
// drive and the current directory of the drive. Raises `kBadFileName` "Bad file
// name" and 68 "Device unavailable" (a drive without a current directory).
FullPath MakeFullPath(std::span<const uint8_t> name, FileSystem& files);

// The most bytes the full path of `name` holds while MakeFullPath builds it
// by the same rules, without its limit of FullPath::kMaxLength: what a hint
// says of a path that is too long. Raises as MakeFullPath does for anything
// but the length.
std::size_t LongestFullPath(std::span<const uint8_t> name, FileSystem& files);

}  // namespace zorvelin

#endif  // ZORVELIN_FILES_FILE_NAMES_H_
