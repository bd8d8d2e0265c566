#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Kept out of this header so tests need not see GLib's headers.
typedef struct _AtspiAccessible AtspiAccessible;

namespace lumo::testkit {

// One object of another program's accessibility tree, as an assistive tool
// sees it over the accessibility bus. Every look is a call to that program
// (nothing is cached), bounded by the bus time-out; a program that is gone or
// does not answer gives empty values, never a hang. A null node answers
// everything with empty values.
class AtspiNode {
 public:
  AtspiNode() = default;
  // Takes over one reference of `adopted`.
  explicit AtspiNode(AtspiAccessible* adopted) : object_(adopted) {}
  AtspiNode(const AtspiNode& other);
  AtspiNode(AtspiNode&& other) noexcept;
  AtspiNode& operator=(AtspiNode other) noexcept;
  ~AtspiNode();

  bool isNull() const { return object_ == nullptr; }
  AtspiAccessible* raw() const { return object_; }

  QString role() const;  // "push button", "label", "frame", ...
  QString name() const;
  QString description() const;
  // What a reader speaks for it: its text when it has text, else its name.
  QString text() const;
  qint64 processId() const;
  std::vector<AtspiNode> children() const;
  AtspiNode parent() const;
  // The names of its actions, as the program gives them.
  QStringList actions() const;
  bool isShowing() const;
  bool isEnabled() const;
  // On the screen, in pixels; empty when it has no place.
  QRect extents() const;

  // Searches this node and everything under it, depth first. An empty role or
  // name matches any.
  AtspiNode find(const QString& role, const QString& name = {}) const;
  AtspiNode findIf(const std::function<bool(const AtspiNode&)>& matches) const;
  std::vector<AtspiNode> findAll(const QString& role) const;
  // Looks again until the node is there and showing (the tree changes when
  // pages change); null after timeoutMs.
  AtspiNode waitFor(const QString& role, const QString& name, int timeoutMs) const;
  // The same for a node whose text (a label's words) is `text`.
  AtspiNode waitForText(const QString& role, const QString& text, int timeoutMs) const;

  // Runs its press (or click) action, as a reader's "activate" would.
  bool press() const;

  // One line per node: role, name, text, states; for failure messages.
  QString dump() const;

 private:
  void visit(const std::function<bool(const AtspiNode&, int depth)>& visitor, int depth = 0) const;

  AtspiAccessible* object_ = nullptr;
};

}  // namespace lumo::testkit
