// One instance per user session: a lock that marks the running instance and a
// reveal signal with which a second start asks it to show its main window.
//
// Linux form: the lock is an flock on "pro.kelv.ovra.ui.instance.<session id>"
// and the signal a Unix datagram socket "pro.kelv.ovra.ui.reveal.<session id>",
// both in the user's runtime folder. The kernel drops the flock when its holder
// dies, so a killed instance never blocks the next start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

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
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void release();

private:
    int fd_ = -1;
};

// The receiving end of the reveal signal, owned by the first instance.
class RevealEvent {
public:
    enum class Wait { signalled, timed_out, failed };

    // Binds the datagram socket at `socket_path`, replacing a stale one. Only the
    // holder of the instance lock may call this, so nothing live is replaced.
    static std::expected<RevealEvent, std::string> create(const std::filesystem::path& socket_path);

    // Sends one byte to the socket; what the receiver does with it is its matter.
    // Returns false when nothing could be sent (no listener, socket gone).
    static bool signal(const std::filesystem::path& socket_path);

    RevealEvent() = default;
    RevealEvent(RevealEvent&& other) noexcept;
    RevealEvent& operator=(RevealEvent&& other) noexcept;
    RevealEvent(const RevealEvent&) = delete;
    RevealEvent& operator=(const RevealEvent&) = delete;
    ~RevealEvent();

    // Waits up to `timeout_ms` for a signal. Every datagram queued is drained, so
    // several signals that arrived together count once, as an auto-reset event
    // does. Datagrams whose sender is another user are dropped and do not count.
    Wait wait(int timeout_ms) const;

    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace ovra::platform
