#pragma once
// Running work on a thread of its own with a given stack size.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace ovra::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and the name `name` (at most
// 15 characters are kept), and waits for it to end. The error is the errno of the failed
// thread creation; `work` then has not run. An exception thrown by `work` is its own to
// catch: one that escapes ends the process.
std::expected<void, int> run_with_stack(std::size_t stack_bytes, const std::string& name,
                                        const std::function<void()>& work);

}  // namespace ovra::platform
