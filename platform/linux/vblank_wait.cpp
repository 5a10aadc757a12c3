#include "platform/vblank_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <xcb/present.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/clock.h"

namespace ps2host::platform {

bool NativeWindowOf(void* sdlWindow, NativeWindow* out) {
  if (sdlWindow == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info)) return false;
  if (info.subsystem != SDL_SYSWM_X11 || info.info.x11.window == 0) return false;
  out->window = static_cast<uint64_t>(info.info.x11.window);
  const char* name = info.info.x11.display ? XDisplayString(info.info.x11.display) : nullptr;
  out->displayName = name ? name : "";
  return true;
}

namespace {

class PresentWaiter final : public VblankWaiter {
 public:
  PresentWaiter(xcb_connection_t* connection, xcb_window_t window, xcb_special_event_t* events)
      : connection_(connection), window_(window), events_(events) {}

  ~PresentWaiter() override {
    xcb_unregister_for_special_event(connection_, events_);
    xcb_disconnect(connection_);
  }

  bool WaitForNextBlank(uint64_t timeoutNs) override {
    const uint32_t serial = ++serial_;
    // Target 0 with divisor 1: the first blank after now.
    xcb_present_notify_msc(connection_, window_, serial, 0, 1, 0);
    if (xcb_flush(connection_) <= 0) return false;
    const uint64_t deadline = MonotonicNs() + timeoutNs;
    for (;;) {
      if (xcb_connection_has_error(connection_)) return false;
      while (xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, events_)) {
        const auto* complete = reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
        const bool ours = complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY &&
                          complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC &&
                          complete->serial == serial;
        std::free(event);
        if (ours) return true;
      }
      // Unchecked requests report their errors (a window that went away) as events.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool error = event->response_type == 0;
        std::free(event);
        if (error) return false;
      }
      const uint64_t now = MonotonicNs();
      if (now >= deadline) return false;
      pollfd entry{xcb_get_file_descriptor(connection_), POLLIN, 0};
      const uint64_t leftMs = (deadline - now + 999999) / 1000000;
      poll(&entry, 1, static_cast<int>(leftMs));
    }
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_special_event_t* events_;
  uint32_t serial_ = 0;
};

}  // namespace

// Each waiter has a connection of its own: nothing is shared.
void PrepareVblankWaits() {}

std::unique_ptr<VblankWaiter> VblankWaiter::Open(uint64_t window, const std::string& displayName,
                                                 std::string* error) {
  auto fail = [&](const char* reason) -> std::unique_ptr<VblankWaiter> {
    if (error) *error = reason;
    return nullptr;
  };
  if (window == 0) return fail("no window");
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return fail("cannot connect to the X server");
  }
  const xcb_query_extension_reply_t* present = xcb_get_extension_data(connection, &xcb_present_id);
  if (present == nullptr || !present->present) {
    xcb_disconnect(connection);
    return fail("the X server has no Present extension");
  }
  xcb_present_query_version_reply_t* version = xcb_present_query_version_reply(
      connection,
      xcb_present_query_version(connection, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION),
      nullptr);
  if (version == nullptr) {
    xcb_disconnect(connection);
    return fail("PresentQueryVersion failed");
  }
  std::free(version);
  const auto xWindow = static_cast<xcb_window_t>(window);
  const uint32_t eventId = xcb_generate_id(connection);
  xcb_generic_error_t* selectError = xcb_request_check(
      connection, xcb_present_select_input_checked(connection, eventId, xWindow,
                                                   XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY));
  if (selectError != nullptr) {
    std::free(selectError);
    xcb_disconnect(connection);
    return fail("PresentSelectInput failed");
  }
  xcb_special_event_t* events =
      xcb_register_for_special_xge(connection, &xcb_present_id, eventId, nullptr);
  if (events == nullptr) {
    xcb_disconnect(connection);
    return fail("cannot register for Present events");
  }
  return std::make_unique<PresentWaiter>(connection, xWindow, events);
}

}  // namespace ps2host::platform
