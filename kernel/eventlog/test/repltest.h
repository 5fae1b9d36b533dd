// Fixtures of the replication core's tests: an agent that writes down every
// call and answers what the test sets per operation, a switch whose agent
// configuration only records, a listener that keeps the replication events,
// and a process dispatcher of the test's own.
#ifndef REPLTEST_H
#define REPLTEST_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zradminl.h"
#include "zrdbevents.h"
#include "zrrepldesc.h"
#include "zrreplint.h"
#include "zrrepswitch.h"

// Every call as "<operation> <tid> <sid>[ <detail>]".
class RecordingAgent : public ZrReplicatorInterface {
 public:
  // The vector is held by reference and the name as a bare pointer, so both must outlive the
  // agent: the destructor still appends a line through them. The name is put in front of the
  // operation without a separator.
  explicit RecordingAgent(std::vector<std::string>& calls, const char* name = "") : calls_(calls), name_(name) {}
  // Leaves "deleted" behind the name, so a test can see at which point of the call order the agent
  // was given up. The answer looked up by Note goes unused here.
  ~RecordingAgent() override { Note("deleted", 0, 0, ""); }

  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid, const ZrDateTime&,
           const ZrDateTime&, uint32_t mode, uint32_t) override {
    // The bits are added to those the descriptor already has. With initFlags at 0 the descriptor
    // stays untouched.
    if (descriptor != nullptr && initFlags != 0) descriptor->SetFlags(descriptor->GetFlags() | initFlags);
    return Note("Init", tid, sid, std::to_string(mode));
  }
  int Deinit() override { return Note("Deinit", 0, 0, ""); }
  // What the re-initialisation makes of the descriptor, after noting the
  // flags it was given.
  int Reinit(ZrReplicatorDesc* descriptor) override {
    // Noted before the next line changes the descriptor, so the recorded value is the one the
    // caller passed in.
    const int answer = Note("Reinit", 0, 0, descriptor != nullptr ? Hex(descriptor->GetFlags()) : "");
    // Clearing comes first, so a bit named in both masks ends up set. Flags 0x5 with reinitClear
    // 0x4 and reinitSet 0x2 become 0x3.
    if (descriptor != nullptr) descriptor->SetFlags((descriptor->GetFlags() & ~reinitClear) | reinitSet);
    return answer;
  }
  int Started(uint32_t tid, uint32_t sid) override { return Note("Started", tid, sid, ""); }
  int StartCommitting(uint32_t tid, uint32_t sid) override { return Note("StartCommitting", tid, sid, ""); }
  int Committed(uint32_t tid, uint32_t sid) override { return Note("Committed", tid, sid, ""); }
  int Aborted(uint32_t tid, uint32_t sid) override { return Note("Aborted", tid, sid, ""); }
  // With an image also the size it has during the call.
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override {
    // "StoreBuffer 1 3 10 0" thus reads as tid 1, sid 3, object 10, length 0, and the missing size
    // tells that no image was passed.
    std::string detail = std::to_string(ref.id.low) + " " + std::to_string(length);
    if (image != nullptr) detail += " size " + std::to_string(image->GetSize());
    return Note("StoreBuffer", tid, sid, detail);
  }
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) override {
    return Note("DeleteBuffer", tid, sid, std::to_string(ref.id.low) + " " + std::to_string(depthMode));
  }
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef&, const ZrString& name, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return Note("IndexMember", tid, sid, name.StrGet());
  }
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef&, const ZrString& name, ZrIndexDataStream*) override {
    return Note("UnIndexMember", tid, sid, name.StrGet());
  }
  int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef&, MemFile*, uint32_t) override {
    return Note("RepairUpdate", tid, sid, "");
  }
  int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef&) override { return Note("RepairDelete", tid, sid, ""); }
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList*, uint32_t options) override {
    return Note("UpdateDBIdxDescList", tid, sid, std::to_string(options));
  }
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override {
    return Note("SetFirstUserSurr", tid, sid, std::to_string(id.low));
  }
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t type, MemFile*, uint32_t length) override {
    return Note("StoreInternalRecord", tid, sid, std::to_string(type) + " " + std::to_string(length));
  }
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime&) override {
    return Note("SetModifyStamp", tid, sid, "");
  }
  using ZrReplicatorInterface::DisablePermanent;
  // Without the using declaration above, this override would hide any other overload of the name
  // in the base class.
  int DisablePermanent() override { return Note("DisablePermanent", 0, 0, ""); }

  static std::string Hex(uint32_t value) {
    // "0x", at most eight digits and the terminator take 11 characters, so nothing is cut. There
    // are no leading zeros: 0x40 gives "0x40" and 0 gives "0x0".
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
  }

  // The answers by operation name; 0 for the others.
  std::map<std::string, int> answers;
  // Answers that hold for one call only.
  std::map<std::string, int> onceAnswers;
  uint32_t initFlags = 0;
  uint32_t reinitClear = 0, reinitSet = 0;

 private:
  // The operations return what this finds. The answers are looked up by the bare operation,
  // without the agent's name, so tests use the same keys for agents of different names.
  int Note(const char* operation, uint32_t tid, uint32_t sid, const std::string& detail) {
    std::string line = std::string(name_) + operation;
    // Both numbers are dropped when both are zero, as for Deinit, Reinit and the destructor; one
    // zero beside a non-zero number is still printed.
    if (tid != 0 || sid != 0) line += " " + std::to_string(tid) + " " + std::to_string(sid);
    if (!detail.empty()) line += " " + detail;
    calls_.push_back(line);
    // A one-time answer goes before the standing one. With -5 here and -7 in answers the first
    // call returns -5 and the following ones -7.
    auto once = onceAnswers.find(operation);
    if (once != onceAnswers.end()) {
      // Copied first, because erasing the entry invalidates the iterator.
      const int answer = once->second;
      onceAnswers.erase(once);
      return answer;
    }
    auto found = answers.find(operation);
    return found != answers.end() ? found->second : 0;
  }

  std::vector<std::string>& calls_;
  const char* name_;
};

