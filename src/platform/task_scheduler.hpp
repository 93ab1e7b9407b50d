#pragma once
// The task-scheduler tool: ovra-schtasks, a program installed beside the host that takes
// the schtasks arguments the host uses, keeps each task's definition, answers queries as
// schtasks does and keeps the desktop's autostart entry in step with each logon task.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace ovra::platform {

class TaskScheduler {
 public:
  // The tool beside the running program ("ovra-schtasks" in the folder of
  // own_executable()); never a PATH search.
  TaskScheduler();
  // The tool at an explicit path (tests).
  explicit TaskScheduler(std::filesystem::path program);

  const std::filesystem::path& program() const { return program_; }

  // Runs the tool with args and waits for it. The error is the errno of a failed start.
  std::expected<ProcessResult, int> run(const std::vector<std::string>& args) const;

 private:
  std::filesystem::path program_;
};

}  // namespace ovra::platform
