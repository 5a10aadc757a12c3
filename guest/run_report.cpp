#include "guest/run_report.h"

namespace ps2host {

RunReport& GetRunReport() {
  static RunReport* const report = new RunReport();  // read by the host report up to exit
  return *report;
}

}  // namespace ps2host
