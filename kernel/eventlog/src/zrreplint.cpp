// The agent interface's defaults and quality-of-service rules, and the
// multiplexer: every call visits the entries from the last to the first,
// an agent's error goes through the error handling of its QoS flags, and
// agents that were ignored for now are re-opened when the transaction ends.
#include "zrreplint.h"

#include <new>

#include "zradmin.h"
#include "zrdbevents.h"
#include "zrerrcodes.h"
#include "zrevlogerrcodes.h"
#include "zrrepldesc.h"
#include "zrrepswitch.h"

namespace {

// Errors of the event and dump log files, never ignored for now.
bool IsLogFileError(int error) {
  // Only the re-open branch of handleErrQos asks this. The explicit ignore flags there can still
  // absorb these errors.
  return error == ERR_ZR_DUMP_FAILED || error == ERR_ZR_DUMP_DIRECTORY || error == ERR_ZR_DUMP_FILE_ACCESS ||
         error == ERR_ZR_DUMP_FILE_MISSING || error == ERR_ZR_DUMP_SIZE_LIMIT;
}

// The value is used in two ways: as the kind of a call that opens an agent, and as the bit that
// handleErrQos looks for in the QoS flags to ignore such a failure. Changing it changes which flag
// bit is tested.
const uint32_t kKindOpening = 0x1;

}  // namespace

// ---- The interface

ZrReplicatorInterface::~ZrReplicatorInterface() = default;

// Only a null argument destroys the agent, and this is how the multiplexer gets rid of one. Any
// other pointer leaves the object alone and still answers 0.
int ZrReplicatorInterface::CallDestructor(void* object) {
  if (object == nullptr) delete this;
  return 0;
}

// Null marks an agent without a backup side. The multiplexer's SwitchBackup passes over such
// agents and goes on looking.
ZrBackupInterface* ZrReplicatorInterface::cast2ZrBackupInterface() { return nullptr; }

