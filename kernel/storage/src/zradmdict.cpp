// The dictionary of a database: opening it (by the absolute path made from
// the database's dictionary directory and the recorded name; the process's
// current directory is never changed) or taking the one the application
// gives, the check that database and dictionary agree (creation stamp,
// revision, type manager, file formats, index definitions), the mapping of
// the dictionary open's errors, the readers of the dictionary's revision
// and update logs, and the local forwarders of the recorded dictionary
// values to the replicator switch, which keeps them in the root block.
//
// Revision log (internal record 2) and update log (internal record 4),
// after a header of the disk parameter word's length, stored basic values
// of the type manager:
//
// | part  | revision log                                   | update log                        |
// |-------|------------------------------------------------|-----------------------------------|
// | head  | dword count; 0xFFAA: dword format, dword count | dword format, dword count         |
// | entry | ushort revision, ushort second word;           | ushort revision, ushort two words;|
// |       | format 1: ushort previous (else revision - 1); | format 1: ushort previous (else   |
// |       | date-time of the change                        | revision - 1); two strings        |
//
// A format above 1 is refused with -2601.
#include <cstdio>
#include <memory>
#include <string>

#include "zraccdir.h"
#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbaseloc.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrdbsettings.h"
#include "zrdictvers.h"
#include "zrevent.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrreplint.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstorageevents.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

namespace {

// Codes of the dictionary check.
const int kNoDictionaryName = -2075;
const int kDictionaryEvolved = -2074;
const int kTimestampMismatch = -2077;
const int kDatabaseOlder = -2038;
const int kDictionaryOlderFormat = -2078;
const int kDictionaryInconsistent = -2079;
const int kNoAccess = -2072;
const int kDictionaryNotFound = -2071;
const int kIndexDefinitionsChanged = -2069;
const int kIndexesOutdated = -2068;
const int kWrongBranch = -7001;
const int kNewerThanFactory = -7028;
// The value is positive, so it travels as a warning: the "result >= 0" tests in CheckVersions and
// OpenDictionary let it through, and the open succeeds with 7000 as its answer.
const int kOlderRevision = 7000;
const int kNoFactoryTable = 2210;
const int kNewerVersion = -2601;
const int kLinkBroken = -2506;
const int kSubSchemaMissing = -2807;
const int kSubSchemaIsMaster = -2801;

// A version word of this value counts as not recorded. NotRecorded asks for it in all three words,
// so a single 0xFFFF among real numbers is taken as an ordinary version.
const uint16_t kNotRecorded = 0xFFFF;
// As the first dword of a revision log this value announces a format word and the count after it;
// a different first dword is itself the count of a format 0 log.
const uint32_t kFormatMark = 0xFFAA;

// Running-mode bits of the check.
const unsigned short kRunNoVersionCheck = 0x0001;
const unsigned short kRunOldFormat = 0x0008;
const unsigned short kRunFailed = 0x8000;
const unsigned short kRunAnyEvolved = 0x2000;
// Compared with the running mode as a whole value, not tested as a bit mask, so 0x5000 together
// with another bit is not the forced mode.
const unsigned short kRunForcedNoRecovery = 0x5000;

bool IsNull(const ZrDateTime& time) { return time.Compare(ZrDateTime::Null()) == 0; }

bool NotRecorded(const ZrDictVersInfo& info) {
  return info.version1 == kNotRecorded && info.version2 == kNotRecorded && info.version3 == kNotRecorded;
}

// The base's dispatch of a text event with a code.
void DispatchText(ZrAdmin* admin, const char* text, int code) {
  ZrTextMessageEvent event(ZrString(text), code);
  admin->Dispatch(&event);
}

// A reader of stored basic values from a record's bytes; a value that runs
// past the end gives -2611.
class LogReader {
 public:
  // The bytes are not copied, so the buffer must outlive the reader. The offset skips the record
  // header; reading starts at the first stored value.
  LogReader(const unsigned char* bytes, uint32_t length, uint32_t offset, ZrTypeMgr* types, unsigned char format)
      : bytes_(bytes), length_(length), at_(offset), types_(types), format_(format) {}

  // The type manager gets a plain pointer to the value, so the type code must match the variable:
  // 5 a 16-bit word, 6 a 32-bit word, 11 a string, 19 a date-time. A failed read leaves the
  // position where it was.
  template <typename Value>
  int Read(char type, Value& value) {
    // The lengths are unsigned: with an offset of 20 in a record of 12 bytes, length_ - at_ would
    // wrap to a huge number and lift the bound of the load. A position exactly at the end passes
    // with 0 bytes left.
    if (at_ > length_) return kCorrupted;
    int32_t used = types_->LoadBounded(type, &value, bytes_ + at_, length_ - at_, format_, 1);
    if (used < 0) return kCorrupted;
    at_ += static_cast<uint32_t>(used);
    return 0;
  }
  // Room for the entries still to come: no more than the bytes left allow.
  uint32_t Room(uint32_t entries) const {
    // The count comes from the file and may be damaged, so the bytes left limit what is reserved.
    // No entry of either log is as short as 4 bytes, and the extra 1 covers the entry just read.
    // With 40 bytes left and a count of 1000000 the answer is 11.
    const uint32_t left = at_ < length_ ? (length_ - at_) / 4 + 1 : 1;
    return entries < left ? entries : left;
  }

