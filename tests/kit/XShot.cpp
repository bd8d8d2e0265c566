// lumo_xshot: saves a picture of the X screen, of a rectangle of it, or of the
// windows of one process, to a PNG file. For scripts that show reviewers what
// the program draws under Xvfb; nothing here is part of the program.
//
//   lumo_xshot <out.png>                           the whole screen
//   lumo_xshot <out.png> <x> <y> <w> <h>           that rectangle, in screen pixels
//   lumo_xshot <out.png> --pid <pid> [--wait <ms>] every shown top-level window of that
//                                                  process together (a box on top of its
//                                                  window comes along), waiting up to
//                                                  <ms> (default 10000) for one to show
// Exit codes: 0 saved, 1 no such window in time or nothing to save, 2 bad use or no X.
//
// It reads the pixels with xcb itself, in the screen's own pixels, so the
// picture is the same whatever scale the program on the screen uses.

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QSaveFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> adopt(T* reply) {
  return Reply<T>(reply, &std::free);
}

struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_atom_t pidAtom = XCB_ATOM_NONE;

  ~Display() {
    if (connection) xcb_disconnect(connection);
  }

  bool open() {
    int number = 0;
    connection = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(connection)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    screen = it.data;
    static constexpr char kPidAtom[] = "_NET_WM_PID";
    auto atom = adopt(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof kPidAtom - 1, kPidAtom), nullptr));
    if (atom) pidAtom = atom->atom;
    return screen != nullptr;
  }

  QRect screenRect() const { return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels); }

  std::optional<quint32> pidOf(xcb_window_t window) const {
    if (pidAtom == XCB_ATOM_NONE) return std::nullopt;
    auto property = adopt(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4) return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(property.get()));
  }

  bool isViewable(xcb_window_t window) const {
    auto attributes = adopt(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // The window's rectangle on the screen, border included.
  QRect onScreen(xcb_window_t window) const {
    auto geometry = adopt(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    auto origin = adopt(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0), nullptr));
    if (!geometry || !origin) return {};
    const int border = geometry->border_width;
    return QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                 geometry->height + 2 * border);
  }

  std::vector<xcb_window_t> childrenOf(xcb_window_t window) const {
    auto tree = adopt(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
  }

  // Shown top-level windows of `pid`. Without a window manager they are the
  // root's children; with one, a frame may sit between, so one level more.
  QRect windowsOf(quint32 pid) const {
    QRect all;
    for (xcb_window_t top : childrenOf(screen->root)) {
      if (!isViewable(top)) continue;
      if (pidOf(top) == pid) {
        all |= onScreen(top);
        continue;
      }
      for (xcb_window_t inner : childrenOf(top)) {
        if (pidOf(inner) == pid && isViewable(inner)) all |= onScreen(inner);
      }
    }
    return all & screenRect();
  }

  QImage grab(const QRect& area) const {
    auto image = adopt(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr));
    if (!image || image->depth < 24) return {};
    const int length = xcb_get_image_data_length(image.get());
    const int stride = length / area.height();
    // A 24- or 32-bit visual arrives as 32-bit pixels, blue first, on every server we run on.
    if (stride < area.width() * 4) return {};
    const QImage view(xcb_get_image_data(image.get()), area.width(), area.height(), stride, QImage::Format_RGB32);
    return view.copy();
  }
};

int usage() {
  std::fputs("usage: lumo_xshot <out.png> [<x> <y> <w> <h> | --pid <pid> [--wait <ms>]]\n", stderr);
  return 2;
}

bool toInt(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const QString out = QString::fromLocal8Bit(argv[1]);
  Display display;
  if (!display.open()) {
    std::fputs("lumo_xshot: cannot open the X display\n", stderr);
    return 2;
  }

  QRect area = display.screenRect();
  if (argc >= 4 && std::string(argv[2]) == "--pid") {
    long long pid = 0;
    long long waitMs = 10000;
    if (!toInt(argv[3], pid) || pid <= 0) return usage();
    if (argc == 6 && std::string(argv[4]) == "--wait") {
      if (!toInt(argv[5], waitMs)) return usage();
    } else if (argc != 4) {
      return usage();
    }
    QElapsedTimer timer;
    timer.start();
    while ((area = display.windowsOf(static_cast<quint32>(pid))).isEmpty() && timer.elapsed() < waitMs)
      QThread::msleep(100);
  } else if (argc == 6) {
    long long v[4];
    for (int i = 0; i < 4; ++i) {
      if (!toInt(argv[2 + i], v[i])) return usage();
    }
    area = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])) & display.screenRect();
  } else if (argc != 2) {
    return usage();
  }
  if (area.isEmpty()) {
    std::fputs("lumo_xshot: nothing to take (no shown window, or outside the screen)\n", stderr);
    return 1;
  }

  const QImage picture = display.grab(area);
  // Whole or not at all: a script may pick the file up at once.
  QSaveFile file(out);
  if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
    std::fprintf(stderr, "lumo_xshot: could not save %s\n", argv[1]);
    return 1;
  }
  std::printf("%s %dx%d+%d+%d\n", argv[1], area.width(), area.height(), area.x(), area.y());
  return 0;
}
