#include "platform/fallback_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/window_system_loss.h"

namespace ps2host::platform {
namespace {

// The X keysym of a Windows virtual-key code; NoSymbol for codes without one. The generic Shift,
// Ctrl and Alt codes have none, as on the display's side.
KeySym KeysymOfVirtualKey(uint32_t key) {
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  if (key >= '0' && key <= '9') return XK_0 + (key - '0');
  if (key >= 96 && key <= 105) return XK_KP_0 + (key - 96);
  if (key >= 112 && key <= 123) return XK_F1 + (key - 112);
  switch (key) {
    case 8:
      return XK_BackSpace;
    case 9:
      return XK_Tab;
    case 13:
      return XK_Return;
    case 20:
      return XK_Caps_Lock;
    case 27:
      return XK_Escape;
    case 32:
      return XK_space;
    case 33:
      return XK_Prior;
    case 34:
      return XK_Next;
    case 35:
      return XK_End;
    case 36:
      return XK_Home;
    case 37:
      return XK_Left;
    case 38:
      return XK_Up;
    case 39:
      return XK_Right;
    case 40:
      return XK_Down;
    case 45:
      return XK_Insert;
    case 46:
      return XK_Delete;
    case 106:
      return XK_KP_Multiply;
    case 107:
      return XK_KP_Add;
    case 109:
      return XK_KP_Subtract;
    case 110:
      return XK_KP_Decimal;
    case 111:
      return XK_KP_Divide;
    case 160:
      return XK_Shift_L;
    case 161:
      return XK_Shift_R;
    case 162:
      return XK_Control_L;
    case 163:
      return XK_Control_R;
    case 164:
      return XK_Alt_L;
    case 165:
      return XK_Alt_R;
    case 186:
      return XK_semicolon;
    case 187:
      return XK_equal;
    case 188:
      return XK_comma;
    case 189:
      return XK_minus;
    case 190:
      return XK_period;
    case 191:
      return XK_slash;
    case 192:
      return XK_grave;
    case 219:
      return XK_bracketleft;
    case 220:
      return XK_backslash;
    case 221:
      return XK_bracketright;
    case 222:
      return XK_apostrophe;
    default:
      return NoSymbol;
  }
}

class X11Window final : public FallbackWindow {
 public:
  X11Window(Display* display, Window window, Atom deleteWindow)
      : display_(display), window_(window), deleteWindow_(deleteWindow) {}

  ~X11Window() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool Pump() override {
    // A window destroyed from outside sends no close message: its connection is simply gone,
    // and a read of the dead connection leaves no event to take.
    if (ProbeWindowSystemConnection()) {
      if (!closeAsked_) SayWindowDestroyedFromOutside();
      closeAsked_ = true;
      return false;
    }
    std::memset(tapped_, 0, sizeof tapped_);
    while (XPending(display_) > 0 && !WindowSystemConnectionLost()) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) {
        const unsigned code = event.xkey.keycode & 0xFF;
        tapped_[code / 8] = static_cast<unsigned char>(tapped_[code / 8] | 1u << (code % 8));
      } else if (event.type == ClientMessage &&
                 static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
        closeAsked_ = true;
      } else if (event.type == ConfigureNotify) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
      }
    }
    return !closeAsked_;
  }

  void ClientSize(int* width, int* height) override {
    if (width_ <= 0 || height_ <= 0) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, window_, &attributes) != 0) {
        width_ = attributes.width;
        height_ = attributes.height;
      }
    }
    *width = width_ > 0 ? width_ : 1;
    *height = height_ > 0 ? height_ : 1;
  }

  void Put(const uint32_t* pixels, int width, int height) override {
    if (width <= 0 || height <= 0) return;
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    const int depth = DefaultDepth(display_, screen);
    // 24- and 32-bit TrueColor with red in bits 16-23 take the pixels as they are; other visuals
    // get each channel moved to its mask.
    const bool direct = (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 &&
                        visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
    converted_.assign(pixels, pixels + static_cast<size_t>(width) * height);
    if (!direct) Convert(visual);
    XImage* image =
        XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                     reinterpret_cast<char*>(converted_.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, width * 4);
    if (image == nullptr) return;
    if (image->bits_per_pixel == 32) {
      XPutImage(display_, window_, DefaultGC(display_, screen), image, 0, 0, 0, 0,
                static_cast<unsigned>(width), static_cast<unsigned>(height));
      XFlush(display_);
    }
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
  }

  uint64_t Handle() const override { return static_cast<uint64_t>(window_); }

  bool HasFocus() override {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == window_) return true;
    if (focus != PointerRoot) return false;
    // Without a window manager the focus follows the pointer: the top-level window under it.
    Window root = 0;
    Window child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    return XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x,
                         &y, &mask) != 0 &&
           child == window_;
  }

  bool KeyDown(uint32_t virtualKey) override {
    const KeySym symbol = KeysymOfVirtualKey(virtualKey);
    if (symbol == NoSymbol || !HasFocus()) return false;
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) return false;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const unsigned char held = static_cast<unsigned char>(keys[code / 8]) | tapped_[code / 8];
    return (held >> (code % 8) & 1) != 0;
  }

 private:
  static int Shift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return shift;
  }

  static uint32_t Place(uint32_t channel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = Shift(mask);
    int bits = 0;
    for (unsigned long m = mask >> shift; m != 0; m >>= 1) ++bits;
    return static_cast<uint32_t>(((channel >> (8 - (bits < 8 ? bits : 8))) << shift) & mask);
  }

  void Convert(const Visual* visual) {
    for (uint32_t& p : converted_) {
      p = Place((p >> 16) & 0xFF, visual->red_mask) | Place((p >> 8) & 0xFF, visual->green_mask) |
          Place(p & 0xFF, visual->blue_mask);
    }
  }

  Display* display_;
  Window window_;
  Atom deleteWindow_;
  bool closeAsked_ = false;
  // Keys pressed during the last pump, by key code: KeyDown reads them as held until the next
  // pump, so that a tap between two frames is not lost.
  unsigned char tapped_[32] = {};
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> converted_;
};

}  // namespace

std::unique_ptr<FallbackWindow> FallbackWindow::Open(const std::string& title, int width,
                                                     int height, std::string* error) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (error) *error = "XOpenDisplay: no X server to show a window on";
    return nullptr;
  }
  GuardWindowSystemDisplay(display);
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask;
  const Window window = XCreateWindow(
      display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width > 0 ? width : 1),
      static_cast<unsigned>(height > 0 ? height : 1), 0, CopyFromParent, InputOutput,
      CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  if (window == 0) {
    XCloseDisplay(display);
    if (error) *error = "XCreateWindow failed";
    return nullptr;
  }
  // The window manager asks to close through WM_DELETE_WINDOW instead of killing the client.
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  XChangeProperty(display, window, name, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XStoreName(display, window, title.c_str());
  XClassHint hint{const_cast<char*>("ps2host"), const_cast<char*>("ps2host")};
  XSetClassHint(display, window, &hint);
  XMapWindow(display, window);
  XFlush(display);
  return std::make_unique<X11Window>(display, window, deleteWindow);
}

}  // namespace ps2host::platform
