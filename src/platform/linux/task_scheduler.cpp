#include "platform/task_scheduler.hpp"

#include <cerrno>

#include "platform/paths.hpp"

namespace ovra::platform {

namespace {
std::filesystem::path beside_own_executable() {
  auto self = own_executable();
  // Without our own path the tool cannot be found; an empty path makes every run fail
  // with the start error.
  if (!self) return {};
  return self->parent_path() / "ovra-schtasks";
}
}  // namespace

TaskScheduler::TaskScheduler() : program_(beside_own_executable()) {}

TaskScheduler::TaskScheduler(std::filesystem::path program) : program_(std::move(program)) {}

std::expected<ProcessResult, int> TaskScheduler::run(const std::vector<std::string>& args) const {
  if (program_.empty()) return std::unexpected(ENOENT);
  return run_captured(program_, args);
}

}  // namespace ovra::platform
