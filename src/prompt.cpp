#include "prompt.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "logging.hpp"
#include "platform/text.hpp"
#include "prompt_payload.hpp"
#include "prompt_placement.hpp"
#include "shell/app.hpp"

namespace ovra {
namespace {

constexpr const char* kTarget = "app_lib::prompt";

// Window geometry in physical pixels. GTK on X11 works in logical pixels
// (physical / scale); the prompt window has no frame, so outer and inner agree.
struct Geometry {
    double scale = 1.0;
    OuterGeometry outer;
    std::uint32_t inner_width = 0, inner_height = 0;
};

// What the host last asked of the window, in logical pixels, kept on the GtkWindow
// itself (a rebuilt window starts without it). Neither answer of GTK and the X server
// includes a request made moments earlier: gtk_window_get_size gives the size of the
// last configure event, and under a window manager a move reaches the X server only
// once the manager has carried it out. A card that reports two sizes back to back
// would otherwise be resized from the old rectangle, and its bottom edge would move.
struct Asked {
    bool sized = false;
    int width = 0, height = 0;
    // Moves not yet shown by the X server: the position it showed when the first of
    // them was asked, then each asked position in order. Empty when settled.
    std::vector<std::pair<int, int>> trail;
    gint64 moved_at = 0;  // g_get_monotonic_time() of the last asked move

    // The window manager's half of a show or a hide, until it is done. Meanwhile the
    // X window's position is the manager's work in progress: after a hide a reparenting
    // manager still holds the window in its frame until it lets go of it, and after a
    // show the window sits in a new frame that is not placed yet. A move sent then
    // lands relative to that frame (the window went to the screen's left edge when the
    // next card reported its size just after the window was shown again). So a resize
    // or park asked meanwhile waits for the end (the latest one wins), and a show asked
    // during a hide waits until the manager has let go of the window, as a client must
    // before it maps a withdrawn window again.
    enum class Transition { none, hiding, showing } transition = Transition::none;
    guint transition_timer = 0;
    gint64 transition_since = 0;
    bool show_waiting = false;
    enum class Pending { none, resize, park } pending = Pending::none;
    double pending_width = 0, pending_height = 0;
};

// How often a hide is checked for its end, and how long a transition is waited for
// at most (a window manager that never answers).
constexpr guint kTransitionPollMs = 5;
constexpr gint64 kTransitionWaitUs = 1'000'000;

// How long asked moves count as on their way while the X server still shows a
// position of the trail. A window manager that never carries a move out is taken
// at its word after this.
constexpr gint64 kMoveSettleUs = 1'000'000;
constexpr std::size_t kTrailLimit = 32;
constexpr const char* kAskedKey = "ovra-prompt-asked";

void free_asked(gpointer p) {
    auto* a = static_cast<Asked*>(p);
    if (a->transition_timer) g_source_remove(a->transition_timer);
    delete a;
}

Asked& asked_of(GtkWindow* window) {
    auto* a = static_cast<Asked*>(g_object_get_data(G_OBJECT(window), kAskedKey));
    if (!a) {
        a = new Asked;
        g_object_set_data_full(G_OBJECT(window), kAskedKey, a, free_asked);
    }
    return *a;
}

// The window's position as the X server has it, in logical pixels.
std::pair<int, int> shown_position(GtkWindow* window) {
    int x = 0, y = 0;
    if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_origin(gdkw, &x, &y);
    else gtk_window_get_position(window, &x, &y);
    return {x, y};
}

Geometry read_geometry(shell::Window& w) {
    Geometry g;
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    g.scale = s > 0 ? s : 1;
    int width = 0, height = 0;
    // The position from the X server (it may have been moved by others while
    // hidden), unless moves the host asked for are still on their way: while the
    // server shows a position of the trail, the last asked one. A position off the
    // trail is someone else's move (a drag, a change of the display layout).
    auto [x, y] = shown_position(w.window);
    Asked& asked = asked_of(w.window);
    if (!asked.trail.empty()) {
        const std::pair<int, int> shown{x, y};
        const bool on_trail = std::find(asked.trail.begin(), asked.trail.end(), shown) != asked.trail.end();
        if (shown == asked.trail.back() || !on_trail || g_get_monotonic_time() - asked.moved_at > kMoveSettleUs) {
            asked.trail.clear();
        } else {
            x = asked.trail.back().first;
            y = asked.trail.back().second;
        }
    }
    // The size as the host last set it: the size hints keep anyone else from changing it.
    if (asked.sized) {
        width = asked.width;
        height = asked.height;
    } else {
        gtk_window_get_size(w.window, &width, &height);
    }
    g.outer = {static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s),
               static_cast<std::uint32_t>(std::max(width, 0) * s), static_cast<std::uint32_t>(std::max(height, 0) * s)};
    g.inner_width = g.outer.width;
    g.inner_height = g.outer.height;
    return g;
}

MonitorArea monitor_area(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);  // the whole monitor, in logical pixels
    const int s = std::max(gdk_monitor_get_scale_factor(m), 1);
    return {r.x * s, r.y * s, static_cast<std::uint32_t>(std::max(r.width, 0) * s),
            static_cast<std::uint32_t>(std::max(r.height, 0) * s), static_cast<double>(s)};
}

