// A fresh temporary directory for a test, removed with everything in it when
// the object goes, and the name drive C: gives a host path.
#ifndef ZORVELIN_TESTS_TEMP_DIR_H_
#define ZORVELIN_TESTS_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zorvelin::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorvelin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` as the file `name` in the directory, making the folders
  // of a relative path in it first; returns its path.
  std::filesystem::path Write(const std::string& name,
                              std::string_view bytes) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// A host path as the full path names of drive C: write it.
inline std::string DosPath(const std::filesystem::path& host) {
  std::string dos = "C:";
  for (char c : host.string()) {
    dos += c == '/' ? '\\' : c;
  }
  return dos;
}

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_TEMP_DIR_H_
