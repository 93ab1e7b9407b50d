// The tray icon on a private D-Bus session bus, driven by a small
// StatusNotifierWatcher and tray host written here.
#include "shell/status_notifier.hpp"
#include "support/wait.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace ovra::shell;

namespace {

// Stays -1 until the fork. TearDownTestSuite signals only a value above 0, as kill() with -1 would
// reach every process the user may signal.
pid_t g_daemon = -1;
// Filled in by SetUpTestSuite, so no FakeTrayHost may be built before that has run.
std::string g_address;

// A connection of the test's own: the watcher and the tray host.
class FakeTrayHost {
 public:
  // Opens a connection apart from the tray's own. The message bus flag makes GLib greet the bus
  // and obtain a unique name, which a connection opened by address does not do by itself.
  FakeTrayHost() {
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        g_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    EXPECT_NE(conn_, nullptr) << (err ? err->message : "");
  }
  // The object and the name both live on the connection, so it is released last. Their ids are 0
  // unless become_watcher() ran, and are then skipped.
  ~FakeTrayHost() {
    if (object_) g_dbus_connection_unregister_object(conn_, object_);
    if (owner_) g_bus_unown_name(owner_);
    if (node_) g_dbus_node_info_unref(node_);
    g_object_unref(conn_);
  }

  // The object is exported before the name is requested, so an item that reacts to the name finds
  // the method ready to answer. The handler runs from the main loop, so registered() changes only
  // while that loop turns.
  void become_watcher() {
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    // These lambdas become plain C callbacks and can capture nothing. The host arrives through the
    // data pointer, so it must stay at its address while the object is registered.
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer data) {
          // "&s" lends a pointer into params, and the assignment to registered_ copies the text
          // before params goes away.
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakeTrayHost*>(data)->registered_ = service;
          // A null value sends an empty reply, which completes the item's call.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vt,
                                                this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }

  // Blocks the calling thread for up to 3 seconds. The caller owns the returned value; on failure
  // it is null and the test is marked failed. A floating params is taken over by the call.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn_, dest.c_str(), path, iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    EXPECT_NE(r, nullptr) << method << ": " << (err ? err->message : "");
    if (err) g_error_free(err);
    return r;
  }
  // Calls from another thread: the item answers from the test's main loop.
  GVariant* call_while_spinning(const std::string& dest, const char* path, const char* iface,
                                const char* method, GVariant* params) {
    GVariant* result = nullptr;
    std::atomic<bool> done{false};
    // The thread writes to locals of this function by reference, so it must be joined before the
    // return. The result is stored before done is set, and the join holds even if the wait times
    // out.
    std::thread t([&] {
      result = call(dest, path, iface, method, params);
      done = true;
    });
    ovra::test::wait_until([&] { return done.load(); }, std::chrono::seconds(3));
    t.join();
    return result;
  }
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* r = call_while_spinning(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    GVariant* v = nullptr;
    // Get wraps its answer in a variant. The inner value has a reference of its own, so the outer
    // one can be released; the caller must unref what it gets.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  const std::string& registered() const { return registered_; }

 private:
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0, owner_ = 0;
  std::string registered_;
};

// The tray's callbacks hold a reference to this, so it must be declared before the tray in a test
// and thus be destroyed after it.
struct Seen {
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
};

TraySpec spec(Seen& seen) {
  TraySpec s;
  s.id = "ovra";
  s.tooltip = "Ovra";
  s.icon = {2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};  // red opaque, blue half
  s.menu = {{"show", "Open Ovra", true}, {"quit", "Quit", true}};
  s.on_menu = [&seen](std::string_view id) { seen.menu.emplace_back(id); };
  s.on_icon = [&seen](const TrayIconEvent& e) { seen.icon.push_back(e); };
  return s;
}

class StatusNotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    g_daemon = fork();
    // The daemon prints its address to descriptor 1, which is now the pipe. If it cannot be
    // started, _exit(127) ends the child without running on into the tests.
    if (g_daemon == 0) {
      dup2(out[1], 1);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    // With the parent's write end open, read() would never see the end of the pipe if the daemon
    // failed to start.
    close(out[1]);
    char buf[512];
    std::string line;
    ssize_t n;
    // The address may arrive in pieces. Reading stops at the newline because the running daemon
    // keeps its end open and no end of file would come.
    while (line.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      line.append(buf, n);
    close(out[0]);
    ASSERT_FALSE(line.empty()) << "dbus-daemon did not start";
    g_address = line.substr(0, line.find('\n'));
    // Points the tray at the private bus; it must be set before the first StatusNotifier is
    // created.
    setenv("DBUS_SESSION_BUS_ADDRESS", g_address.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (g_daemon > 0) {
      kill(g_daemon, SIGTERM);
      waitpid(g_daemon, nullptr, 0);
    }
  }
};

TEST_F(StatusNotifierTest, WithoutATrayHostTheItemWaitsWithoutFailing) {
  Seen seen;
  auto tray = StatusNotifier::create(spec(seen));
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(
      ovra::test::still_after([&] { return !(*tray)->registered(); }, std::chrono::milliseconds(200)));

  // A tray host that starts later finds the item.
  FakeTrayHost host;
  host.become_watcher();
  EXPECT_TRUE(ovra::test::wait_until([&] { return (*tray)->registered(); }));
  EXPECT_EQ(host.registered(), (*tray)->bus_name());
}

TEST_F(StatusNotifierTest, TheHostSeesTheItemAndDrivesIt) {
  FakeTrayHost host;
  host.become_watcher();
  Seen seen;
  auto made = StatusNotifier::create(spec(seen));
  ASSERT_TRUE(made) << made.error();
  auto& tray = *made;
  ASSERT_TRUE(ovra::test::wait_until([&] { return tray->registered(); }));
  // The later calls use the name the watcher was given, as a real tray host would.
  const std::string name = host.registered();
  ASSERT_EQ(name, tray->bus_name());

  auto str = [&](const char* prop) {
    GVariant* v = host.property(name, prop);
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
  };
  EXPECT_EQ(str("Id"), "ovra");
  EXPECT_EQ(str("Title"), "Ovra");
  GVariant* is_menu = host.property(name, "ItemIsMenu");
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* menu_path = host.property(name, "Menu");
  EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), "/MenuBar");
  g_variant_unref(menu_path);

