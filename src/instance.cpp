#include "instance.hpp"

#include <thread>

namespace ovra {
namespace {

constexpr std::string_view kLockName = "pro.kelv.ovra.ui.instance.";
constexpr std::string_view kRevealName = "pro.kelv.ovra.ui.reveal.";

}  // namespace

bool has_autostart_flag(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--autostart") return true;
    return false;
}

InstanceOutcome acquire_instance_guard(const std::vector<std::string>& args, std::uint32_t session_id) {
    const bool autostart = has_autostart_flag(args);
    auto folder = platform::runtime_folder();
    if (!folder) return InstanceFailure{folder.error()};
    const std::string sid = std::to_string(session_id);
    const auto lock_path = *folder / (std::string(kLockName) + sid);
    const auto reveal_path = *folder / (std::string(kRevealName) + sid);

    InstanceGuard guard;
    auto locked = platform::InstanceLock::try_acquire(lock_path, guard.lock);
    if (!locked) return InstanceFailure{locked.error()};
    if (*locked == platform::InstanceLock::Outcome::held_elsewhere) {
        // The running instance shows its own window when signalled; a start at
        // logon (the instance may have been started by the user already) stays quiet.
        if (!autostart) platform::RevealEvent::signal(reveal_path);
        return OtherInstanceRuns{};
    }
    auto reveal = platform::RevealEvent::create(reveal_path);
    if (!reveal) {
        guard.lock.release();
        return InstanceFailure{reveal.error()};
    }
    guard.reveal = std::move(*reveal);
    return guard;
}

void drop_instance_guard(InstanceGuard& guard) {
    guard.reveal.close();
    guard.lock.release();
}

void spawn_reveal_listener(const platform::RevealEvent& reveal, std::function<bool()> post_reveal) {
    const platform::RevealEvent* ev = &reveal;
    std::thread([ev, post = std::move(post_reveal)] {
        for (;;) {
            switch (ev->wait(1000)) {
                case platform::RevealEvent::Wait::timed_out:
                    continue;
                case platform::RevealEvent::Wait::signalled:
                    if (!post()) return;
                    continue;
                case platform::RevealEvent::Wait::failed:
                    return;
            }
        }
    }).detach();
}

}  // namespace ovra