  static const int kCorrupted = -2611;

 private:
  const unsigned char* bytes_;
  uint32_t length_;
  uint32_t at_;
  ZrTypeMgr* types_;
  unsigned char format_;
};

// The smallest image of a revision or update log record.
const size_t kLogImageMinimum = 512;
// Files of this format and above keep the wide form of both logs.
const uint32_t kWideLogFormat = 2323;

// A writer of stored basic values, the counterpart of LogReader: the
// bytes of the record header left free in front.
class LogWriter {
 public:
  // The first offset bytes stay zero because the block store writes its record header over them.
  // The same offset has to be given to the reader later.
  LogWriter(uint32_t offset, ZrTypeMgr* types, unsigned char format)
      : bytes_(offset, '\0'), types_(types), format_(format) {}

  void Write(char type, const void* value) {
    // The length is asked for first so that the string can grow before the value is stored. The
    // target address is taken after the resize, which may move the bytes.
    const uint32_t length = types_->DiskLenGet(type, value, format_, 1, kZrFormatInMemory);
    const size_t at = bytes_.size();
    bytes_.resize(at + length);
    types_->Store(type, &bytes_[at], value, format_, 1);
  }
  // The bytes into `out`: their length, or -2030 without memory.
  int32_t Finish(MemFile& out) {
    // The image is zeroed and at least kLogImageMinimum bytes long.
    if (bytes_.size() < kLogImageMinimum) bytes_.resize(kLogImageMinimum, '\0');
    // The length counts the header space and the zero padding, so it says nothing about the number
    // of entries. Readers go by the count in the log's head and do not reach the padding.
    const auto length = static_cast<int32_t>(bytes_.size());
    if (out.SizeSet(length) != 0) return ERR_ZR_OUT_OF_MEMORY;
    out.Put(reinterpret_cast<const unsigned char*>(bytes_.data()), 0, length);
    return length;
  }

 private:
  std::string bytes_;
  ZrTypeMgr* types_;
  unsigned char format_;
};

// A whole record of the data file.
int ReadWholeRecord(ZrReplicatorSwitch* replicator, uint16_t type, std::string& bytes) {
  // The record comes back with its header in front, which is why the parsers are given an offset
  // along with these bytes.
  MemFile record;
  uint32_t length = 0;
  int result = replicator->ReadInternalRecord(&record, length, type);
  if (result < 0) return result;
  bytes.assign(length, '\0');
  // An empty record has no first byte to point to, so the copy is skipped and the string stays
  // empty.
  if (length != 0) record.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, static_cast<int32_t>(length));
  // A positive code of the switch is folded to 0 here; GetRevision parses the revision log on
  // exactly 0.
  return 0;
}

const char kTypeUShort = 5;
const char kTypeDWord = 6;
const char kTypeString = 11;
const char kTypeDateTime = 19;

}  // namespace

// ---- Opening and closing the dictionary

int ZrAdmin::OpenDictionary(ZrClassDict*& dictionary) {
  // A non-null argument is the application's own open dictionary; null asks for the recorded one,
  // and the opened dictionary is returned through the same reference. On success dict_ stands for
  // the one link taken here, which CloseDictionary gives back.
  int result = 0;
  ZrRoot* root = ZrBase::ZARN();
  ZrString recordedName;
  ZrString recordedServer;
  ZrDateTime stamp = ZrDateTime::Null();
  bool obtained = false;
  if (dictionary != nullptr) {
    // 1. The application's dictionary.
    if ((dictionary->GetState() & ZrBaseOpened) == 0)
      ZARN_assert("dictionary->GetState() & ZrOPENED", "src\\zradmdict", 0);
    // A base that serves as its own dictionary takes no link on itself. The failure path below and
    // CloseDictionary make the same exception; the three must agree or the link count drifts.
    if (dictionary != static_cast<ZrBase*>(base_)) dictionary->IncrementLinkCount();
    obtained = true;
    // The application's dictionary is checked through CheckVersionsEx, where a setting can turn a
    // failed check into success. The recorded dictionary goes through CheckVersions without that
    // way out.
    result = CheckVersionsEx(dictionary);
  } else {
    // 2. The recorded dictionary, by its absolute path.
    result = GetDBDictionary(recordedName, recordedServer, stamp);
    ZrString server;
    GetDictionaryServer(server);
    ZrString name = recordedName;
    if (result >= 0) {
      ZrBaseLocation::ConstructDictionaryName(base_, name);
      if (name.IsEmpty()) result = kNoDictionaryName;
    }
    if (result >= 0) {
      const ZrString path = ZrBaseLocation::DictionaryPath(base_, name);
      if (root == nullptr) {
        result = ERR_ZR_NOT_INITIALISED;
      } else {
        result = root->GetDictionary(server, path, base_->OpenDictWithFactory(), dictionary, 0x401, nullptr);
        // The pointer decides, not the result: if a failing open still handed out a dictionary,
        // its names are recorded and its link is given back below.
        obtained = dictionary != nullptr;
      }
      // Warnings of the open are dropped before the version check runs, so a positive result after
      // this block can come from CheckVersions alone.
      if (result > 0) result = 0;
      if (result < 0) result = MapOpenDictionaryErrorCodes(result);
      if (result >= 0) result = CheckVersions(dictionary);
    }
  }
  // 3. The names and stamp in the base.
  if (obtained && dictionary != nullptr) {
    // This also runs after a failed check, so the base knows which dictionary was tried.
    base_->SetDictNameAll(dictionary->GetDbName(), dictionary->GetLogicalName(), dictionary->GetPhysicalName());
    base_->SetDictTimeStamp(stamp);
  }
  // 4.
  if (result >= 0 || base_->GetRunningMode() == kRunForcedNoRecovery) {
    // In the forced mode every dictionary error ends here as success, even one that left no
    // dictionary. From here on dict_ may be null, and CreateAccessPatterns accepts that.
    if (result < 0) {
      DispatchText(this, "Force no recovery ignored dictionary error code", result);
      result = 0;
    }
    dict_ = dictionary;
    if (base_->GetCommMode() == ZrCommServer) CreateAccessPatterns(dictionary);
    return result;
  }
  if (dictionary != nullptr && dictionary != static_cast<ZrBase*>(base_)) {
    // Gives back the link taken above. The caller's pointer is cleared when no link remains; an
    // application's dictionary that came in with 1 link went to 2, returns to 1, and its pointer
    // stays valid.
    int remaining = root != nullptr ? root->UngetDictionary(dictionary) : dictionary->DecrementLinkCount();
    if (remaining <= 0) dictionary = nullptr;
  }
  return result;
}

