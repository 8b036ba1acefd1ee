// The argument and environment lists of a program that a test or benchmark
// starts, built before fork, so that the child does nothing between fork and
// exec but set up its descriptors and call Exec.
#ifndef ZORVELIN_TESTS_SUPPORT_EXEC_LINE_H_
#define ZORVELIN_TESTS_SUPPORT_EXEC_LINE_H_

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace zorvelin::testing {

class ExecLine {
 public:
  // `arguments` start with the program's own name (argv[0]); `environment`
  // holds entries "NAME=VALUE" and is all the program gets.
  ExecLine(std::string path, std::vector<std::string> arguments,
           std::vector<std::string> environment)
      : path_(std::move(path)),
        arguments_(std::move(arguments)),
        environment_(std::move(environment)) {
    for (std::string& argument : arguments_) {
      argv_.push_back(argument.data());
    }
    argv_.push_back(nullptr);
    for (std::string& entry : environment_) {
      envp_.push_back(entry.data());
    }
    envp_.push_back(nullptr);
  }
  // The lists point into the strings held here.
  ExecLine(const ExecLine&) = delete;
  ExecLine& operator=(const ExecLine&) = delete;

  // In the child: becomes the program, or ends with status 127.
  [[noreturn]] void Exec() const {
    ::execve(path_.c_str(), argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  std::string path_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace zorvelin::testing

#endif  // ZORVELIN_TESTS_SUPPORT_EXEC_LINE_H_
