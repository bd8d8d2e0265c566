/*
 * Holds one reference to an object in another program's accessibility tree, as a value: a copy
 * adds a GObject reference, a move hands it over, and the destructor drops it. Each getter asks
 * that program over the bus, frees the GLib string it gets back, clears the error, and turns any
 * failure into an empty value. visit() walks the tree depth first, within a cap on nodes and one
 * on depth. find, findAll and dump are built on it, and waitFor and waitForText repeat a search
 * until a showing match appears, running GLib's main context between tries.
 */
#include "tests/kit/AtspiNode.h"

#include <atspi/atspi.h>

#include <QElapsedTimer>
#include <QThread>

namespace lumo::testkit {

namespace {

// A broken or endless tree must not keep a test searching.
constexpr int kMaxDepth = 48;
// Also caps how many children one node lists.
constexpr int kMaxNodes = 4000;

// Takes a GLib string and frees it, and clears the caller's error (a pointer,
// so the caller's variable is reset whatever order the arguments are evaluated in).
QString adoptString(gchar* text, GError** error) {
  // The error is cleared first, whatever the text is; a failed call that gives no text yields an
  // empty string.
  g_clear_error(error);
  if (!text) return {};
  QString result = QString::fromUtf8(text);
  g_free(text);
  return result;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  if (!object) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  if (!states) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

// Lets the library's bus connection handle what arrived meanwhile.
void drainMainContext() {
  // Handles up to 64 pending events without blocking and stops at the first pass that finds
  // nothing to do.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace

AtspiNode::AtspiNode(const AtspiNode& other) : object_(other.object_) {
  if (object_) g_object_ref(object_);
}

AtspiNode::AtspiNode(AtspiNode&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }

// The parameter is taken by value, so after the swap the old reference is released with `other`,
// and self-assignment is harmless.
AtspiNode& AtspiNode::operator=(AtspiNode other) noexcept {
  std::swap(object_, other.object_);
  return *this;
}

AtspiNode::~AtspiNode() {
  if (object_) g_object_unref(object_);
}

QString AtspiNode::role() const {
  if (!object_) return {};
  GError* error = nullptr;
  return adoptString(atspi_accessible_get_role_name(object_, &error), &error);
}

QString AtspiNode::name() const {
  if (!object_) return {};
  GError* error = nullptr;
  return adoptString(atspi_accessible_get_name(object_, &error), &error);
}

QString AtspiNode::description() const {
  if (!object_) return {};
  GError* error = nullptr;
  return adoptString(atspi_accessible_get_description(object_, &error), &error);
}

QString AtspiNode::text() const {
  if (!object_) return {};
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (!text) return name();
  GError* error = nullptr;
  // The range 0 to -1 asks for the whole text.
  QString result = adoptString(atspi_text_get_text(text, 0, -1, &error), &error);
  g_object_unref(text);
  // An empty text also falls back to the name, so a label without words reads as its name.
  return result.isEmpty() ? name() : result;
}

qint64 AtspiNode::processId() const {
  if (!object_) return -1;
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(object_, &error);
  // Failure shows in the error, not in the number, and is reported as -1, the same as for a null
  // node.
  const bool failed = error != nullptr;
  g_clear_error(&error);
  return failed ? -1 : static_cast<qint64>(pid);
}

std::vector<AtspiNode> AtspiNode::children() const {
  std::vector<AtspiNode> result;
  if (!object_) return result;
  GError* error = nullptr;
  // After an error the count cannot be trusted, so the list stays empty.
  const gint count = atspi_accessible_get_child_count(object_, &error);
  if (error) {
    g_clear_error(&error);
    return result;
  }
  for (gint i = 0; i < count && i < kMaxNodes; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object_, i, &error);
    // A child that fails is skipped, so positions in the result can differ from the bus indexes.
    g_clear_error(&error);
    if (child) result.emplace_back(child);
  }
  return result;
}

AtspiNode AtspiNode::parent() const {
  if (!object_) return {};
  GError* error = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(object_, &error);
  g_clear_error(&error);
  return AtspiNode(parent);
}

QStringList AtspiNode::actions() const {
  QStringList names;
  AtspiAction* action = object_ ? atspi_accessible_get_action_iface(object_) : nullptr;
  if (!action) return names;
  GError* error = nullptr;
  const gint count = atspi_action_get_n_actions(action, &error);
  g_clear_error(&error);
  // A name that fails becomes an empty string, so positions stay aligned with action indexes.
  for (gint i = 0; i < count; ++i) names << adoptString(atspi_action_get_action_name(action, i, &error), &error);
  g_object_unref(action);
  return names;
}

bool AtspiNode::isShowing() const { return hasState(object_, ATSPI_STATE_SHOWING); }
bool AtspiNode::isEnabled() const { return hasState(object_, ATSPI_STATE_ENABLED); }

QRect AtspiNode::extents() const {
  AtspiComponent* component = object_ ? atspi_accessible_get_component_iface(object_) : nullptr;
  if (!component) return {};
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_clear_error(&error);
  g_object_unref(component);
  if (!rect) return {};
  const QRect result(rect->x, rect->y, rect->width, rect->height);
  g_free(rect);
  return result;
}

void AtspiNode::visit(const std::function<bool(const AtspiNode&, int)>& visitor, int depth) const {
  int seen = 0;
  // Held in a std::function so the lambda can call itself; `seen` counts nodes across the whole
  // walk.
  std::function<bool(const AtspiNode&, int)> walk = [&](const AtspiNode& node, int level) {
    // A false result ends the whole walk, not only this branch: a node at level 49 stops every
    // later visit.
    if (++seen > kMaxNodes || level > kMaxDepth) return false;
    if (!visitor(node, level)) return false;
    for (const AtspiNode& child : node.children()) {
      if (!walk(child, level + 1)) return false;
    }
    return true;
  };
  walk(*this, depth);
}

AtspiNode AtspiNode::findIf(const std::function<bool(const AtspiNode&)>& matches) const {
  AtspiNode found;
  visit([&](const AtspiNode& node, int) {
    // Returning false after a match stops the walk, so the first match in depth-first order wins.
    if (!matches(node)) return true;
    found = node;
    return false;
  });
  return found;
}

AtspiNode AtspiNode::find(const QString& role, const QString& name) const {
  return findIf([&](const AtspiNode& node) {
    return (role.isEmpty() || node.role() == role) && (name.isEmpty() || node.name() == name);
  });
}

std::vector<AtspiNode> AtspiNode::findAll(const QString& role) const {
  std::vector<AtspiNode> found;
  visit([&](const AtspiNode& node, int) {
    // Past the node cap the list is cut short without notice.
    if (role.isEmpty() || node.role() == role) found.push_back(node);
    return true;
  });
  return found;
}

namespace {

AtspiNode waitForMatch(const AtspiNode& root, const std::function<bool(const AtspiNode&)>& matches, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    // Events are handled before each search so that it sees the current tree.
    drainMainContext();
    // A match that is not showing does not count, and the wait goes on.
    AtspiNode found = root.findIf([&](const AtspiNode& node) { return matches(node) && node.isShowing(); });
    // A search always runs before the clock is checked; at the time-out its null result is
    // returned.
    if (!found.isNull() || timer.elapsed() > timeoutMs) return found;
    QThread::msleep(50);
  }
}

}  // namespace

AtspiNode AtspiNode::waitFor(const QString& role, const QString& name, int timeoutMs) const {
  return waitForMatch(
      *this,
      [&](const AtspiNode& node) { return (role.isEmpty() || node.role() == role) && (name.isEmpty() || node.name() == name); },
      timeoutMs);
}

AtspiNode AtspiNode::waitForText(const QString& role, const QString& text, int timeoutMs) const {
  return waitForMatch(
      *this, [&](const AtspiNode& node) { return (role.isEmpty() || node.role() == role) && node.text() == text; },
      timeoutMs);
}

bool AtspiNode::press() const {
  AtspiAction* action = object_ ? atspi_accessible_get_action_iface(object_) : nullptr;
  if (!action) return false;
  GError* error = nullptr;
  const gint count = atspi_action_get_n_actions(action, &error);
  g_clear_error(&error);
  bool done = false;
  // The loop stops after the first action that succeeds; if one fails, the next press or click is
  // tried.
  for (gint i = 0; i < count && !done; ++i) {
    // Lowercased, so "Press" and "Click" match too.
    const QString name = adoptString(atspi_action_get_action_name(action, i, &error), &error).toLower();
    if (name != QLatin1String("press") && name != QLatin1String("click")) continue;
    done = atspi_action_do_action(action, i, &error);
    g_clear_error(&error);
  }
  g_object_unref(action);
  return done;
}

QString AtspiNode::dump() const {
  QString out;
  visit([&](const AtspiNode& node, int depth) {
    const QString text = node.text();
    // Indented by two spaces for each level below the starting node.
    out += QString(depth * 2, QLatin1Char(' ')) + node.role() + QLatin1String(" \"") + node.name() +
           QLatin1Char('"');
    // The text is shown only when it differs from the name, so a label named by its own words gets
    // a single quoted value.
    if (text != node.name()) out += QLatin1String(" text=\"") + text + QLatin1Char('"');
    if (!node.isShowing()) out += QLatin1String(" (hidden)");
    if (!node.isEnabled()) out += QLatin1String(" (disabled)");
    out += QLatin1Char('\n');
    return true;
  });
  return out;
}

}  // namespace lumo::testkit