// The server reads the access patterns of a database's dictionary once,
// when the first database opens it; a directory whose reading failed is not
// kept.
void ZrAdmin::CreateAccessPatterns(ZrClassDict* dictionary) {
  if (dictionary == nullptr || base_->IsDictionary() != 0 || base_->IsMasterDict() != 0) return;
  // The test for an existing directory and its installation happen under one lock. Without it two
  // databases opening the same dictionary at once could both build a directory.
  CSChecker guard("ZrAdmin::CreateAccessPatterns", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  if (dictionary->GetAccessPatternDir() != nullptr) return;
  _ZrAccessPatternDir* directory = nullptr;
  // A failure is not reported to the caller: the database opens without access patterns, and the
  // next database to open this dictionary tries again. On success the dictionary receives the
  // function that destroys the directory along with it.
  if (_ZrAccessPatternDir::CreateAccessPatternDir(dictionary, directory) >= 0)
    dictionary->SetAccessPatternDir(static_cast<ZrAccessPatternStepSource*>(directory), &_ZrAccessPatternDir::Destroy);
  else
    delete directory;
}

int ZrAdmin::CloseDictionary() {
  int result = 0;
  // With no dictionary, or with the base as its own dictionary, there is no link to give back. A
  // second call finds dict_ null and answers 0.
  if (dict_ != nullptr && dict_ != static_cast<ZrBase*>(base_)) {
    ZrRoot* root = ZrBase::ZARN();
    result = root != nullptr ? root->UngetDictionary(dict_) : dict_->DecrementLinkCount();
  }
  dict_ = nullptr;
  // A positive result is the number of links other users still hold, not a warning, so it becomes
  // 0.
  return result > 0 ? 0 : result;
}

// Opens a sub-schema by name for a base that is a master dictionary and ties it to that master. On
// success the caller holds one link through sub; on failure the link is given back before the
// return.
int ZrAdmin::OpenSubSchema(ZrClassDict*& sub, const ZrString& name) {
  if (base_ == nullptr || base_->IsMasterDict() == 0) return kSubSchemaMissing;
  // The reference is about to receive a new link, so a pointer already in it would be overwritten
  // and its link lost.
  if (sub != nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrString resolved = name;
  ZrBaseLocation::ConstructDictionaryName(base_, resolved);
  if (resolved.IsEmpty()) return kNoDictionaryName;
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return ERR_ZR_NOT_INITIALISED;
  const ZrString path = ZrBaseLocation::DictionaryPath(base_, resolved);
  // The master's server as its administration reaches it: a served master's
  // server text keeps the service, which the bare server name drops.
  ZrString server;
  GetDictionaryServer(server);
  int result = root->GetDictionary(server, path, base_->OpenDictWithFactory(), sub, 1, base_->cast2ZrMasterDict());
  if (result > 0) result = 0;
  if (result < 0) result = MapOpenDictionaryErrorCodes(result);
  // A master cannot serve as the sub-schema of another master. This is known only once the
  // dictionary is open, so the refusal has to run through the release below.
  if (result >= 0 && sub != nullptr && sub->IsMasterDict() != 0) result = kSubSchemaIsMaster;
  if (result >= 0 && sub != nullptr) sub->SetMasterDict(base_->cast2ZrMasterDict());
  if (result < 0 && sub != nullptr) {
    if (root->UngetDictionary(sub) <= 0) sub = nullptr;
  }
  return result;
}

// Translates an error of opening the dictionary into one the opener of the database can tell from
// errors of its own files: -2038 means an old database, so for the dictionary it becomes -2078. A
// code without a case ends as -2071, for example -2031.
int ZrAdmin::MapOpenDictionaryErrorCodes(int code) {
  int mapped = kDictionaryNotFound;
  switch (code) {
    case -2032: mapped = kNoAccess; break;
    case -2038: mapped = kDictionaryOlderFormat; break;
    case -2039: mapped = kDictionaryInconsistent; break;
    case kNoFactoryTable: mapped = 0; break;
    // These codes already speak of the dictionary or its parts, or callers need them unchanged, so
    // they pass through as they are.
    case -2004: case -2074: case 2074: case 7000: case -7002: case -7003: case -7011: case -7028:
    case -2999: case -2801: case -2807: case -2814: case -2506: case -2705: case -2073: case -5109:
    case -4104: case -4105: case -4106:
      mapped = code;
      break;
    default: break;
  }
  ZrEventMessageDispatcher* process = ZrEventMessageDispatcher::GetDispatcher();
  // The mapping loses the original code, and this event is where both numbers can still be seen.
  // It is built only when the code changed and someone asked for such events.
  if (mapped != code && process != nullptr && process->TypeRequested(0x10008, 8)) {
    ZrSimpleEvent event(0, 0x10008, 8);
    event << "ZrAdmin::MapOpenDictionaryErrorCodes mapped " << code << " to " << mapped;
    process->Dispatch(&event);
  }
  return mapped;
}

// ---- The version check

int ZrAdmin::CheckVersions(ZrClassDict* dictionary) {
  // 1.
  if (dictionary == nullptr || base_ == nullptr) return 0;
  // Without an administration object the dictionary's format stays 0 and its type-manager version
  // is taken as equal to the database's. Neither is compared then, since step 2 returns first.
  ZrAdmin* dictAdmin = dictionary->GetAdmin();
  uint32_t formatDb = 0, formatDict = 0, second = 0;
  GetFileFormat(formatDb, second);
  if (dictAdmin != nullptr) dictAdmin->GetFileFormat(formatDict, second);
  const int typesDb = GetTypeMgrVersion();
  const int typesDict = dictAdmin != nullptr ? dictAdmin->GetTypeMgrVersion() : typesDb;
  ZrDictVersInfo recorded;
  int result = GetDictVersInfo(recorded);
  const unsigned short running = base_->GetRunningMode();
  const unsigned short openMode = base_->GetOpenMode();
  if (result >= 0) {
    // 2.
    if (IsNull(recorded.time1)) return 0;
    // Tested after the null stamp on purpose: a database that has recorded no dictionary stamp
    // passes without the dictionary's administration.
    if (dictAdmin == nullptr) return ERR_ZR_NOT_OPEN;
    // 3.
    ZrDictVersInfo asked = recorded;
    // The examination fills in missing version words in its argument, so it works on a copy. The
    // untouched original allows a second try after a reconnect, and the completed copy is needed
    // in step 7.
    result = dictAdmin->ExamineRevLog(asked, 0);
    if (result == kLinkBroken) {
      unsigned short reconnect = 0;
      // A broken link is repaired at most once, and only if the database's settings ask for it. If
      // the reconnect fails, -2506 stays the result and leaves at step 5.
      zrdb::Settings(base_->GetLogicalName()).Get("implicitReconnectDictionary", reconnect);
      if (reconnect != 0 && dictionary->Reconnect(base_->GetServer()) >= 0) {
        asked = recorded;
        result = dictAdmin->ExamineRevLog(asked, 0);
      }
    }
    // 4.
    bool goOn = result >= 0;
    // An evolved dictionary is accepted in three ways. Running-mode bit 0x0001 marks the base and
    // skips the remaining checks; open mode 1 marks it and still runs them; bit 0x2000 or the
    // forced mode returns without the mark. Otherwise -2074 is returned at step 5.
    if (result == kDictionaryEvolved) {
      if ((running & kRunNoVersionCheck) != 0) {
        flags_ |= ZR_ADMIN_EVOLVED_READONLY;
        return 0;
      }
      if (openMode == 1) {
        flags_ |= ZR_ADMIN_EVOLVED_READONLY;
        result = 0;
        goOn = true;
      } else if ((running & kRunAnyEvolved) != 0 || running == kRunForcedNoRecovery) {
        return 0;
      }
    }
    // 5.
    if (!goOn) return result;
    // Holds 0 or the positive 7000 while result is reused by the checks below; it is the answer
    // when they pass.
    int warning = result;
    // 6. The type manager.
    if (typesDb < typesDict && (running & 0x090C) == 0) {
      // The database has the older type manager, say 3 against 4. With a bit of 0x090C in the
      // running mode this case is skipped and the file formats are compared instead.
      base_->SetRunningMode(kRunFailed);
      result = kDatabaseOlder;
    } else if (typesDb > typesDict) {
      // No running-mode bit excuses a dictionary whose type manager is older than the database's.
      base_->SetRunningMode(kRunFailed);
      result = kDictionaryOlderFormat;
    } else {
      // 7. File formats: 11 and below old, 12 and above new.
      if ((running & kRunOldFormat) != 0) {
        // In this mode the database's own format is not looked at; the dictionary alone must be of
        // format 12 or above.
        if (formatDict <= 11) {
          base_->SetRunningMode(kRunFailed);
          return kDictionaryOlderFormat;
        }
      } else if ((running & 0x0804) == 0) {
        // Only a pair on different sides of the border fails: 11 with a dictionary of 2325 gives
        // -2038, 2325 with a dictionary of 11 gives -2078. Two old or two new formats pass, even
        // when they differ.
        if (formatDb <= 11 && formatDict >= 12) result = kDatabaseOlder;
        else if (formatDict <= 11 && formatDb >= 12) result = kDictionaryOlderFormat;
        if (result < 0) base_->SetRunningMode(kRunFailed);
      }
      if (result >= 0) {
        ZrDictVersInfo own;
        result = dictAdmin->GetDictVersInfo(own);
        // Against the recorded version as the examination completed it: one
        // not recorded yet takes the dictionary's own words.
        if (result >= 0 && own.version2 != asked.version2) result = kIndexDefinitionsChanged;
        if (result >= 0) return warning;
      }
    }
  }
  // 8.
  if (result == kTimestampMismatch || result == kIndexesOutdated || result == kIndexDefinitionsChanged) {
    // Failures of the examination left at step 5 and are not excused here. A changed index
    // definition (-2069) is: running mode 0x0002 shares a bit with 0x0043, so it becomes 0. Bit
    // 0x0080 excuses -2068 but not -2069.
    if ((running & 0x0004) != 0 && formatDb < 9) result = 0;
    else if (result == kIndexDefinitionsChanged && (running & 0x0043) != 0) result = 0;
    else if (result == kIndexesOutdated && (running & 0x00C3) != 0) result = 0;
  }
  return result;
}

// Runs CheckVersions and, if the setting is nonzero, turns whatever error it gave into success.
// The setting comes from the process configuration when there is one, else from the database's
// settings.
int ZrAdmin::CheckVersionsEx(ZrClassDict* dictionary) {
  if (dictionary == nullptr) return 0;
  int result = CheckVersions(dictionary);
  if (result >= 0) return result;
  ZrConfig* config = ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetConfig() : nullptr;
  unsigned short disabled = 0;
  if (config != nullptr) {
    config->GetDatabasesOrGlobalKey(base_->GetLogicalName(), ZrString("disableFixZARN00005552"), disabled);
  } else {
    zrdb::Settings(base_->GetLogicalName()).Get("disableFixZARN00005552", disabled);
  }
  if (disabled == 0) return result;
  char text[512];
  std::snprintf(text, sizeof text, "Opened database '%s' without dictionary version check",
                base_->GetLogicalName().StrGet() != nullptr ? base_->GetLogicalName().StrGet() : "");
  // The event carries the suppressed error code, since the caller sees just 0. A long database
  // name is cut to fit the buffer.
  DispatchText(this, text, result);
  return 0;
}

// Wraps a single revision entry into a log of one and passes it to SetVersions. An entry with
// revision 0xFFFF takes the new first version number c, and this is written into the caller's
// entry as well.
int ZrAdmin::SetVersionsWithLog(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLog* entry,
                                ZrUpdateLogs* updates) {
  if (entry == nullptr) return SetVersions(a, b, c, nullptr, updates);
  if (entry->revision == kNotRecorded) entry->revision = c;
  ZrRevisionLogs revisions;
  revisions.entries.push_back(*entry);
  revisions.count = 1;
  return SetVersions(a, b, c, &revisions, updates);
}

// ---- The revision log of a dictionary

int ZrLocalAdmin::ExamineRevLog(ZrDictVersInfo& recorded, unsigned short factory) {
  // Compares the version a database has recorded with this dictionary's own: 0 for the same, -2074
  // when the dictionary went on, 7000 when it is behind, -7001 when the two histories part, -2077
  // for another creation stamp. A base that is not a dictionary answers 0.
  if (base_ == nullptr || base_->IsDictionary() == 0) return 0;
  // 1.
  ZrDictVersInfo own;
  int result = GetDictVersInfo(own);
  if (result < 0) return result;
  // 2.
  const bool notRecorded = NotRecorded(recorded);
  // The flag was taken before these words are filled in, because later steps must still know that
  // nothing was recorded. The caller sees the completed words and compares the second one with the
  // dictionary's.
  if (notRecorded) {
    recorded.version1 = 0;
    recorded.version2 = own.version2;
    recorded.version3 = own.version3;
  }
  // 3.
  if (recorded.time1.Compare(own.time1) != 0) return kTimestampMismatch;
  // 4.
  if (notRecorded || recorded.version1 == own.version1) {
    // Same revision and same time of change means the same state, and the log need not be read. A
    // differing or missing time falls through to the log, except that a record with neither words
    // nor time counts as evolved.
    if (!IsNull(recorded.time2) && recorded.time2.Compare(own.time2) == 0) return 0;
    if (IsNull(recorded.time2) && notRecorded) return kDictionaryEvolved;
  }
  // 5. The revision log.
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  // Reads the whole revision log, from revision 0. The update log is parsed along with it and not
  // used, but an unreadable one fails the examination too.
  result = GetRevision(0, revisions, updates);
  if (result < 0) return result;
  const std::vector<ZrRevisionLog>& entries = revisions.entries;
  if (!entries.empty()) {
    bool matched = false;
    size_t at = 0;
    // Without a recorded version number the entry is searched by its time of change, otherwise by
    // its revision.
    for (; at < entries.size(); ++at) {
      matched = notRecorded ? entries[at].time.Compare(recorded.time2) == 0
                            : entries[at].revision == recorded.version1;
      if (matched) break;
    }
    // Without a match this is the last entry, so the time comparison below has something to
    // compare with.
    const size_t last = at < entries.size() ? at : entries.size() - 1;
    // Takes the first entry as the lowest. With revisions 5, 6 and 7 in the log, a recorded 3
    // predates the log and ends as evolved (-2074); a recorded 6 with another time, or a recorded
    // 8, is a wrong branch (-7001).
    const bool notBelowFirst = recorded.version1 >= entries.front().revision;
    if ((!matched && notRecorded) || (!matched && recorded.version1 != 0 && notBelowFirst) ||
        (!IsNull(recorded.time2) && entries[last].time.Compare(recorded.time2) != 0 && notBelowFirst))
      return kWrongBranch;
    // Applies when the caller passes a nonzero factory and the dictionary changed after the
    // recorded time. The check value starts at 0, so a nonzero setting is needed to refuse.
    if (own.time2.Compare(recorded.time2) > 0 && factory != 0) {
      int32_t check = 0;
      zrdb::Settings(ZrString()).Get("checkDictNewerFactory", check, zrdb::kTop);
      if (check != 0) return kNewerThanFactory;
    }
    if (notRecorded || recorded.version1 < own.version1) return kDictionaryEvolved;
    if (own.version1 >= recorded.version1) return 0;
    return kOlderRevision;
  }
  // 6. No entries.
  if (recorded.version1 == 0 || own.version1 != 0) {
    // Without log entries the times are all there is to compare. A difference in either direction
    // counts as evolved.
    if (!IsNull(recorded.time2) && recorded.time2.Compare(own.time2) != 0) return kDictionaryEvolved;
    return 0;
  }
  // The database recorded a revision, but the dictionary has neither a log nor a revision number
  // of its own.
  return kOlderRevision;
}

// Reads a stored revision log and appends the entries from revision "from" on. The count keeps the
// stored total, so it can exceed the entries kept. After an error the entries read so far remain
// in the result.
int ZrParseRevisionLog(const unsigned char* bytes, uint32_t length, uint32_t offset, ZrTypeMgr* types,
                       unsigned char order, unsigned short from, ZrRevisionLogs& revisions) {
  LogReader reader(bytes, length, offset, types, order);
  uint32_t count = 0;
  uint32_t format = 0;
  int result = reader.Read(kTypeDWord, count);
  // A head of 0xFFAA, 1, 3 means format 1 with three entries; a head of just 3 means format 0 with
  // three entries.
  if (result == 0 && count == kFormatMark) {
    result = reader.Read(kTypeDWord, format);
    if (result == 0) result = reader.Read(kTypeDWord, count);
  }
  if (result < 0) return result;
  if (format > 1) return kNewerVersion;
  revisions.format = format;
  revisions.count = count;
  bool sized = false;
  for (uint32_t i = 0; i < count; ++i) {
    ZrRevisionLog entry;
    result = reader.Read(kTypeUShort, entry.revision);
    if (result == 0) result = reader.Read(kTypeUShort, entry.second);
    // Set before the optional read, so that format 0 also has a predecessor: revision 5 follows 4.
    // Revision 0 wraps to 65535.
    entry.previous = static_cast<uint16_t>(entry.revision - 1);
    if (result == 0 && format == 1) result = reader.Read(kTypeUShort, entry.previous);
    if (result == 0) result = reader.Read(kTypeDateTime, entry.time);
    if (result < 0) return result;
    // The filter stands after the last read because entries carry no length; a skipped entry must
    // still be read to reach the next one.
    if (entry.revision < from) continue;
    if (!sized) {
      // Reserved once, at the first entry kept, for this entry and those after it: with a count of
      // 100 and the first kept at index 40, at most 60.
      revisions.entries.reserve(revisions.entries.size() + reader.Room(count - i));
      sized = true;
    }
    revisions.entries.push_back(entry);
  }
  return 0;
}

// The counterpart for the update log, with the same filter and the same meaning of count. Its head
// has no mark: the format word comes first in both formats.
int ZrParseUpdateLog(const unsigned char* bytes, uint32_t length, uint32_t offset, ZrTypeMgr* types,
                     unsigned char order, unsigned short from, ZrUpdateLogs& updates) {
  LogReader reader(bytes, length, offset, types, order);
  uint32_t format = 0;
  uint32_t count = 0;
  int result = reader.Read(kTypeDWord, format);
  if (result == 0) result = reader.Read(kTypeDWord, count);
  if (result < 0) return result;
  if (format > 1) return kNewerVersion;
  updates.format = format;
  updates.count = count;
  bool sized = false;
  for (uint32_t i = 0; i < count; ++i) {
    ZrUpdateLogEntry entry;
    uint16_t revision = 0;
    result = reader.Read(kTypeUShort, revision);
    if (result == 0) result = reader.Read(kTypeUShort, entry.code);
    if (result == 0) result = reader.Read(kTypeUShort, entry.classNumber);
    uint16_t previous = static_cast<uint16_t>(revision - 1);
    if (result == 0 && format == 1) result = reader.Read(kTypeUShort, previous);
    if (result == 0) result = reader.Read(kTypeString, entry.serviceName);
    if (result == 0) result = reader.Read(kTypeString, entry.indexName);
    if (result < 0) return result;
    // The entry keeps signed 16-bit numbers, so revision 40000 appears there as -25536. The
    // comparison with "from" uses the unsigned local value for that reason.
    entry.revision = static_cast<int16_t>(revision);
    entry.previousRevision = static_cast<int16_t>(previous);
    if (revision < from) continue;
    if (!sized) {
      updates.entries.reserve(updates.entries.size() + reader.Room(count - i));
      sized = true;
    }
    updates.entries.push_back(entry);
  }
  return 0;
}

// Builds the record image that ZrParseRevisionLog reads back; the answer is its length or a
// negative code. The number written is that of the entries present, not the count field, so
// storing a log read with a filter drops the skipped entries.
int32_t ZrStoreRevisionLog(const ZrRevisionLogs& revisions, uint32_t offset, ZrTypeMgr* types, unsigned char order,
                           uint32_t fileFormat, MemFile& out) {
  if (types == nullptr) return ERR_ZR_NOT_OPEN;
  LogWriter writer(offset, types, order);
  const bool wide = fileFormat >= kWideLogFormat;
  const uint32_t mark = kFormatMark;
  const uint32_t format = 1;
  const auto count = static_cast<uint32_t>(revisions.entries.size());
  // Files below format 2323 get the narrow form. It has no room for the predecessor, so an entry
  // whose predecessor was not revision - 1 reads back with that number instead.
  if (wide) {
    writer.Write(kTypeDWord, &mark);
    writer.Write(kTypeDWord, &format);
  }
  writer.Write(kTypeDWord, &count);
  for (const ZrRevisionLog& entry : revisions.entries) {
    writer.Write(kTypeUShort, &entry.revision);
    writer.Write(kTypeUShort, &entry.second);
    if (wide) {
      // An entry that follows nothing recorded follows the revision before.
      const uint16_t previous =
          entry.previous == 0xFFFF ? static_cast<uint16_t>(entry.revision - 1) : entry.previous;
      writer.Write(kTypeUShort, &previous);
    }
    writer.Write(kTypeDateTime, &entry.time);
  }
  return writer.Finish(out);
}

// Builds the update log's image. Both formats start with the format word; the predecessor is
// written in format 1 alone. The order of the writes must stay that of ZrParseUpdateLog.
int32_t ZrStoreUpdateLog(const ZrUpdateLogs& updates, uint32_t offset, ZrTypeMgr* types, unsigned char order,
                         uint32_t fileFormat, MemFile& out) {
  if (types == nullptr) return ERR_ZR_NOT_OPEN;
  LogWriter writer(offset, types, order);
  const uint32_t format = fileFormat >= kWideLogFormat ? 1 : 0;
  const auto count = static_cast<uint32_t>(updates.entries.size());
  writer.Write(kTypeDWord, &format);
  writer.Write(kTypeDWord, &count);
  for (const ZrUpdateLogEntry& entry : updates.entries) {
    // The signed fields go back to unsigned before storing, so -25536 is written as 40000 again.
    const auto revision = static_cast<uint16_t>(entry.revision);
    const auto previous = static_cast<uint16_t>(entry.previousRevision);
    writer.Write(kTypeUShort, &revision);
    writer.Write(kTypeUShort, &entry.code);
    writer.Write(kTypeUShort, &entry.classNumber);
    if (format == 1) writer.Write(kTypeUShort, &previous);
    writer.Write(kTypeString, &entry.serviceName);
    writer.Write(kTypeString, &entry.indexName);
  }
  return writer.Finish(out);
}

int ZrLocalAdmin::GetRevision(unsigned short from, ZrRevisionLogs& revisions, ZrUpdateLogs& updates) {
  ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr;
  if (types == nullptr) return ERR_ZR_NOT_OPEN;
  ZrSwitchRootBlock* root = switch_->GetRootBlock();
  // Values must be read in the byte order they were stored in, which the root block knows; without
  // a root block order 1 is assumed.
  const unsigned char order = root != nullptr ? root->GetByteOrder() : 1;
  std::string bytes;
  // Only the head is reset here. The parsers append, so a caller who wants just the stored entries
  // passes empty logs.
  revisions.format = 1;
  revisions.count = 0;
  // Record id 0 means the log was not stored yet. The result is then an empty log of format 1, not
  // an error.
  if (switch_->GetInternalRecordId(ZR_INTERNAL_REVISION_LOGS) != 0) {
    int result = ReadWholeRecord(switch_, ZR_INTERNAL_REVISION_LOGS, bytes);
    if (result == 0)
      result = ZrParseRevisionLog(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()), localDiskParms_, types, order, from, revisions);
    if (result < 0) return result;
  }
  updates.format = 1;
  updates.count = 0;
  if (switch_->GetInternalRecordId(ZR_INTERNAL_UPDATE_LOGS) == 0) return 0;
  int result = ReadWholeRecord(switch_, ZR_INTERNAL_UPDATE_LOGS, bytes);
  if (result < 0) return result;
  return ZrParseUpdateLog(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                          localDiskParms_, types, order, from, updates);
}

// ---- Forwarders to the replicator switch

// Without open files only the cached copy is kept.
int ZrLocalAdmin::GetDictVersInfo(ZrDictVersInfo& info) {
  // A default-constructed value stands for a cache not filled yet. SetVersions puts it back to
  // that state to force a new read from the root block.
  if (stampData_->versions == ZrDictVersInfo() && switch_->GetRootBlock() != nullptr) {
    ZrDictVersInfo stored;
    int result = switch_->GetDictVersInfo(stored);
    if (result < 0) return result;
    stampData_->versions = stored;
  }
  info = stampData_->versions;
  return 0;
}

int ZrLocalAdmin::SetDictVersInfo(const ZrDictVersInfo& info) {
  // The root block is written first, and the cached copy changes only after success, so a refused
  // write leaves both as they were.
  int result = switch_->GetRootBlock() != nullptr ? switch_->SetDictVersInfo(info) : 0;
  if (result >= 0) stampData_->versions = info;
  return result;
}

int ZrLocalAdmin::GetDBDictionary(ZrString& name, ZrString& server, ZrDateTime& time) {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr) return ERR_ZR_NOT_OPEN;
  root->GetDictionaryNames(name, server);
  time = root->GetDictVersInfo().time1;
  return 0;
}

