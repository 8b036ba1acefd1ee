// A pseudo-terminal pair for tests: the test writes on the master side, the
// code under test opens the slave as a serial port or as its console.
#ifndef ZORVELIN_TESTS_SUPPORT_PTY_PAIR_H_
#define ZORVELIN_TESTS_SUPPORT_PTY_PAIR_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zorvelin::testing {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      slave_path_ = ::ptsname(master_);
      // Held open so that the slave side stays up while the code under
      // test opens and closes its own descriptor.
      slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    }
  }
  ~Pty() {
    CloseMaster();
    CloseSlave();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& slave_path() const { return slave_path_; }
  termios SlaveMode() const {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    return mode;
  }
  // Whether the code under test has set the port up: canonical input is
  // gone.
  bool SlaveIsRaw() const {
    termios mode{};
    return ::tcgetattr(slave_, &mode) == 0 && !(mode.c_lflag & ICANON);
  }
  void Write(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void CloseMaster() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }
  void CloseSlave() {
    if (slave_ >= 0) {
      ::close(slave_);
      slave_ = -1;
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_PTY_PAIR_H_
