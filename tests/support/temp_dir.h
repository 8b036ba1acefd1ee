// A fresh temporary directory for a test, removed with everything in it when
// the object goes, and the name drive C: gives a host path.
#ifndef ZORVELIN_TESTS_SUPPORT_TEMP_DIR_H_
#define ZORVELIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/ascii.h"

namespace zorvelin::testing {

class TempDir {
 public:
  // The folder's name is a DOS name of its own ("zv" and six letters or
  // digits): a song reached through it by its full path opens from this
  // folder, and not from the first of the many "zorvelin-..." folders that
  // tests running at once make, which all have the same 8.3 form. A name
  // whose upper case another folder has already is made again.
  TempDir() {
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (;;) {
      std::string pattern = (parent / "zvXXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
      }
      path_ = pattern;
      if (!HasCaseTwin(parent)) {
        return;
      }
      std::filesystem::remove(path_);
    }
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
  bool HasCaseTwin(const std::filesystem::path& parent) const {
    const std::string mine = Upper(path_.filename().string());
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(parent, error)) {
      const std::string name = entry.path().filename().string();
      if (name != path_.filename().string() && Upper(name) == mine) {
        return true;
      }
    }
    return false;
  }
  static std::string Upper(std::string text) {
    for (char& c : text) {
      c = UpperAscii(c);
    }
    return text;
  }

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

#endif  // ZORVELIN_TESTS_SUPPORT_TEMP_DIR_H_
