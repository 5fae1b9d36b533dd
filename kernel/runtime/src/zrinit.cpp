// The start and stop of the runtime in a process. The first InitZARN runs
// before any thread manager exists and takes no lock: contexts of the
// foundation libraries, parameters, the configuration published as the
// default, the thread manager, the root, the file table of the storage
// layer, the event listener, the generic extractor and the callback
// manager. Later calls and every DeinitZARN run under critical section 0.
#include "zrinit.h"

#include <cstring>
#include <new>

#include "zrassoc.h"
#include "zrbase.h"
#include "zrcbmgr.h"
#include "zrconfig.h"
#include "zrconsout.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrevlisten.h"
#include "zrextbase.h"
#include "zrextcontext.h"
#include "zrkeyext.h"
#include "zrlngcxt.h"
#include "zrloadmod.h"
#include "zrparset.h"
#include "zrprocess.h"
#include "zrqasem.h"
#include "zrthread.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtypelib.h"
#include "zrtypemgr.h"
#include "zrtypeopts.h"
#include "vio.h"

// Builds the process-wide runtime on the first start, counts further starts on the root, and takes
// everything down when that count falls to zero. Settings flow from the parameter set and the
// configuration through small readers into the thread manager, the root and a number of
// process-wide switches. A null ZrBase::ZARN() marks the runtime as not started, so both InitZARN
// and DeinitZARN branch on it. Teardown undoes the start largely in reverse, and each step relies
// on what is still alive at that point.
extern "C" int ___ZrBasicsContext(int attach);

namespace {

// Turns a null text into an empty one, since std::strcmp and writeOutput get the result unchecked.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// The typed getters of a parameter set that the start reads.
class Parameters {
 public:
  // Keeps a reference and not a copy, so the set must outlive this object. The const is cast away
  // only to call Find.
  explicit Parameters(const ZrParameterSet& set) : set_(const_cast<ZrParameterSet&>(set)) {}
  // True only when Find returns 0. Callers that ignore the result put their default into value
  // beforehand.
  bool Flag(const char* name, unsigned short& value) { return set_.Find(ZrString(name), value) == 0; }
  bool Long(const char* name, int32_t& value) { return set_.Find(ZrString(name), value) == 0; }
  bool Text(const char* name, ZrString& value) {
    const ZrString* found = nullptr;
    if (set_.Find(ZrString(name), found) != 0 || found == nullptr) return false;
    value = *found;
    return true;
  }
  const ZrParameterSet& Set() const { return set_; }

