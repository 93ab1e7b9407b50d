// Desktop notifications reach the freedesktop notification server with their title and
// body: a private D-Bus session bus with a small notification server of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace {

// GDBus checks incoming arguments against this description before on_call runs, so the handler can
// read children by index without testing their types. Notify takes eight arguments and returns one
// unsigned id.
const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// The test thread creates ctx and loop and the server thread runs them. The list shown is written
// on the server thread and read on the test thread, so both take mu for it.
struct Server {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;  // summary, body
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

// Runs on the server thread, inside server.loop. Every branch answers the invocation, since a
// caller waiting for a reply would otherwise sit until its timeout.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  auto* s = static_cast<Server*>(data);
  std::string m = method;
  if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 id;
    // The "&s" format borrows the text from params instead of copying it, so these pointers are
    // good only while params lives.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &id);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    {
      std::lock_guard lock(s->mu);
      // emplace_back copies both texts into strings before the reply gives up the invocation.
      // Storing first also means that a sender which has its answer will find the entry in the
      // list.
      s->shown.emplace_back(summary, body);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else {
    // CloseNotification has no out arguments, and a null value is sent as an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

}  // namespace

TEST(Notifications, TitleAndBodyReachTheNotificationServer) {
  // A bus of the test's own.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t bus = fork();
  if (bus == 0) {
    dup2(out[1], 1);
    // With --nofork the daemon keeps the pid that fork returned, so the kill and waitpid at the
    // end reach it. The address goes to descriptor 1, which is now the pipe.
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
    // Reached only if exec fails. _exit leaves without running the exit handlers copied from the
    // test process.
    _exit(127);
  }
  // With the parent's write end closed, a daemon that dies early gives end of file. Otherwise the
  // read below would block for good.
  close(out[1]);
  std::string address;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
  ASSERT_FALSE(address.empty());
  // Set before the server thread exists, because changing the environment while another thread
  // reads it is a race.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  Server server;
  server.ctx = g_main_context_new();
  server.loop = g_main_loop_new(server.ctx, FALSE);
  std::mutex ready_mu;
  bool ready = false;
  std::condition_variable ready_cv;
  server.thread = std::thread([&] {
    // GDBus delivers method calls to the context that is the thread default at registration, so
    // this push has to come before the object is registered.
    g_main_context_push_thread_default(server.ctx);
    GError* err = nullptr;
    // This is a private connection, not the process-wide shared one. The message bus flag makes
    // GDBus introduce itself to the daemon, which must happen before a name can be requested.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                      &server, nullptr, nullptr);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds the object behind it.
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard lock(ready_mu);
      ready = true;
    }
    ready_cv.notify_all();
    // Calls that arrive between the ready signal and this line wait in ctx and are handled once
    // the loop runs.
    g_main_loop_run(server.loop);
    g_dbus_node_info_unref(info);
    g_object_unref(conn);
    g_main_context_pop_thread_default(server.ctx);
  });
  {
    std::unique_lock lock(ready_mu);
    // The predicate covers the case where the server thread signalled before this wait began.
    ready_cv.wait(lock, [&] { return ready; });
  }

  auto shown = ovra::shell::show_notification("Alarm", "Wake up");
  EXPECT_TRUE(shown) << (shown ? "" : shown.error());
  {
    std::lock_guard lock(server.mu);
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown[0], (std::pair<std::string, std::string>{"Alarm", "Wake up"}));
  }

  // Quitting wakes the loop from this thread. The join must come before the unrefs, because the
  // server thread uses ctx until its last line.
  g_main_loop_quit(server.loop);
  server.thread.join();
  g_main_loop_unref(server.loop);
  g_main_context_unref(server.ctx);
  kill(bus, SIGTERM);
  waitpid(bus, nullptr, 0);
}
