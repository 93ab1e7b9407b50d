// One instance per user session: a lock that marks the running instance and a
// reveal signal with which a second start asks it to show its main window.
//
// Linux form: the lock is an flock on "pro.kelv.ovra.ui.instance.<session id>"
// and the signal a Unix datagram socket "pro.kelv.ovra.ui.reveal.<session id>",
// both in the user's runtime folder. The signal's message is one byte, optionally
// followed by the launch's start-up token, with which the running instance takes the
// foreground (the stand-in for handing over the right to it). The kernel drops the flock when its holder
// dies, so a killed instance never blocks the next start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/descriptor.hpp"

namespace ovra::platform {

// $XDG_RUNTIME_DIR when set; otherwise a private folder /tmp/ovra-run-<uid>,
// created 0700 and refused unless it is a real folder owned by this user with
// no access for anyone else.
std::expected<std::filesystem::path, std::string> runtime_folder();

// A held instance lock. Closing the descriptor releases it.
class InstanceLock {
 public:
  enum class Outcome { acquired, held_elsewhere };

  // Opens (creating 0600) and try-locks the lock file; never waits.
  static std::expected<Outcome, std::string> try_acquire(const std::filesystem::path& file,
                                                         InstanceLock& out);
  InstanceLock() = default;

  bool held() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void release() { fd_.reset(); }

 private:
  Descriptor fd_;
};

// The start-up notification token a reveal message may carry: 1 to kMaxStartupToken
// printable ASCII characters without blanks (a desktop's start-up id, or "_TIME" and an
// X server time).
inline constexpr std::size_t kMaxStartupToken = 200;
bool valid_startup_token(std::string_view token);

// The foreground hand-over's token of this launch: $DESKTOP_STARTUP_ID when the desktop
// launched this process with start-up notification, else "_TIME" followed by the X
// server's time now (the time of the launch), read on $DISPLAY; empty when neither is
// to be had.
std::string launch_startup_token();

// The receiving end of the reveal signal, owned by the first instance.
class RevealEvent {
 public:
  enum class Wait { signalled, timed_out, failed };
  // Datagrams read in one wait at most: a flood cannot hold the listener in one wait.
  static constexpr int kMaxDrain = 256;

  // Binds the datagram socket at `socket_path`, replacing a stale one. Only the
  // holder of the instance lock may call this, so nothing live is replaced.
  static std::expected<RevealEvent, std::string> create(const std::filesystem::path& socket_path);

  // Sends the reveal message: the byte 1, followed by the start-up token when one is
  // given (a token that is not valid is left out). Returns false when nothing could
  // be sent (no listener, socket gone).
  static bool signal(const std::filesystem::path& socket_path, std::string_view startup_token = {});

  RevealEvent() = default;

  // Waits up to `timeout_ms` for a signal. What queued is drained (up to kMaxDrain
  // datagrams), so several signals that arrived together count once, as an
  // auto-reset event does. Datagrams whose sender is another user are dropped and do
  // not count. Any datagram of this user counts (the one byte of older versions
  // too); `startup_token`, when given, receives the token of the newest signal that
  // carried a valid one, else is emptied.
  Wait wait(int timeout_ms, std::string* startup_token = nullptr) const;

  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  Descriptor fd_;
  std::filesystem::path path_;
};

}  // namespace ovra::platform