std::vector<MonitorArea> all_monitors() {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_area(m));
    return out;
}

void move_logical(shell::Window& w, double x, double y) {
    const int lx = static_cast<int>(std::lround(x)), ly = static_cast<int>(std::lround(y));
    Asked& asked = asked_of(w.window);
    if (asked.trail.empty() || asked.trail.size() >= kTrailLimit) asked.trail = {shown_position(w.window)};
    asked.trail.emplace_back(lx, ly);
    asked.moved_at = g_get_monotonic_time();
    // GTK's own request (kept for the next map) and the X window itself, at once:
    // GTK skips a move to where it believes the window already is.
    gtk_window_move(w.window, lx, ly);
    if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_move(gdkw, lx, ly);
}

// The inner size of the frameless window, in logical pixels. GTK sizes a window
// that is not resizable to its content's natural size, which for a web view is
// its last layout, so the window cannot shrink that way. Instead the fixed size
// is held by size hints (minimum = maximum): neither the user nor the window
// manager can change it, as for a window that is not resizable.
void set_logical_size(shell::Window& w, int width, int height) {
    gtk_window_set_resizable(w.window, TRUE);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(w.window, width, height);
    Asked& asked = asked_of(w.window);
    asked.sized = true;
    asked.width = width;
    asked.height = height;
}

void apply_pending(shell::Window& w);

// The shell's record of the prompt window when it is this GtkWindow (a window closed
// by other means may still be finalising when its last signal or timer arrives).
shell::Window* prompt_record(GtkWindow* window) {
    shell::Shell* app = shell::Shell::current();
    shell::Window* w = app ? app->find(kPromptLabel) : nullptr;
    return w && w->window == window ? w : nullptr;
}

// True once the window manager has let go of a hidden window: it is a child of the
// root window again and its WM_STATE is gone or Withdrawn. Without a manager, at once.
bool withdrawal_done(GtkWindow* window) {
    GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdkw || !GDK_IS_X11_WINDOW(gdkw)) return true;
    GdkDisplay* display = gdk_window_get_display(gdkw);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const ::Window xid = GDK_WINDOW_XID(gdkw);
    gdk_x11_display_error_trap_push(display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const bool queried = XQueryTree(xdisplay, xid, &root, &parent, &children, &count) != 0;
    if (children) XFree(children);
    bool managed = false;
    const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(xdisplay, xid, wm_state, 0, 1, False, wm_state, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && items >= 1) managed = reinterpret_cast<long*>(data)[0] != 0;  // 0: WithdrawnState
        XFree(data);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return !queried || (parent == root && !managed);
}

std::expected<void, std::string> show_now(shell::Window& w);

// The transition is over (or was waited for long enough): a show that waited for the
// end of a hide happens now, else what waited is applied.
void end_transition(GtkWindow* window) {
    Asked& asked = asked_of(window);
    if (asked.transition_timer) g_source_remove(asked.transition_timer);
    asked.transition_timer = 0;
    if (asked.transition == Asked::Transition::none) return;
    asked.transition = Asked::Transition::none;
    shell::Window* w = prompt_record(window);
    if (!w) return;
    if (!std::exchange(asked.show_waiting, false)) apply_pending(*w);
    else if (auto shown = show_now(*w); !shown) OVRA_ERROR(kTarget, "prompt show failed: " + shown.error());
}

gboolean on_transition_poll(gpointer data) {
    auto* window = static_cast<GtkWindow*>(data);
    Asked& asked = asked_of(window);
    const bool late = g_get_monotonic_time() - asked.transition_since > kTransitionWaitUs;
    if (!late && !(asked.transition == Asked::Transition::hiding && withdrawal_done(window)))
        return G_SOURCE_CONTINUE;
    asked.transition_timer = 0;
    end_transition(window);
    return G_SOURCE_REMOVE;
}

