#include "platform/thread.hpp"

#include <pthread.h>

namespace ovra::platform {
namespace {

struct Start {
  const std::string* name;
  const std::function<void()>* work;
};

void* run_start(void* data) {
  auto* start = static_cast<Start*>(data);
  pthread_setname_np(pthread_self(), start->name->substr(0, 15).c_str());
  (*start->work)();
  return nullptr;
}

}  // namespace

std::expected<void, int> run_with_stack(std::size_t stack_bytes, const std::string& name,
                                        const std::function<void()>& work) {
  Start start{&name, &work};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, run_start, &start);
  pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(err);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace ovra::platform
