#include "platform/fallback_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace ps2host::platform {
namespace {

class X11Window final : public FallbackWindow {
 public:
  X11Window(Display* display, Window window, Atom deleteWindow)
      : display_(display), window_(window), deleteWindow_(deleteWindow) {}

  ~X11Window() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool Pump() override {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage &&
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
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = StructureNotifyMask | ExposureMask;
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