// The three output arguments stay as the caller set them. The init operation ignores this error,
// so its replica stamp then keeps its earlier values.
int ZrReplicatorInterface::GetModifyStamp(uint32_t&, uint32_t&, ZrDateTime&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrReplicatorInterface::SwitchBackup(ZrString&, ZrString&, uint32_t&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrReplicatorInterface::GetUserState(ZrReplicatorDesc*, ZrParameterSet*) { return 0; }

int ZrReplicatorInterface::DisablePermanent(ZrReplicatorDesc*) { return 0; }

// CloseEntry calls this form just before it destroys an agent that is to stay disabled. An agent
// that has to record this must override it.
int ZrReplicatorInterface::DisablePermanent() { return 0; }

// Returns 0 when a QoS flag absorbs the error and names that flag in reason. Otherwise the error
// comes back unchanged with reason 0, which handleDisableQos relies on because it adds to reason.
int ZrReplicatorInterface::handleErrQos(int error, uint32_t qos, uint32_t kind, uint32_t& reason) {
  reason = 0;
  if (error >= 0) return error;
  // Without any of the low bits the only way to absorb an error is to re-open the agent later.
  // With one of them set, the re-open flag is not looked at.
  if ((qos & ZR_QOS_LOW_BITS) == 0) {
    // A failed opening has a kind other than 0 and is not absorbed here. The no-reopen flag, which
    // ReopenAgents sets on the descriptors it hands on, also turns this off.
    if ((qos & ZR_QOS_REOPEN) != 0 && (qos & ZR_QOS_NO_REOPEN) == 0 && kind == 0 && !IsLogFileError(error)) {
      reason = ZR_QOS_REOPEN;
      return 0;
    }
    return error;
  }
  // A failed opening is judged by its own bit alone. With kind 0x1, flags containing 0x1 give 0
  // and reason 0x1; without that bit the error is returned before the ignore flags below are
  // looked at.
  if (kind != 0) {
    if ((qos & kind) == 0) return error;
    reason = kind;
    return 0;
  }
  // The specific flags are tested before the general one, so that reason names the narrowest flag
  // that applied.
  if ((error == ZR_REPL_RESOURCE_ERROR || error == ZR_REPL_DISK_FULL) && (qos & ZR_QOS_IGNORE_RESOURCE) != 0) {
    reason = ZR_QOS_IGNORE_RESOURCE;
    return 0;
  }
  if (error == ZR_REPL_ORDER_ERROR && (qos & ZR_QOS_IGNORE_ORDER) != 0) {
    reason = ZR_QOS_IGNORE_ORDER;
    return 0;
  }
  if ((qos & ZR_QOS_IGNORE_ALL) != 0) {
    reason = ZR_QOS_IGNORE_ALL;
    return 0;
  }
  return error;
}

// Called for an error that handleErrQos did not absorb. It only decides: the answer 0 means that
// the agent is to be given up, and the two outputs tell HandleError in which way. With neither
// set, the error is returned.
int ZrReplicatorInterface::handleDisableQos(int error, uint32_t qos, uint32_t kind, uint32_t& reason, int& disable,
                                            int& disablePermanently) {
  disable = 0;
  disablePermanently = 0;
  const bool opening = (kind & kKindOpening) != 0;
  // Disabling wins over closing when both flags are set. It does not apply to a failed opening,
  // which can at most be closed.
  if ((qos & ZR_QOS_DISABLE) != 0 && !opening) {
    disablePermanently = 1;
    reason += ZR_QOS_DISABLE;
    return 0;
  }
  // A failed opening is closed only when both flags are set, and reason then holds both. For other
  // calls the close flag is enough.
  if ((qos & ZR_QOS_CLOSE) != 0 && (!opening || (qos & ZR_QOS_CLOSE_OPENING) != 0)) {
    disable = 1;
    reason += opening ? ZR_QOS_CLOSE | ZR_QOS_CLOSE_OPENING : ZR_QOS_CLOSE;
    return 0;
  }
  return error;
}

ZrBackupInterface::~ZrBackupInterface() = default;

ZrVersionTransactionInterface::~ZrVersionTransactionInterface() = default;

ZrVersionDatabaseInterface::~ZrVersionDatabaseInterface() = default;

ZrOnlineVersioningInterface::~ZrOnlineVersioningInterface() = default;

// ---- The multiplexer

ZrReplAgentMultiplexer::ZrReplAgentMultiplexer(ZrReplicatorSwitch* replicatorSwitch) : switch_(replicatorSwitch) {}

// Deinit may have run before. It then finds no entries and a null table, so a second run does
// nothing.
ZrReplAgentMultiplexer::~ZrReplAgentMultiplexer() { Deinit(); }

// Gives null for an index outside the table, so callers test one pointer instead of a range. The
// pointer refers into the array and becomes stale when AddEntry grows it.
ZrRpMpxTable* ZrReplAgentMultiplexer::Slot(int index) const {
  return index >= 0 && index < count_ ? &entries_[index] : nullptr;
}

const ZrRpMpxTable* ZrReplAgentMultiplexer::GetEntry(int index) const { return Slot(index); }

int ZrReplAgentMultiplexer::IsEntryActive(int index) const {
  const ZrRpMpxTable* entry = Slot(index);
  return entry != nullptr && (entry->flags & ZrRpMpxTable::kActive) != 0;
}

ZrReplicatorInterface* ZrReplAgentMultiplexer::GetEntryAgent(int index) const {
  const ZrRpMpxTable* entry = Slot(index);
  return entry != nullptr ? entry->agent : nullptr;
}

int ZrReplAgentMultiplexer::HasActiveEntry() const {
  for (int index = 0; index < count_; ++index)
    if ((entries_[index].flags & ZrRpMpxTable::kActive) != 0) return 1;
  return 0;
}

// The default creates nothing. Init turns the null agent into an opening error, so a useful
// multiplexer has to override this together with the directory methods.
ZrReplicatorInterface* ZrReplAgentMultiplexer::CreateAgent(const ZrString&, int& result) {
  result = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}

// The default keeps no record. The callers here ignore the result, so a failure to store a
// descriptor does not stop them.
int ZrReplAgentMultiplexer::UpdateDirectory(const ZrReplicatorDesc&, int) { return 0; }

// Builds one entry for each directory position in ascending order and stops at the first error
// that HandleError passes on. The entry index equals the directory position, since skipped
// positions keep their slot.
int ZrReplAgentMultiplexer::Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc*, uint32_t tid, uint32_t sid,
                                 const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode,
                                 uint32_t) {
  // A table that is already filled is kept as it is, and the new arguments are not used. Deinit
  // must run first to load the directory again.
  if (count_ != 0) return 0;
  if (replicatorSwitch != nullptr) switch_ = replicatorSwitch;
  const int total = GetDirectoryCount();
  if (total <= 0) return 0;
  entries_ = new ZrRpMpxTable[total];
  int result = 0;
  int opened = 0;
  int visited = 0;
  for (; visited < total && result >= 0; ++visited) {
    ZrRpMpxTable& entry = entries_[visited];
    // The count is raised before the entry is filled, because HandleError finds the entry through
    // Slot, which refuses an index at or above the count. Deinit likewise cleans up just the
    // entries begun so far.
    count_ = visited + 1;
    const ZrReplicatorDesc* configured = GetDirectoryDescriptor(visited);
    if (configured == nullptr) {
      entry.flags = 0;
      continue;
    }
    // The entry owns its own copy, which the agent may change during its Init without touching the
    // directory's descriptor.
    entry.descriptor = new ZrReplicatorDesc(*configured);
    // DisableEntry stores this flag in the directory. The agent is not created, but the descriptor
    // stays, so FindEntry still finds the entry.
    if ((entry.descriptor->GetFlags() & ZR_QOS_DISABLED) != 0) {
      entry.flags = 0;
      continue;
    }
    // Taken before the agent sees the descriptor, so that a change made during the opening can be
    // noticed below and written back.
    const uint32_t flagsBefore = entry.descriptor->GetFlags();
    int answer = 0;
    entry.agent = CreateAgent(entry.descriptor->GetAgentName(), answer);
    if (entry.agent != nullptr)
      answer = entry.agent->Init(switch_, entry.descriptor, tid, sid, creation, modification, mode, 0);
    if (answer >= 0 && entry.agent != nullptr) {
      ++opened;
      if ((entry.descriptor->GetFlags() & ZR_QOS_DEFAULT_RECONNECT) != 0 && switch_ != nullptr &&
          switch_->GetAdmin() != nullptr)
        switch_->GetAdmin()->SetReconnectServer(entry.descriptor->GetServerName(), 0);
    } else {
      // The failed agent goes before HandleError runs, so the error handling finds an entry
      // without an agent.
      if (entry.agent != nullptr) entry.agent->CallDestructor(nullptr);
      entry.agent = nullptr;
      // A missing agent with a good answer would pass through HandleError as a success, so it is
      // made an error first.
      if (answer >= 0) answer = ERR_ZR_NOT_IMPLEMENTED;
      answer = HandleError(tid, sid, answer, visited, 1);
      entry.flags &= ~ZrRpMpxTable::kActive;
    }
    if (entry.descriptor != nullptr && entry.descriptor->GetFlags() != flagsBefore)
      UpdateDirectory(*entry.descriptor, 0);
    result = answer < 0 ? answer : result;
  }
  // The entries not visited are cleared; without an open agent none stay.
  if (opened == 0) Deinit();
  // The result does not depend on the number of agents opened. If three entries fail and all three
  // errors are absorbed, the table is emptied and the answer is still 0.
  return result;
}

// Each agent is destroyed before its descriptor, because Init gave the agent a pointer to it. The
// switch is kept, so a later Init may pass null for it.
int ZrReplAgentMultiplexer::Deinit() {
  for (int index = 0; index < count_; ++index) {
    ZrRpMpxTable& entry = entries_[index];
    if (entry.agent != nullptr) entry.agent->CallDestructor(nullptr);
    delete entry.descriptor;
  }
  delete[] entries_;
  entries_ = nullptr;
  count_ = 0;
  return 0;
}

// The multiplexer as a whole cannot be re-initialised. ReinitEntry does this for a single agent.
int ZrReplAgentMultiplexer::Reinit(ZrReplicatorDesc*) { return ZR_REPL_NOT_ALLOWED; }

// The first error that is not absorbed ends the walk. With entries 2, 1 and 0, such an error in
// entry 1 means that 2 has had the call and 0 does not get it. Otherwise the result is that of the
// last agent visited, or 0 when no agent is active.
template <typename Call>
int ZrReplAgentMultiplexer::Forward(uint32_t tid, uint32_t sid, Call call) {
  int result = 0;
  for (int index = count_ - 1; index >= 0; --index) {
    ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kActive) == 0 || entry.agent == nullptr) continue;
    result = call(entry.agent);
    if (result < 0) {
      // An absorbed error becomes 0 and the walk goes on. The entry may have lost its agent and
      // descriptor by now, so neither is used again here.
      result = HandleError(tid, sid, result, index, 0);
      if (result < 0) return result;
    }
  }
  return result;
}

