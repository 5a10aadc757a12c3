#pragma once

#include <cstdint>
#include <map>

namespace ps2host {

struct InterruptHandler {
  uint32_t cause = 0;  // INTC cause or DMAC channel
  uint32_t handler = 0;
  uint32_t argument = 0;
};

// Handlers of one kind (INTC or DMAC) by id; they run in id order, that is in order of addition.
class HandlerList final {
 public:
  void Add(uint32_t id, const InterruptHandler& handler) { handlers_[id] = handler; }
  void Remove(uint32_t id) { handlers_.erase(id); }
  const std::map<uint32_t, InterruptHandler>& Handlers() const { return handlers_; }

  // Runs every handler for the value in the kernel's interrupt context. Handlers may add or remove
  // handlers (their own included); a handler removed before its turn does not run, one added
  // meanwhile waits for the next call. True when at least one ran.
  bool Call(uint32_t value);

 private:
  std::map<uint32_t, InterruptHandler> handlers_;
};

}  // namespace ps2host