int ZrLocalAdmin::SetDBDictionary(const ZrString& name, const ZrString& server, const ZrDateTime& time) {
  int result = switch_->SetDBDictionary(name, server, time);
  if (result >= 0) stampData_->versions.time1 = time;
  return result;
}

// The version and the error share the return value; a negative number means there is no root
// block.
int ZrLocalAdmin::GetTypeMgrVersion() {
  ZrRootBlock* root = GetRootBlock();
  return root != nullptr ? root->GetTypeMgrVersion() : ERR_ZR_NOT_OPEN;
}

int ZrLocalAdmin::GetDictId(ZrString& id, ZrString& address) {
  ZrRootBlock* root = GetRootBlock();
  return root != nullptr ? root->GetDictionaryId(id, address) : ERR_ZR_NOT_OPEN;
}

int ZrLocalAdmin::SetDictId(const ZrString& id, const ZrString& address) {
  // The identification is written straight to the root block, past the switch, so the test for a
  // running replication has to be made here.
  if (switch_->IsReplicating()) return ZR_REPL_REPLICATING;
  ZrRootBlock* root = GetRootBlock();
  return root != nullptr ? root->SetDictionaryId(id, address) : ERR_ZR_NOT_OPEN;
}

int ZrLocalAdmin::GetParentBase(ZrString& name, ZrDateTime& time) {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr) return ERR_ZR_NOT_OPEN;
  name = root->GetParentBaseName();
  time = root->GetParentTime();
  return 0;
}

