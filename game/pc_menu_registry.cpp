/*
 * Keeps the fallback menu's rows and key pages in two vectors, each built on first use, so adding
 * works however early it is called. The readers get references to the live vectors, not copies.
 */
#include "game/pc_menu_registry.h"

#include <cstddef>

namespace ps2host {
namespace {

std::vector<PcMenuRow>& Rows() {
  static std::vector<PcMenuRow> rows;
  return rows;
}

std::vector<PcMenuKeyPage>& Pages() {
  static std::vector<PcMenuKeyPage> pages;
  return pages;
}

}  // namespace

void AddPcMenuRows(const std::vector<PcMenuRow>& rows) {
  std::vector<PcMenuRow>& registry = Rows();
  // Kept as a count because the insert may move the storage and make iterators invalid.
  const size_t before = registry.size();
  // A push that runs out of memory part-way leaves the registry as it was.
  try {
    registry.insert(registry.end(), rows.begin(), rows.end());
  } catch (...) {
    registry.erase(registry.begin() + static_cast<std::ptrdiff_t>(before), registry.end());
    throw;
  }
}

void AddPcMenuKeyPage(const PcMenuKeyPage& page) { Pages().push_back(page); }

const std::vector<PcMenuRow>& PcMenuRows() { return Rows(); }

const std::vector<PcMenuKeyPage>& PcMenuKeyPages() { return Pages(); }

void ResetPcMenuRegistriesForTesting() {
  Rows().clear();
  Pages().clear();
}

}  // namespace ps2host