 private:
  ZrParameterSet& set_;
};

// A boolean of the configuration's top level, else of the parameters, else
// off.
unsigned short TopOrParameter(ZrConfig* config, Parameters& parameters, const char* key) {
  unsigned short value = 0;
  if (config->Get(ZrString(key), value) == 0) return value;
  // Cleared again so that nothing a failed Get may have left behind passes for the default.
  value = 0;
  parameters.Flag(key, value);
  return value;
}

// Hands back a configuration object even after an error, so the start can go on with it. The
// result is written only on an error, so the caller has to preset it to 0. An empty ConfigFile
// counts as not given and leads to zarn.cfg.
ZrConfig* BuildConfiguration(Parameters& parameters, int& result) {
  ZrString named;
  ZrConfig* config;
  if (parameters.Text("ConfigFile", named) && !named.IsEmpty()) {
    config = new ZrConfig(named);
    if (config->GetState() == ZrConfigNotFound) result = ERR_ZR_CONFIG_CANNOT_OPEN;
    if (config->GetState() == ZrConfigSyntaxError) result = ERR_ZR_CONFIG_SYNTAX;
    return config;
  }
  config = new ZrConfig(ZrString("zarn.cfg"));
  // A missing default file is no error; one that ZRINIFILE names is.
  if (config->GetState() == ZrConfigNotFound && std::strcmp(Text(config->GetFileName()), "zarn.cfg") != 0)
    result = ERR_ZR_CONFIG_CANNOT_OPEN;
  if (config->GetState() == ZrConfigSyntaxError) result = ERR_ZR_CONFIG_SYNTAX;
  return config;
}

// The debug section is asked first, the top level only if that fails, and the parameter supplies
// the value both start from.
void SwitchDeadlockDetection(ZrConfig* config, Parameters& parameters) {
  int32_t enabled = 0;
  parameters.Long("DeadlockDetectionEnabled", enabled);
  unsigned short on = enabled != 0;
  ZrString debug[] = {"debug", ""};
  if (config->Get(ZrString("deadlockDetection"), on, debug) != 0)
    config->Get(ZrString("deadlockDetection"), on);
  // Only ever switches detection on; a zero leaves the process-wide switch as it was.
  if (on != 0) ZrGetDeadLockDetectionEnabled() = 1;
}

// A server starts from 9 with several logical processors or 4 with one, and its configuration
// section may override that. Any other process starts from 9 and asks the parameters instead.
uint32_t ConcurrencyLevel(ZrConfig* config, Parameters& parameters, bool server) {
  int32_t level = 9;
  if (server) {
    level = ZrGetNumberOfLogicalProcessors() > 1 ? 9 : 4;
    ZrString section[] = {"servers", "zrserver", ""};
    config->Get(ZrString("concurrencyLevel"), level, section);
  } else {
    parameters.Long("concurrencyLevel", level);
  }
  // A level out of range falls back to 4 and is not clamped to the nearer end: both 3 and 13
  // become 4. This also keeps a negative number from reaching the unsigned cast.
  if (level < 4 || level > 12) level = 4;
  return static_cast<uint32_t>(level);
}

// A bit is set for a feature that is not enabled. With none of the three keys set the mask is
// 0x400 + 0x1000 + 0x800 = 0x1C00. With enableOnDemandCS on, 0x800 stays clear whatever
// enableZrMgrCS says.
uint32_t DisableMask(ZrConfig* config, Parameters& parameters) {
  uint32_t mask = 0;
  if (!TopOrParameter(config, parameters, "enableOnDemandCS")) mask = 0x400;
  if (!TopOrParameter(config, parameters, "enableZrObjectCS")) mask |= 0x1000;
  if ((mask & 0x400) && !TopOrParameter(config, parameters, "enableZrMgrCS")) mask |= 0x800;
  return mask;
}

int32_t InitialFilesDimension(ZrConfig* config, bool server) {
  int32_t dimension = 512;
  // The top level wins for every process; only a server goes on to look in its own section.
  if (config->Get(ZrString("initialFilesDimension"), dimension) == 0 || !server) return dimension;
  ZrString section[] = {"servers", "zrserver", ""};
  if (config->Get(ZrString("initialFilesDimension"), dimension, section) != 0)
    config->Get(ZrString("InitialFilesDimension"), dimension, section);
  return dimension;
}

void InstallConsoleOutput() {
  smp_io* console = GetConsole();
  if (console == nullptr) return;
  auto* output = new (std::nothrow) ZrConsoleCodeSetOutput;
  if (output == nullptr) return;
  // Another thread may be printing through the writer taken out.
  console->ReplaceWriter(output);
}

// Releases the calling thread's per-thread kernel object.
void ReleaseThreadObject() {
  ZrTLS* thread = ZrTLSMine();
  if (thread == nullptr || thread->kernelThread == nullptr) return;
  delete thread->kernelThread;
  thread->kernelThread = nullptr;
}

// Steps 4 to 24: the first call builds the runtime.
int StartRuntime(ZrTransactionBehavior behaviour, Parameters& parameters) {
  // Carries a configuration or listener error to the end; the build does not stop for it. A start
  // that reports such an error therefore still leaves a root, which the next InitZARN counts up
  // instead of building anew.
  int result = 0;
  // These four attach in an order that DeinitZARN runs backwards.
  ___ZrBasicsContext(1);
  ___ZrExtendedContext(1);
  ZrThreadAttach(nullptr);
  ___ZrTypemgrContext(1);

  int32_t consoleCodeSet = 0;
  // Only the low byte counts: 0x104 selects code set 4, while 0x100 is ignored like 0.
  if (parameters.Long("consoleCodeSet", consoleCodeSet) && (consoleCodeSet & 0xFF) != 0)
    ZrLanguageContext::SetConsoleCodeSet(static_cast<unsigned char>(consoleCodeSet & 0xFF));
  InstallConsoleOutput();

  ZrConfig* config = BuildConfiguration(parameters, result);
  DefaultConfig(config);
  SwitchDeadlockDetection(config, parameters);

  unsigned short flag = 0;
  if (parameters.Flag("appCMS", flag) && flag != 0) ZrAppCMS() = 1;
  int32_t compatible = 0;
  if (parameters.Long("ZrObjectSetZARN5Compatible", compatible) && compatible != 0)
    ZrObjectSetCompatibility() = 4242;

  unsigned short server = 0;
  parameters.Flag("iAmZarnObjectServer", server);
  uint32_t level = ConcurrencyLevel(config, parameters, server != 0);
  // Copied into the debug section so that readers of the configuration can see it without the
  // parameter set.
  if (server != 0) {
    ZrString debug[] = {"debug", ""};
    config->Set(ZrString("iAmZarnObjectServer"), server, debug);
  }
  uint32_t mask = DisableMask(config, parameters);
  // From here another InitZARN finds a manager and locks. The running call read a null pointer
  // earlier and keeps it, so it does not leave a section it never entered.
  ZrProcessThreadMgr() = new ZrThreadMgr(nullptr, level, mask);

  auto* root = new ZrRoot(config);
  // Once this is set, later InitZARN calls only count up.
  ZrBase::ZARN() = root;
  root->SetTransactionBehavior(behaviour);
  int32_t clientLevel = 4;
  if (behaviour != ZrNoTransactionBehavior) {
    clientLevel = 9;
    if (config->Get(ZrString("clientConcurrencyLevel"), clientLevel) != 0) {
      // Set again in case the failed Get changed it, so that the parameter overrides a clean
      // default.
      clientLevel = 9;
      parameters.Long("clientConcurrencyLevel", clientLevel);
    }
  }
  root->SetClientConcurrencyLevel(clientLevel);

  vioSetInitialFilesDimension(InitialFilesDimension(config, server != 0));
  // At every level: below 5 the kernel's one lock does not cover every
  // storage call either (the server's table opens databases at once, each
  // under its own entry), and the table's allocation moves and links
  // entries.
  vioSetCritSect(ZrCritSect::MakeLight("vio cs"));

  unsigned short destroy = 0;
  parameters.Flag("destroyHandleItems", destroy);
  ZrDestroyHandleItems() = destroy;

  int listeners = ZrInitEventListeners(config, parameters.Set());
  // A configuration error found earlier takes precedence over one from the listeners.
  if (result == 0) result = listeners;

  if (root->GetIndexExtractor("generic") == nullptr) {
    if (ZrIndexKeyExtractor* generic = ZrIndexKeyExtractor::Create("generic")) {
      // If the root refuses the extractor, nobody else owns it. Once accepted, it is removed and
      // deleted by DeinitZARN.
      if (root->AppendIndexExtractor(*generic) != 0) delete generic;
    }
  }

  unsigned short castCompatible = 0;
  if (parameters.Flag("ZrStringCastZARN4Compatible", castCompatible) && castCompatible != 0)
    ___ZrTypeMgrOptions() |= 1;

  ZrProcessWatches() = new ZrCallbackMgr;
  ZrUseOldNullValues() = TopOrParameter(config, parameters, "useOldNullValues");
  ZrString nullText;
  if (config->Get(ZrString("nullValueString"), nullText) == 0) ZrTypeMgr::SetNullPrintString(nullText);
  return result;
}

}  // namespace