int ZrLocalAdmin::SetParentBase(ZrString& name, ZrDateTime& time) { return switch_->SetParentBase(name, time); }

int ZrLocalAdmin::GetCreationTime(ZrDateTime& time) {
  // The switch returns the time itself and no code, so the missing root block must be caught
  // before the call.
  if (switch_->GetRootBlock() == nullptr) return ERR_ZR_NOT_OPEN;
  time = switch_->GetCreationTime();
  return 0;
}

// The modification stamp of the dictionary version the database follows,
// as its root block records it; not the database's own modification stamp
// of its last opening, which a remote client would take for the
// dictionary's and so meet a wrong branch (-7001) in the revision log.
int ZrLocalAdmin::GetModifyTime(ZrDateTime& time) {
  time = ZrDateTime::Null();
  if (switch_->GetRootBlock() == nullptr) return ERR_ZR_NOT_OPEN;
  ZrDictVersInfo info;
  const int result = switch_->GetDictVersInfo(info);
  // Assigned on success alone; after an error the caller keeps the null time set at the start.
  if (result >= 0) time = info.time2;
  return result < 0 ? result : 0;
}

int ZrLocalAdmin::GetVersions(unsigned short& a, unsigned short& b, unsigned short& c) {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr) return ERR_ZR_NOT_OPEN;
  const ZrDictVersInfo& info = root->GetDictVersInfo();
  // The words come out in reverse order: with first 7, second 3 and third 1 the caller gets a = 1,
  // b = 3, c = 7. SetVersions turns them back the same way, so the results of one can be handed to
  // the other.
  a = info.version3;
  b = info.version2;
  c = info.version1;
  return 0;
}

int ZrLocalAdmin::SetVersions(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLogs* revisions,
                              ZrUpdateLogs* updates) {
  // The switch receives the first version word first, hence c, b, a. After success the cached copy
  // is emptied rather than set, and GetDictVersInfo fetches the new state with its time stamps.
  int result = switch_->SetVersions(c, b, a, revisions, updates);
  // The cached copy follows the root block.
  if (result >= 0) stampData_->versions = ZrDictVersInfo();
  return result;
}