void begin_transition(GtkWindow* window, Asked::Transition t) {
    Asked& asked = asked_of(window);
    asked.transition = t;
    asked.transition_since = g_get_monotonic_time();
    if (!asked.transition_timer) asked.transition_timer = g_timeout_add(kTransitionPollMs, on_transition_poll, window);
}

// The manager mapped the window: the show is over.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
    if (asked_of(GTK_WINDOW(widget)).transition == Asked::Transition::showing) end_transition(GTK_WINDOW(widget));
    return FALSE;
}

// Maps the window without giving it the focus: a user time of 0 tells the window
// manager that the window was not asked for by the user's last input, so it is mapped
// above the others while the keyboard stays where the user is typing. GTK would
// otherwise hand the manager the time of the last input this process saw (a click on
// an earlier card), and the manager would focus the window. The user gives it the
// focus with a click or the manager's window switcher.
std::expected<void, std::string> show_now(shell::Window& w) {
    shell::Shell* app = shell::Shell::current();
    if (!app) return std::unexpected(std::string("no shell"));
    GtkWidget* widget = GTK_WIDGET(w.window);
    const bool was_visible = gtk_widget_get_visible(widget);
    gtk_window_set_focus_on_map(w.window, FALSE);
    gtk_window_set_keep_above(w.window, TRUE);
    if (GdkWindow* gdkw = gtk_widget_get_window(widget); gdkw && GDK_IS_X11_WINDOW(gdkw))
        gdk_x11_window_set_user_time(gdkw, 0);
    auto shown = app->show(kPromptLabel);
    if (shown && !was_visible) begin_transition(w.window, Asked::Transition::showing);
    return shown;
}

// Shows the window, or, while the manager still lets go of it after a hide, once it
// has (a failure of that later show is logged then).
std::expected<void, std::string> show_without_focus(shell::Shell& app, shell::Window& w) {
    if (app.find(kPromptLabel) != &w) return std::unexpected("window not found: " + std::string(kPromptLabel));
    Asked& asked = asked_of(w.window);
    if (asked.transition == Asked::Transition::hiding) {
        asked.show_waiting = true;
        return {};
    }
    return show_now(w);
}

// Hides the window; the manager's half of the hide is then waited for.
std::expected<void, std::string> hide_prompt(shell::Shell& app, shell::Window& w) {
    Asked& asked = asked_of(w.window);
    asked.show_waiting = false;
    const bool was_visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
    if (auto hidden = app.hide(kPromptLabel); !hidden) return hidden;
    if (!was_visible) return {};
    if (withdrawal_done(w.window)) {
        end_transition(w.window);
        asked.transition = Asked::Transition::none;
    } else {
        begin_transition(w.window, Asked::Transition::hiding);
    }
    return {};
}

}  // namespace

WindowDefinition prompt_window_definition(const std::string& browser_args) {
    WindowDefinition def;
    def.label = kPromptLabel;
    def.url = "index.html";
    def.title = "Ovra \u2014 connection request";
    def.width = kPromptWidth;
    def.height = kPromptHeight;
    def.visible = false;
    def.focus = false;  // shown without taking the keyboard from the user's application
    def.resizable = false;
    def.decorations = false;
    def.transparent = true;
    def.always_on_top = true;
    def.skip_taskbar = true;
    def.additional_browser_args = browser_args;
    return def;
}

void resize_prompt_anchored(shell::Window& w, double width, double height) {
    if (Asked& asked = asked_of(w.window); asked.transition != Asked::Transition::none) {
        asked.pending = Asked::Pending::resize;
        asked.pending_width = width;
        asked.pending_height = height;
        return;
    }
    const Geometry g = read_geometry(w);
    auto rect = anchored_resize(g.scale, g.outer, g.inner_width, g.inner_height, width, height);
    if (!rect) return;
    const double s = g.scale;
    const int lw = std::max(1, static_cast<int>(std::lround(std::max(rect->width, 1) / s)));
    const int lh = std::max(1, static_cast<int>(std::lround(std::max(rect->height, 1) / s)));
    set_logical_size(w, lw, lh);
    move_logical(w, rect->x / s, rect->y / s);
}