int ZrReplAgentMultiplexer::Started(uint32_t tid, uint32_t sid) {
  // A new transaction: no entry has failed in it yet.
  for (int index = 0; index < count_; ++index) entries_[index].flags &= ~ZrRpMpxTable::kFailed;
  // The marks are cleared before the call, so an agent that fails in Started itself counts as
  // failed in this transaction.
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->Started(tid, sid); });
}

// Not done through Forward, because the failure mark must be checked for inactive entries too. If
// entry 1 failed in StoreBuffer, its StartCommitting may succeed now, but the answer is still
// ZR_REPL_AGENT_FAILED and entry 0 is not asked.
int ZrReplAgentMultiplexer::StartCommitting(uint32_t tid, uint32_t sid) {
  int result = 0;
  for (int index = count_ - 1; index >= 0; --index) {
    ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kActive) != 0 && entry.agent != nullptr) {
      result = entry.agent->StartCommitting(tid, sid);
      if (result < 0) {
        result = HandleError(tid, sid, result, index, 0);
        if (result < 0) return result;
      }
    }
    if ((entry.flags & ZrRpMpxTable::kFailed) != 0) return ZR_REPL_AGENT_FAILED;
  }
  return result;
}

int ZrReplAgentMultiplexer::Committed(uint32_t tid, uint32_t sid) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->Committed(tid, sid); });
}