// A text without a code set of its own is taken as native. The mapping works on a copy because the
// text is const, and it is skipped when the console has no code set or already uses the same one.
void ZrConsoleCodeSetOutput::writeOutput(const ZrString& text) {
  unsigned char codeSet = text.GetCodeSet() != 0 ? text.GetCodeSet() : ZrLanguageContext::GetNativeCodeSet();
  unsigned char console = ZrLanguageContext::GetConsoleCodeSet();
  if (console != 0 && codeSet != console) {
    ZrString mapped = text;
    mapped.MapToCodeSet(console);
    writeOutput(Text(mapped), -1);
    return;
  }
  writeOutput(Text(text), -1);
}

// Returns the start count on success, otherwise the error of the first start. A later call ignores
// the behaviour, but its factory flag and client name still take effect.
int InitZARN(ZrTransactionBehavior behaviour, const ZrParameterSet& parameterSet,
             unsigned short useFactories) {
  // 1. The first call finds no thread manager.
  ZrThreadMgr* locks = ZrProcessThreadMgr();
  if (locks != nullptr) locks->BeginCriticalSection(ZrThreadMgr::ZrCSRootObject, "InitZARN");
  Parameters parameters(parameterSet);
  // 2.
  bool factories = useFactories != 0 && ZrAssoc::GetFirstAssoc() != nullptr;
  int result = 0;
  ZrRoot* root = ZrBase::ZARN();
  // 3. A later call counts up.
  if (root != nullptr) {
    root->SetStartCount(root->GetStartCount() + 1);
  } else {
    result = StartRuntime(behaviour, parameters);
    root = ZrBase::ZARN();
  }
  // 25. to 27., every call.
  if (factories) root->SetFlags(root->GetFlags() | ZrRoot::kUseFactories);
  ZrString clientName;
  if (parameters.Text("ClientName", clientName) && !clientName.IsEmpty())
    root->SetDefaultClientName(clientName);
  // The threading mode is decided only while the root has no base, and the configuration goes
  // before the parameter.
  if (root->GetBaseList().First() == nullptr) {
    unsigned short multi = 0;
    int32_t parameter = 0;
    ZrConfig* config = root->GetConfig();
    if (config == nullptr || config->Get(ZrString("enableMultiThreading"), multi) != 0) {
      parameters.Long("EnableMultiThreading", parameter);
      // Compared with zero and not just assigned: 65536 would be cut to 0 in an unsigned short.
      multi = parameter != 0;
    }
    if (multi != 0) ZrSetThreadingMode(1);
  }
  // 28.
  if (result == 0) result = root->GetStartCount();
  if (locks != nullptr) locks->EndCriticalSection(ZrThreadMgr::ZrCSRootObject, "InitZARN");
  return result;
}