void park_prompt_window(shell::Window& w) {
    if (Asked& asked = asked_of(w.window); asked.transition != Asked::Transition::none) {
        asked.pending = Asked::Pending::park;
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w.window)))
        monitor = gdk_display_get_monitor_at_window(display, gdkw);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    const Geometry g = read_geometry(w);
    const LogicalPoint p = park_point(monitor_area(monitor), g.outer.width, g.outer.height);
    move_logical(w, p.x, p.y);
}

namespace {

void apply_pending(shell::Window& w) {
    Asked& asked = asked_of(w.window);
    const Asked::Pending pending = std::exchange(asked.pending, Asked::Pending::none);
    if (pending == Asked::Pending::resize) resize_prompt_anchored(w, asked.pending_width, asked.pending_height);
    else if (pending == Asked::Pending::park) park_prompt_window(w);
}

}  // namespace

bool prompt_on_any_monitor(shell::Window& w) {
    const Geometry g = read_geometry(w);
    const auto monitors = all_monitors();
    return on_any_monitor(g.outer, monitors);
}

CommandResult open_prompt(shell::Shell& app, std::string payload) {
    OVRA_INFO(kTarget, "open_prompt: " + escape_for_log(first_characters(payload, 400)));
    pending_prompt_payload().store(std::move(payload));

    if (shell::Window* w = app.find(kPromptLabel)) {
        app.emit("prompt-payload", nullptr);
        if (!prompt_on_any_monitor(*w)) {
            set_logical_size(*w, kPromptWidth, kPromptHeight);
            park_prompt_window(*w);
        }
        // Square corners need nothing here: the window has no frame.
        if (auto shown = show_without_focus(app, *w); !shown)
            OVRA_ERROR(kTarget, "prompt show failed: " + shown.error());
        OVRA_INFO(kTarget, "prompt window reused");
        return nlohmann::json(nullptr);
    }

    std::string browser_args;
    for (const auto& def : app.context().config.windows)
        if (def.label == "main") browser_args = def.additional_browser_args;
    auto built = app.create_window(prompt_window_definition(browser_args));
    if (!built) {
        OVRA_ERROR(kTarget, "prompt window build failed: " + built.error());
        return std::unexpected(built.error());
    }
    OVRA_INFO(kTarget, "prompt window created");
    shell::Window* w = *built;
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), nullptr);
    set_logical_size(*w, kPromptWidth, kPromptHeight);
    park_prompt_window(*w);
    if (auto shown = show_without_focus(app, *w); !shown)
        OVRA_ERROR(kTarget, "prompt show failed on create: " + shown.error());
    OVRA_INFO(kTarget, "prompt window shown");
    return nlohmann::json(nullptr);
}

CommandResult close_prompt(shell::Shell& app) {
    shell::Window* w = app.find(kPromptLabel);
    if (!w) return nlohmann::json(nullptr);
    OVRA_INFO(kTarget, "close_prompt: hiding the prompt window");
    if (auto hidden = hide_prompt(app, *w); !hidden) return std::unexpected(hidden.error());
    return nlohmann::json(nullptr);
}

CommandResult park_prompt(shell::Shell& app, std::optional<double> width, std::optional<double> height) {
    shell::Window* w = app.find(kPromptLabel);
    if (!w) return nlohmann::json(nullptr);
    if (width && height) resize_prompt_anchored(*w, *width, *height);
    else park_prompt_window(*w);
    return nlohmann::json(nullptr);
}

CommandResult prompt_payload() {
    auto text = pending_prompt_payload().load();
    if (!text) return nlohmann::json(nullptr);
    return nlohmann::json(std::move(*text));
}

std::vector<CommandDef> prompt_command_defs(shell::Shell& app) {
    return {
        {.name = "open_prompt",
         .kind = CommandKind::WindowTask,
         .args = {{"payload", ArgType::String}},
         .window_task = [&app](const CommandArgs& args, const std::string&,
                               Responder respond) { respond(open_prompt(app, args.str("payload"))); }},
        {.name = "close_prompt",
         .kind = CommandKind::WindowTask,
         .window_task = [&app](const CommandArgs&, const std::string&, Responder respond) {
             respond(close_prompt(app));
         }},
        {.name = "park_prompt",
         .kind = CommandKind::WindowTask,
         .args = {{"width", ArgType::Number, true}, {"height", ArgType::Number, true}},
         .window_task = [&app](const CommandArgs& args, const std::string&, Responder respond) {
             respond(park_prompt(app, args.number("width"), args.number("height")));
         }},
        {.name = "prompt_payload", .kind = CommandKind::Sync, .sync = [] { return prompt_payload(); }},
    };
}

}  // namespace ovra