int ZrReplAgentMultiplexer::Aborted(uint32_t tid, uint32_t sid) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->Aborted(tid, sid); });
}

// The active agents get the same image pointer one after the other, not a copy each.
int ZrReplAgentMultiplexer::StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image,
                                        uint32_t length) {
  return Forward(tid, sid,
                 [&](ZrReplicatorInterface* agent) { return agent->StoreBuffer(tid, sid, ref, image, length); });
}

int ZrReplAgentMultiplexer::DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->DeleteBuffer(tid, sid, ref, depthMode); });
}

int ZrReplAgentMultiplexer::IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                        ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) {
    return agent->IndexMember(tid, sid, ref, indexName, keys, data);
  });
}

int ZrReplAgentMultiplexer::UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                                          ZrIndexDataStream* data) {
  return Forward(tid, sid,
                 [&](ZrReplicatorInterface* agent) { return agent->UnIndexMember(tid, sid, ref, indexName, data); });
}

int ZrReplAgentMultiplexer::RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image,
                                         uint32_t length) {
  return Forward(tid, sid,
                 [&](ZrReplicatorInterface* agent) { return agent->RepairUpdate(tid, sid, ref, image, length); });
}

int ZrReplAgentMultiplexer::RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->RepairDelete(tid, sid, ref); });
}

