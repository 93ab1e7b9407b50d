/*
 * Publishes a tray icon with a menu on the session bus through the StatusNotifierItem protocol.
 * Creation exports the item object and the menu first, then claims a bus name of its own and
 * watches for the watcher's name. Both outcomes arrive later as main loop callbacks, and the item
 * is announced once both names are there. From then on a tray host reads properties and calls
 * methods, which are answered from the stored spec and passed on to its handlers. The callbacks
 * share one heap object by raw pointer, so destruction has to detach them before that object goes.
 */
#include "shell/status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.hpp"

namespace ovra::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves as both the bus name and the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before the handlers see
// them, so a property added here also needs a branch in property(), and a new method one in
// on_method.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="u" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Keeps bus names distinct when one process creates several icons; the count is never lowered, so
// a number is not used again.
std::atomic<int> g_item_count{0};

}  // namespace

// State behind one icon. Its address is handed to GDBus and to the menu items as callback data, so
// the object must not move while they are connected.
struct StatusNotifier::Impl {
  TraySpec spec;
  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  std::string bus_name;
  bool name_owned = false;
  bool watcher_present = false;
  bool registered = false;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  // Covers the pending registration call, whose reply could otherwise touch this object after it
  // is freed.
  GCancellable* cancel = nullptr;

  // ARGB32 in network byte order, as the protocol wants it.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    const auto& ic = spec.icon;
    // A size that does not match the pixel buffer yields an empty array instead of a read past its
    // end. The cast comes first so that the product is computed as size_t: a 22 by 22 icon needs
    // 22 * 22 * 4 = 1936 bytes.
    if (ic.width > 0 && ic.height > 0 &&
        ic.rgba.size() == static_cast<std::size_t>(ic.width) * ic.height * 4) {
      std::vector<std::uint8_t> argb(ic.rgba.size());
      for (std::size_t i = 0; i < ic.rgba.size(); i += 4) {
        // Alpha moves from last to first: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
        argb[i] = ic.rgba[i + 3];
        argb[i + 1] = ic.rgba[i];
        argb[i + 2] = ic.rgba[i + 1];
        argb[i + 3] = ic.rgba[i + 2];
      }
      // The variant copies the bytes, so the local vector may end with this block.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", ic.width, ic.height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  GVariant* property(const char* name) const {
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(spec.id.c_str());
    if (n == "Title") return g_variant_new_string(spec.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_uint32(0);
    if (n == "IconPixmap") return pixmaps();
    // An empty array has no child to take its type from, so the element type is given explicitly.
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), spec.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(spec.menu_on_left_click);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // Null marks an unknown name, which on_get_property turns into a D-Bus error.
    return nullptr;
  }

  void icon_event(TrayIconEvent::Button button) const {
    if (spec.on_icon)
      spec.on_icon(TrayIconEvent{TrayIconEvent::Kind::click, button, TrayIconEvent::State::up});
  }

  void try_register() {
    // The two names can appear in either order. The callback that comes first stops here, and the
    // second one gets through and sends the call.
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(
        conn, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          GError* err = nullptr;
          GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (ret) {
            static_cast<Impl*>(data)->registered = true;
            g_variant_unref(ret);
          } else {
            // Cancelled at destruction (data is gone) or refused: nothing to keep.
            g_error_free(err);
          }
        },
        this);
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<StatusNotifier::Impl*>(data);
  const std::string m = method;
  // Replies before running a handler, so the caller does not wait for it. Methods without a branch
  // below, such as Scroll, still get their empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (m == "Activate")
    impl->icon_event(TrayIconEvent::Button::left);
  else if (m == "SecondaryActivate")
    impl->icon_event(TrayIconEvent::Button::middle);
  else if (m == "ContextMenu")
    impl->icon_event(TrayIconEvent::Button::right);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer data) {
  GVariant* v = static_cast<StatusNotifier::Impl*>(data)->property(name);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

// The setter slot is null because the interface declares its properties as read only.
const GDBusInterfaceVTable kVtable = {on_method, on_get_property, nullptr, {}};

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* impl = static_cast<StatusNotifier::Impl*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ovra-id"));
  if (id && impl->spec.on_menu) impl->spec.on_menu(id);
}

}  // namespace

