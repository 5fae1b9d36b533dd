// Message boxes without a window system: the caption and text go to standard
// error and the answer is OK, or what a test has set. The last box shown is
// kept so that tests can read it. Boxes of several threads are shown one
// at a time, so that the record and the echo stay whole.
#include "zrport.h"

#include <cstdio>
#include <mutex>

namespace zrport {
namespace {
int answer = kAnswerOk;
bool echo = true;
MessageBoxRecord last;
std::mutex showing;
}  // namespace

int MessageBox(const char* caption, const char* text, uint32_t style) {
  std::lock_guard<std::mutex> held(showing);
  last.caption = caption != nullptr ? caption : "";
  last.text = text != nullptr ? text : "";
  last.style = style;
  ++last.calls;
  if (echo) std::fprintf(stderr, "[%s] %s\n", last.caption.c_str(), last.text.c_str());
  return answer;
}

void SetMessageBoxAnswer(int value) { answer = value; }
void SetMessageBoxEcho(bool toStandardError) { echo = toStandardError; }
const MessageBoxRecord& LastMessageBox() { return last; }

}  // namespace zrport