// Unlike the other calls this one drops the agents' results. An error neither stops the walk nor
// reaches HandleError, and the answer is 0.
int ZrReplAgentMultiplexer::UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) {
  for (int index = count_ - 1; index >= 0; --index) {
    ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kActive) != 0 && entry.agent != nullptr)
      entry.agent->UpdateDBIdxDescList(tid, sid, list, options);
  }
  return 0;
}

int ZrReplAgentMultiplexer::SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->SetFirstUserSurr(tid, sid, id); });
}

int ZrReplAgentMultiplexer::StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                                uint32_t length) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) {
    return agent->StoreInternalRecord(tid, sid, recordType, image, length);
  });
}

int ZrReplAgentMultiplexer::SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) {
  return Forward(tid, sid, [&](ZrReplicatorInterface* agent) { return agent->SetModifyStamp(tid, sid, time); });
}

int ZrReplAgentMultiplexer::SwitchBackup(ZrString& newName, ZrString& secondName, uint32_t& number) {
  for (int index = count_ - 1; index >= 0; --index) {
    ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kActive) == 0 || entry.agent == nullptr) continue;
    ZrBackupInterface* backup = entry.agent->cast2ZrBackupInterface();
    if (backup == nullptr) continue;
    int result = backup->SwitchBackup(newName, secondName, number);
    if (result >= 0) {
      entry.descriptor->SetLogNumber(static_cast<int32_t>(number));
      UpdateDirectory(*entry.descriptor, 1);
      return result;
    }
    return HandleError(0, 0, result, index, 0);
  }
  return 0;
}

// ---- Entries

int ZrReplAgentMultiplexer::AddEntry(ZrReplicatorDesc* descriptor, ZrReplicatorInterface* agent) {
  // Takes over the descriptor and the agent, which CloseEntry or Deinit later destroy. A removed
  // slot is reused, the highest one first; otherwise the table grows by one, so three entries in
  // use give index 3.
  int index = -1;
  for (int candidate = count_ - 1; candidate >= 0 && index < 0; --candidate)
    if ((entries_[candidate].flags & ZrRpMpxTable::kRemoved) != 0) index = candidate;
  if (index < 0) {
    ZrRpMpxTable* grown = new ZrRpMpxTable[count_ + 1];
    for (int copy = 0; copy < count_; ++copy) grown[copy] = entries_[copy];
    delete[] entries_;
    entries_ = grown;
    index = count_++;
  }
  ZrRpMpxTable& entry = entries_[index];
  entry.descriptor = descriptor;
  entry.agent = agent;
  // Assigned rather than added, so that marks left by the former owner of a reused slot do not
  // count against the new agent.
  entry.flags = ZrRpMpxTable::kActive;
  return index;
}

// The output index is also the loop variable, so on a match it already holds the place. Among
// duplicates the highest index wins, and a miss leaves -1.
int ZrReplAgentMultiplexer::FindEntry(uint32_t agentId, int& index) const {
  for (index = count_ - 1; index >= 0; --index) {
    const ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kRemoved) == 0 && entry.descriptor != nullptr &&
        entry.descriptor->GetAgentId() == agentId)
      return 0;
  }
  index = -1;
  return ERR_ZR_INVALID_PARAMETER;
}

int ZrReplAgentMultiplexer::FindEntryByNames(const ZrString& baseName, const ZrString& serverName, int& index) const {
  for (index = count_ - 1; index >= 0; --index) {
    const ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kRemoved) == 0 && entry.descriptor != nullptr &&
        entry.descriptor->GetBaseName() == baseName && entry.descriptor->GetServerName() == serverName)
      return 0;
  }
  index = -1;
  return ERR_ZR_INVALID_PARAMETER;
}