// A switch whose agent configuration writes down what it is asked.
class RecordingSwitch : public ZrReplicatorSwitch {
 public:
  explicit RecordingSwitch(ZrAdmin* admin) : ZrReplicatorSwitch(admin) {}
  // Keeps the flags as text at the moment of the call, as in "0x40 2", so later changes to the
  // descriptor do not alter what was recorded.
  int ModReplicationAgent(ZrReplicatorDesc& descriptor, uint32_t type) override {
    modified.push_back(RecordingAgent::Hex(descriptor.GetFlags()) + " " + std::to_string(type));
    return modAnswer;
  }
  // Null until the test sets the member, and then whatever it points to; the test has to keep that
  // object alive.
  ZrTransactionResource* CurrentResource() const override { return resource; }

  std::vector<std::string> modified;
  int modAnswer = 0;
  ZrTransactionResource* resource = nullptr;
};

// Keeps the replication events it hears.
class ReplicationEvents : public ZrEventListener {
 public:
  int Notify(const ZrEvent* event) override {
    // Events of another type fail the cast and are passed over, still with the answer 0.
    if (const ZrReplicationEvent* replication = dynamic_cast<const ZrReplicationEvent*>(event)) {
      const ZrReplicationErrorLoggableV2& entity = replication->GetEntity();
      heard.push_back(std::string(entity.caller.StrGet()) + " " + std::to_string(entity.error) + " " +
                      RecordingAgent::Hex(entity.ignoreReason));
    }
    return 0;
  }
  std::vector<std::string> heard;
};

// The test's own process dispatcher, with a listener for replication errors.
class ReplicationDispatcher {
 public:
  // The dispatcher is installed for the lifetime of this object, and the one replaced is kept for
  // the destructor.
  ReplicationDispatcher() : dispatcher(new ZrEventMessageDispatcher), events(new ReplicationEvents) {
    previous_ = ZrEventMessageDispatcher::SetDispatcher(dispatcher);
    // A link of this object's own, given back in the destructor.
    events->IncrementLinkCount();
    dispatcher->RegisterListener(1, ZR_FAMILY_REPLICATION, events);
  }
  ~ReplicationDispatcher() {
    // The former dispatcher is back in place before this one is destroyed, so no event can be sent
    // to a dispatcher that is going away.
    ZrEventMessageDispatcher::SetDispatcher(previous_);
    dispatcher->CallDestructor(nullptr);
    // Deletes the listener when this was the last link; with a count left, another holder still
    // uses it.
    if (events->DecrementLinkCount() == 0) delete events;
  }
  ZrEventMessageDispatcher* dispatcher;
  ReplicationEvents* events;

 private:
  ZrEventMessageDispatcher* previous_;
};

// Returns a newly allocated descriptor that nothing here releases. The agent's name is the same
// for all of them, so tests tell them apart by id, flags, base and server.
inline ZrReplicatorDesc* Descriptor(uint32_t agentId, uint32_t flags, const char* base = "copy",
                                    const char* server = "host") {
  ZrReplicatorDesc* descriptor = new ZrReplicatorDesc(1);
  descriptor->SetAgentId(agentId);
  descriptor->SetFlags(flags);
  descriptor->SetAgentName(ZrString("replicatorAgent"));
  descriptor->SetBaseName(ZrString(base));
  descriptor->SetServerName(ZrString(server));
  return descriptor;
}

#endif