  // The icon travels as ARGB in network byte order.
  GVariant* pix = host.property(name, "IconPixmap");
  ASSERT_EQ(g_variant_n_children(pix), 1u);
  gint w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pix, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  gsize len = 0;
  // The pointer leads into bytes, so bytes is released only after the comparison.
  const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &len, 1));
  ASSERT_EQ(len, 8u);
  // The spec holds RGBA. Red 255,0,0,255 becomes 255,255,0,0 and the half-transparent blue
  // 0,0,255,128 becomes 128,0,0,255: alpha moves to the front of each pixel.
  EXPECT_EQ(std::vector<int>(data, data + 8), (std::vector<int>{255, 255, 0, 0, 128, 0, 0, 255}));
  g_variant_unref(bytes);
  g_variant_unref(pix);

  // Left click, middle click, right click.
  for (const char* m : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    GVariant* r = host.call_while_spinning(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", m,
                                           g_variant_new("(ii)", 10, 10));
    if (r) g_variant_unref(r);
  }
  // One event for each call, in the order of the loop; the indexing below relies on the count.
  ASSERT_EQ(seen.icon.size(), 3u);
  EXPECT_EQ(seen.icon[0].button, TrayIconEvent::Button::left);
  EXPECT_EQ(seen.icon[0].state, TrayIconEvent::State::up);
  EXPECT_EQ(seen.icon[1].button, TrayIconEvent::Button::middle);
  EXPECT_EQ(seen.icon[2].button, TrayIconEvent::Button::right);

  // The menu, as a tray host reads it, and a click on each item.
  GVariant* layout =
      host.call_while_spinning(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  guint revision = 0;
  GVariant* root = nullptr;
  // The layout was asked for from the root, id 0, to any depth (-1). A node is an id, its
  // properties and its children, so child 2 of the root is the list of items, each boxed in a
  // variant that has to be opened first.
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 2u);
  std::vector<std::pair<int, std::string>> items;
  for (gsize i = 0; i < 2; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id = 0;
    GVariant* props = nullptr;
    GVariant* sub = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &sub);
    const gchar* label = nullptr;
    // The label is only lent by props, so it is copied into items before props is released.
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    items.emplace_back(id, label ? label : "");
    g_variant_unref(props);
    g_variant_unref(sub);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(items[0].second, "Open Ovra");
  EXPECT_EQ(items[1].second, "Quit");

  // The items are clicked in reverse, so the expected "quit", "show" proves that each id leads to
  // its own item and not merely that two clicks arrived.
  for (int index : {1, 0}) {
    GVariant* r = host.call_while_spinning(
        name, "/MenuBar", "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", items[index].first, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }
  EXPECT_TRUE(ovra::test::wait_until([&] { return seen.menu.size() == 2; }));
  EXPECT_EQ(seen.menu, (std::vector<std::string>{"quit", "show"}));
}

}  // namespace