int InitZARN(ZrTransactionBehavior behaviour, const char* clientName, unsigned short useFactories) {
  ZrParameterSet parameters;
  if (clientName != nullptr) parameters.Append(ZrString("ClientName"), ZrString(clientName), 0);
  return InitZARN(behaviour, parameters, useFactories);
}

// Returns the number of starts still open, 0 after the last one, or an error when no root exists.
int DeinitZARN() {
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return ERR_ZR_NOT_INITIALISED;
  ZrThreadMgr* locks = ZrProcessThreadMgr();
  root->BeginCriticalSection("DeinitZARN");
  root->SetStartCount(root->GetStartCount() - 1);
  if (root->GetStartCount() > 0) {
    // Read inside the section, since another thread may change the count as soon as it is left.
    int remaining = root->GetStartCount();
    root->EndCriticalSection("DeinitZARN");
    return remaining;
  }
  // 3. The last call: the root goes; the module manager outlives it.
  delete ZrProcessWatches();
  ZrProcessWatches() = nullptr;
  root->SetFlags(root->GetFlags() & ~ZrRoot::kUseFactories);
  // Taken out so that deleting the root does not unload modules whose code the steps before the
  // final unload may still need.
  ZrDllManager* modules = root->TakeDllMgr();
  if (ZrIndexKeyExtractor* generic = root->GetIndexExtractor("generic")) {
    // Removed before it is deleted, so the root's destructor does not meet a dangling pointer.
    root->RemoveIndexExtractor(*generic);
    delete generic;
  }
  delete root;
  ZrBase::ZARN() = nullptr;
  // 4.
  if (smp_debug* debugger = GetDebugger()) debugger->Disable();
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::SetDispatcher(nullptr))
    dispatcher->CallDestructor(nullptr);
  delete ZrQaSemaphore::SetSemaphore(nullptr);
  // 5. and 6. The root is gone: the section is left on the manager itself.
  if (locks != nullptr) locks->EndCriticalSection(ZrThreadMgr::ZrCSRootObject, "DeinitZARN");
  ReleaseThreadObject();
  // Takes the lock made in StartRuntime away from the storage layer before freeing it.
  delete vioSetCritSect(nullptr);
  delete locks;
  ZrProcessThreadMgr() = nullptr;
  // 7. Every module still loaded is unloaded once.
  delete modules;
  // 8.
  ___ZrTypemgrContext(0);
  // Catches a thread object made since the first release; without one this does nothing.
  ReleaseThreadObject();
  ZrThreadDetach(nullptr);
  ___ZrExtendedContext(0);
  ___ZrBasicsContext(0);
  return 0;
}

int InitZARNThread() {
  ZrThreadAttach(nullptr);
  return 0;
}

int DeinitZARNThread() {
  // Must come before the detach, as the object is reached through the thread's local storage.
  ReleaseThreadObject();
  ZrThreadDetach(nullptr);
  return 0;
}
