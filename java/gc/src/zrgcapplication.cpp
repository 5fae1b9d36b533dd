// The phases of ZrGC: the options, the run of the collector over the
// address and the statistics printed after a successful run.
#include "zrgcapplication.h"

#include "zrjgc.h"
#include "zrjstorage.h"

namespace {

// Adapts the collector to the application frame. RegisterOptions declares the flag and the
// address, Run reads both back, configures a collector and starts it, and Statistics formats its
// figures. The collector is the state they share: Run creates it, Statistics reads it and the
// destructor deletes it. RegisterOptions therefore has to come before Run, and Statistics prints
// nothing until Run has created the collector.
const char kDontGC[] = "-dontGC";

// The help test searches for the opening words and for "TMP or TEMP", so a change of wording here
// has to be matched there.
const char kPurpose[] =
    "Do a garbage collection to a Korvex Java database. An object will be deleted unless one of the "
    "following criteria is met:\n"
    " 1. \tThe object is bound to a name.\n"
    " 2. \tThe object's class is marked as being non-weak in the class' declaration in the Korvex Java "
    "configuration file.\n"
    " 3. \tThe object's class inherits the attribute being non-weak recursively from one of its base "
    "classes.\n"
    " 4. \tThe object is reachable from one object which fulfils one of the conditions 1.-3.\n"
    "By default all classes are considered to be weak (objects written by the C++ binding always have "
    "weak classes). The directory named by the environment variable TMP or TEMP, when set, holds the "
    "temporary swap database.\n";

// The names are padded to ten characters so that the class names line up: "direct" gets four
// blanks, "predefined" none.
const char* OriginText(unsigned short origin) {
  switch (origin) {
    case 0: return "predefined";
    case 1: return "internal  ";
    case 2: return "inherited ";
    case 3: return "direct    ";
    default: return "(?]";
  }
}

}  // namespace

// The pointer is still null when Run never ran, for instance after a help request; delete accepts
// that.
ZrGCApplication::~ZrGCApplication() { delete collector_; }

int ZrGCApplication::RegisterOptions() {
  const int r = ZrJApplication::RegisterOptions();
  RegisterOption(ZrOption::OPTIONAL, kDontGC, "Don't really delete the objects (useful for test runs).",
                 ZrOption::NOARGUMENT, nullptr, nullptr, nullptr, nullptr);
  url_ = RegisterPositionalParameter(
      ZrOption::MANDATORY, "url",
      "<url> is the URL of <database> which should be garbage-collected. The <url> has the format "
      "[<protocol>:][//<server>][/]<database>. The default <protocol> is `korvex'; the default <server> is "
      "`LOCAL'. <database> has no default and therefore must be specified.",
      nullptr);
  return r;
}

const char* ZrGCApplication::GetPurpose() { return kPurpose; }

int ZrGCApplication::Open() { return 0; }

int ZrGCApplication::Close() { return 0; }

int ZrGCApplication::Parse(int argc, const char** argv) { return ZrJApplication::Parse(argc, argv); }

int ZrGCApplication::Run() {
  if (collector_ == nullptr) collector_ = new ZrJGarbageCollector;
  unsigned short dontGC = 0;
  // Deletion is switched off only when the option is found with a nonzero value; otherwise the
  // collector keeps its own default.
  if (GetOptionValue(kDontGC, dontGC) >= 0 && dontGC != 0) collector_->SetDeleteEnabled(0);
  ZrString address;
  if (url_ != nullptr) url_->GetActualValue(address);
  collector_->SetOutputName(GetOutputName());
  collector_->SetVerbosity(GetVerbosity());
  const int r = collector_->Run(address);
  if (r < 0) Info(VERBOSE_INFO, "Garbage Collector Error: %d.\n", r);
  return r;
}

void ZrGCApplication::Statistics() {
  if (collector_ == nullptr) return;
  if (GetVerbosity() > 2) {
    for (const auto& entry : collector_->GetWeakClasses()) {
      Info(VERBOSE_DETAIL, "%s %s class %s\n", entry.weak != 0 ? "  Weak" : "Strong", OriginText(entry.origin),
           entry.className.c_str());
    }
  }
  const int32_t objects = static_cast<int32_t>(collector_->GetObjectCount());
  const int32_t swept = collector_->GetSweptCount();
  const int32_t seconds = collector_->GetElapsedSeconds();
  // The time comes in whole seconds: 2 seconds over 4 objects give 500.0 ms, and a run counted as
  // 0 seconds gives 0.0. Without objects the division is skipped.
  const double perObject = objects < 1 ? 0.0 : seconds * 1000.0 / objects;
  const char* prefix = collector_->GetDeleteEnabled() != 0 ? "Objects removed " : "Objects that can be GC'ed ";
  // The middle number is what survives: 6 objects with 4 swept print as "6 - 2 = 4".
  Info(VERBOSE_INFO,
       "%s%d - %d = %d object(s).\nMax. stack size %d element(s).\nTotal time %d seconds = %.1f ms / object.\n",
       prefix, objects, objects - swept, swept, collector_->GetStack().GetMaxDepth(), seconds, perObject);
  if (const ZrJStorage* storage = collector_->GetStorage()) {
    Info(VERBOSE_INFO, "Saved %4d, loaded %4d page(s).\nSaved %4d, loaded %4d stack frame(s).\n",
         storage->GetPagesSaved(), storage->GetPagesLoaded(), storage->GetFramesSaved(), storage->GetFramesLoaded());
  }
}
