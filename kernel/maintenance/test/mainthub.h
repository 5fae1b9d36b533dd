// The callback hub of the maintenance tests: it keeps every information
// notice (text and value) and answers every progress report with 0; and a
// search for a part of a text among recorded lines.
#ifndef MAINTHUB_H
#define MAINTHUB_H

#include <string>
#include <vector>

#include "zrexcept.h"
#include "zrinform.h"

class MaintenanceHub : public ZrExcept {
 public:
  MaintenanceHub() : ZrExcept(nullptr) {}
  int ActionStarting() override { return 0; }
  int ActionPending(short) override { return 0; }
  int ActionTerminated() override { return 0; }
  int Watch(const ZrTransaction*, ZrObjectNote*, ZrWatchSpec*, ZrPersClassBuffer*) override { return 0; }
  int Information(ZrInformation& information) override {
    notices.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    values.push_back(information.code);
    return 0;
  }
  int Broadcast(ZrDBBroadcast&) override { return 0; }
  std::vector<std::string> notices;
  std::vector<int> values;
};

inline bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

#endif