// The slot itself stays, so other indexes do not shift. Returns 0 when an agent was closed, 1 when
// there was none, and an error for a bad index.
int ZrReplAgentMultiplexer::CloseEntry(int index, int disable) {
  ZrRpMpxTable* entry = Slot(index);
  if (entry == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int hadNoAgent = entry->agent == nullptr ? 1 : 0;
  if (entry->agent != nullptr) {
    // This must come before the destruction, since it needs the living agent.
    if (disable != 0) entry->agent->DisablePermanent();
    entry->agent->CallDestructor(nullptr);
    entry->agent = nullptr;
  }
  delete entry->descriptor;
  entry->descriptor = nullptr;
  entry->flags &= ~ZrRpMpxTable::kActive;
  return hadNoAgent;
}

// The removed mark frees the slot for AddEntry and hides it from both searches. It is also set
// when the entry was closed earlier.
int ZrReplAgentMultiplexer::RemoveEntry(int index, int disable) {
  const int result = CloseEntry(index, disable);
  if (ZrRpMpxTable* entry = Slot(index)) entry->flags |= ZrRpMpxTable::kRemoved;
  return result;
}

int ZrReplAgentMultiplexer::DisableEntry(int index) {
  ZrRpMpxTable* entry = Slot(index);
  if (entry == nullptr || (entry->flags & ZrRpMpxTable::kActive) == 0 || entry->descriptor == nullptr) return 0;
  // The flag is set and stored first because CloseEntry deletes the descriptor. From then on Init
  // skips this agent.
  entry->descriptor->SetFlags(entry->descriptor->GetFlags() | ZR_QOS_DISABLED);
  UpdateDirectory(*entry->descriptor, 1);
  return CloseEntry(index, 1);
}

int ZrReplAgentMultiplexer::ReinitEntry(int index, ZrReplicatorDesc& descriptor) {
  ZrRpMpxTable* entry = Slot(index);
  if (entry == nullptr || entry->agent == nullptr) return ZR_REPL_NOT_ALLOWED;
  const int result = entry->agent->Reinit(&descriptor);
  if (result >= 0) {
    if (entry->descriptor != nullptr) *entry->descriptor = descriptor;
    else entry->descriptor = new ZrReplicatorDesc(descriptor);
  } else if ((descriptor.GetFlags() & ZR_QOS_DISCARD) != 0) {
    entry->agent->CallDestructor(nullptr);
    entry->agent = nullptr;
    delete entry->descriptor;
    entry->descriptor = nullptr;
    entry->flags &= ~ZrRpMpxTable::kActive;
  }
  return result;
}

// ---- Error handling

void ZrReplAgentMultiplexer::DispatchEvent(uint32_t tid, uint32_t sid, int error, uint32_t reason,
                                           const ZrRpMpxTable& entry) {
  ZrAdmin* admin = switch_ != nullptr ? switch_->GetAdmin() : nullptr;
  if (admin == nullptr) return;
  // The entry must have a descriptor here. HandleError checks this and sends the event before it
  // closes the entry.
  const ZrReplicatorDesc& descriptor = *entry.descriptor;
  const uint32_t qos = descriptor.GetFlags();
  ZrReplicationEvent event(ZrString(kCaller), descriptor.GetAgentName(), descriptor.GetAgentId(), tid, sid, error,
                           reason, descriptor.GetServerName(), descriptor.GetBaseName(), qos,
                           descriptor.GetReplicaId(),
                           ZrString(ZrReplicationScenarioName(qos & ~ZR_SCENARIO_IGNORED_BITS)),
                           static_cast<uint32_t>(descriptor.GetLogNumber()), 0, 0, ZrDateTime());
  admin->Dispatch(&event);
}

// Returns 0 when the error is dealt with, be it ignored or answered by closing or disabling the
// agent, and the error otherwise. The steps depend on their order, since closing deletes the
// descriptor that the event reads.
int ZrReplAgentMultiplexer::HandleError(uint32_t tid, uint32_t sid, int error, int index, int opening) {
  ZrRpMpxTable* entry = Slot(index);
  // 1. Without a descriptor nothing absorbs it.
  if (entry == nullptr || entry->descriptor == nullptr) return error;
  const uint32_t qos = entry->descriptor->GetFlags();
  const uint32_t kind = opening != 0 ? kKindOpening : 0;
  // 2. The QoS flags.
  uint32_t reason = 0;
  int result = handleErrQos(error, qos, kind, reason);
  if (error >= 0) return error;
  // Kept apart from reason, which the next step may extend. Only an error absorbed by the re-open
  // flag may lead to step 7.
  const uint32_t absorbedBy = result >= 0 ? reason : 0;
  // 3. Closing or disabling.
  int disable = 0;
  int disablePermanently = 0;
  if (result < 0) result = handleDisableQos(result, qos, kind, reason, disable, disablePermanently);
  // 4. The replication event.
  ZrAdmin* admin = switch_ != nullptr ? switch_->GetAdmin() : nullptr;
  // An error that remains is reported each time. One that was dealt with is reported once for the
  // entry: ten absorbed StoreBuffer errors give a single event, until ReopenAgents clears the
  // mark.
  if (admin != nullptr && admin->InterestedListener(static_cast<unsigned long>(ZR_FAMILY_REPLICATION), 1ul) != 0 &&
      (result < 0 || (entry->flags & ZrRpMpxTable::kReported) == 0)) {
    DispatchEvent(tid, sid, error, reason, *entry);
    if (result >= 0) entry->flags |= ZrRpMpxTable::kReported;
  }
  // 5. The agent goes.
  if (disablePermanently != 0) DisableEntry(index);
  else if (disable != 0) CloseEntry(index, 0);
  // 6. Still an error: the entry failed in this transaction.
  if (result < 0) {
    // StartCommitting reads this mark and refuses the commit; Started clears it.
    entry->flags |= ZrRpMpxTable::kFailed;
    return result;
  }
  // 7. Ignored for now: re-initialised at once, re-opened at the end.
  if (absorbedBy == ZR_QOS_REOPEN) {
    entry->flags |= ZrRpMpxTable::kReopen;
    flags_ |= kSomeReopen;
    // ReinitEntry writes to the entry's descriptor or deletes it, so it must not be given that
    // same object as its input.
    ZrReplicatorDesc copy(*entry->descriptor);
    copy.SetFlags(copy.GetFlags() | ZR_QOS_REINITIALISED);
    // The result is not needed, as the entry is already marked for ReopenAgents. If the descriptor
    // was discarded, ReopenAgents passes over the entry.
    ReinitEntry(index, copy);
  }
  return 0;
}

// Does nothing unless HandleError marked an entry. A failing agent does not keep the remaining
// ones from being re-opened.
int ZrReplAgentMultiplexer::ReopenAgents() {
  if ((flags_ & kSomeReopen) == 0) return 0;
  flags_ &= ~kSomeReopen;
  int result = 0;
  for (int index = count_ - 1; index >= 0; --index) {
    ZrRpMpxTable& entry = entries_[index];
    if ((entry.flags & ZrRpMpxTable::kReopen) == 0) continue;
    // Clearing the reported mark too lets the next absorbed error of this entry raise an event
    // again.
    entry.flags &= ~(ZrRpMpxTable::kReopen | ZrRpMpxTable::kReported);
    if (entry.descriptor == nullptr || switch_ == nullptr) continue;
    ZrReplicatorDesc copy(*entry.descriptor);
    // With this flag handleErrQos no longer absorbs an error by re-opening.
    copy.SetFlags(copy.GetFlags() | ZR_QOS_NO_REOPEN);
    const int answer = switch_->ModReplicationAgent(copy, 4);
    if (answer == ZR_REPL_DEFAULT_RECONNECT_CHANGED && switch_->GetAdmin() != nullptr)
      switch_->GetAdmin()->SetReconnectServer(
          (copy.GetFlags() & ZR_QOS_DEFAULT_RECONNECT) != 0 ? copy.GetServerName() : ZrString(""), 1);
    // The first error is the one returned. If entry 2 fails with one code and entry 0 with
    // another, the caller gets that of entry 2.
    if (answer < 0 && result >= 0) result = answer;
  }
  return result;
}