StatusNotifier::StatusNotifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Also runs for a half-built object when create() fails early, hence the checks on the ids and
// pointers. The connection is released last because unregistering the object still needs it.
StatusNotifier::~StatusNotifier() {
  if (!impl_) return;
  g_cancellable_cancel(impl_->cancel);
  if (impl_->watch_id) g_bus_unwatch_name(impl_->watch_id);
  if (impl_->owner_id) g_bus_unown_name(impl_->owner_id);
  if (impl_->object_id) g_dbus_connection_unregister_object(impl_->conn, impl_->object_id);
  if (impl_->menu_server) g_object_unref(impl_->menu_server);
  if (impl_->menu_root) g_object_unref(impl_->menu_root);
  if (impl_->node) g_dbus_node_info_unref(impl_->node);
  g_object_unref(impl_->cancel);
  if (impl_->conn) g_object_unref(impl_->conn);
}

const std::string& StatusNotifier::bus_name() const { return impl_->bus_name; }
bool StatusNotifier::registered() const { return impl_->registered; }

void StatusNotifier::flush() {
  if (!impl_->conn || g_dbus_connection_is_closed(impl_->conn)) return;
  // A bus that takes no more bytes must not hold the exit: the flush gives up after 2 s
  // (it runs after the main loop has ended, so the timer is a thread of its own).
  GCancellable* give_up = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread timer([&] {
    std::unique_lock lock(mu);
    // The wait returns false only if two seconds pass with done still unset. If the flush ends
    // before this thread starts waiting, the predicate sees done at once and nothing is cancelled.
    if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; })) g_cancellable_cancel(give_up);
  });
  (void)g_dbus_connection_flush_sync(impl_->conn, give_up, nullptr);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_one();
  // The thread uses the locals and give_up by reference, so it must end before they are released.
  timer.join();
  g_object_unref(give_up);
}

std::expected<std::unique_ptr<StatusNotifier>, std::string> StatusNotifier::create(TraySpec spec) {
  auto impl = std::make_unique<Impl>();
  impl->spec = std::move(spec);
  impl->cancel = g_cancellable_new();
  std::unique_ptr<StatusNotifier> self(new StatusNotifier(std::move(impl)));
  // The heap object stays at this address although the unique_ptr to it was moved, so p is fit to
  // be callback data.
  Impl* p = self->impl_.get();

  GError* err = nullptr;
  p->conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!p->conn) {
    // The message is copied into the string before the error that owns it is freed.
    std::string text = std::string("no session bus for the tray icon: ") + err->message;
    g_error_free(err);
    return std::unexpected(text);
  }
  p->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // The object is exported before the name is claimed, so a host that learns the name finds the
  // item already there.
  p->object_id = g_dbus_connection_register_object(p->conn, kItemPath, p->node->interfaces[0], &kVtable, p,
                                                   nullptr, &err);
  if (!p->object_id) {
    std::string text = std::string("cannot export the tray icon: ") + err->message;
    g_error_free(err);
    return std::unexpected(text);
  }

  p->menu_root = dbusmenu_menuitem_new();
  for (const auto& item : p->spec.menu) {
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    // The item owns this copy of the id and frees it with itself; on_item_activated looks it up
    // under the same key.
    g_object_set_data_full(G_OBJECT(child), "ovra-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), p);
    dbusmenu_menuitem_child_append(p->menu_root, child);
    // The root holds its own reference to the child after the append, so the one from creation is
    // dropped.
    g_object_unref(child);
  }
  p->menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(p->menu_server, p->menu_root);

  // Process 4321 gets org.kde.StatusNotifierItem-4321-1 for its first icon and a name ending in -2
  // for its second.
  p->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(platform::process_id()) + "-" +
                std::to_string(++g_item_count);
  p->owner_id = g_bus_own_name_on_connection(
      p->conn, p->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* q = static_cast<Impl*>(data);
        q->name_owned = true;
        q->try_register();
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->name_owned = false; }, p,
      nullptr);
  // The first callback also runs when the watcher is already on the bus, so one path serves both
  // cases.
  p->watch_id = g_bus_watch_name_on_connection(
      p->conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* q = static_cast<Impl*>(data);
        q->watcher_present = true;
        q->try_register();  // also when a tray host starts after us
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* q = static_cast<Impl*>(data);
        q->watcher_present = false;
        // A watcher that comes back knows nothing of this item; its appearance triggers a new
        // registration.
        q->registered = false;
      },
      p, nullptr);
  return self;
}

}  // namespace ovra::shell
