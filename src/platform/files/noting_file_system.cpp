/*
 * Passes opens on to the wrapped file system and keeps the identity of each regular file that
 * opened, which Opened later compares with that of a host path.
 */
#include "platform/files/noting_file_system.h"

#include <sys/stat.h>

namespace zorvelin {
namespace {

std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string& path) {
  struct stat status {};
  // stat follows links, and hard links share device and inode, so two names of one file compare
  // equal.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return std::make_pair(status.st_dev, status.st_ino);
}

}  // namespace

HostStatus NotingFileSystem::Open(std::string_view full_path,
                                  FileHandle& handle) {
  HostStatus status = files_.Open(full_path, handle);
  if (status.ok()) {
    if (auto identity = IdentityOf(files_.Resolve(full_path).host_path)) {
      opened_.insert(*identity);
    }
  }
  return status;
}

bool NotingFileSystem::Opened(const std::string& host_path) const {
  auto identity = IdentityOf(host_path);
  return identity && opened_.contains(*identity);
}

}  // namespace zorvelin
