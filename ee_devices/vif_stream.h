#pragma once

namespace ps2host {

// The VIF1 command stream as the EE bus sees it.
class VifStream final {
 public:
  // Carries out the UNPACK writes into VU memory that the stream recorded but has not done yet.
  void FlushUnpacks();
};

VifStream& Vif1Stream();

}  // namespace ps2host
