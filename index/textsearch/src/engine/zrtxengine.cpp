// The own text-search engine: handle tables of sessions, collections,
// searches and removals, documents read through the gateway at submission,
// squeezes that fold the pending submissions into the documents, and word
// searches with scores.
#include "engine/zrtxengine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "bksport.h"
#include "engine/zrtxfile.h"

namespace {

// Keeps searchable collections on disk and answers word queries on them. The operations find their
// objects by handle in maps guarded by one recursive mutex, while a lock file in the collection's
// directory orders changes between processes. A submission reads the documents' texts through the
// session's gateway, cuts them into word sets and adds them to the pending file; a squeeze replays
// that file over the documents map, and a search scores this map. A session therefore needs its
// gateway before an insert, and new documents need a squeeze before a search finds them. Hits are
// kept under their own handle, from which batches are read.
const char kAll[] = "?*";

// Bytes from 0x80 up count as word bytes, so a letter encoded in several UTF-8 bytes does not
// split its word.
bool WordByte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }

std::string Join(const std::string& directory, const char* name) { return directory + "/" + name; }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return bksport::PathStatus(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "?*" with blanks around it.
bool IsAll(const char* text) {
  // A null text becomes empty here and so is not the match-all query. For " ?* " begin is 1 and
  // end is 2, so the 2 bytes from position 1 are compared with the pattern.
  std::string t = text != nullptr ? text : "";
  const size_t begin = t.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  const size_t end = t.find_last_not_of(" \t\r\n");
  return t.compare(begin, end - begin + 1, kAll) == 0;
}

// The collection's lock file, held exclusively across every read, change
// and rewrite of its files, so that engines of several processes on one
// collection do not overwrite each other's submissions. It waits for
// another holder; a lock file that cannot be opened or locked leaves
// Status() at ZR_TX_ERR_LOCKED, and the operation touches no file.
class CollectionLock {
 public:
  explicit CollectionLock(const std::string& directory) {
    const std::string path = Join(directory, ZR_TX_LOCK_NAME);
    fd_ = bksport::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A collection directory removed while its handle stayed open (a
    // rebuild) is made again, as the writes under the lock would.
    if (fd_ < 0 && errno == ENOENT && bksport::MakeDirectory(directory.c_str(), 0700) == 0)
      fd_ = bksport::Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    held_ = bksport::Lock(fd_, F_OFD_SETLKW, &range) == 0;
  }
  int Status() const { return held_ ? ZR_TX_OK : ZR_TX_ERR_LOCKED; }
  ~CollectionLock() {
    if (fd_ >= 0) bksport::Close(fd_);
  }
  CollectionLock(const CollectionLock&) = delete;
  CollectionLock& operator=(const CollectionLock&) = delete;

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Tells whether a file is still the one seen earlier. A file renamed into place usually differs in
// its inode, and size and the nanosecond time stamp help where an inode number is used again.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Adds to the set without clearing it. "Red-Hat 9, red" gives "red", "hat" and "9". Documents and
// queries both pass through here, which is what makes them comparable: a change to the rules would
// leave collections already written with words cut the old way.
void ZrTxWords(const char* text, size_t length, std::set<std::string>& words) {
  std::string word;
  auto flush = [&]() {
    if (!word.empty()) words.insert(word);
    word.clear();
  };
  for (size_t i = 0; text != nullptr && i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!WordByte(c)) {
      flush();
      continue;
    }
    // Just the ASCII capitals are folded; bytes from 0x80 up stay as they are, so accented letters
    // match by exact bytes.
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    // Bytes past the limit are dropped but do not end the word, so a run of 300 word bytes yields
    // one word of 255, not a second one of 45.
    if (word.size() < ZR_TX_MAX_WORD) word.push_back(static_cast<char>(c));
  }
  // A word that reaches the end of the text has no separator after it and would be lost without
  // this call.
  flush();
}

ZrTextEngine::~ZrTextEngine() = default;

// What one session handle stands for. The engine owns gatewaySession once the gateway is defined
// and hands it back through sessionFree, when there is one, as the session ends.
struct ZrLocalTextEngine::Session {
  ZrTxSessionRecord record;
  std::string home;
  std::string topicSet;
  bool gatewayDefined = false;
  ZrTxGateway gateway;
  void* gatewaySession = nullptr;
};

struct ZrLocalTextEngine::Collection {
  ZrTxHandle session = 0;
  std::string path;
  std::map<std::string, std::set<std::string>> documents;  // squeezed
  std::vector<ZrTxEntry> pending;                          // in submission order
  // A collection removed while its handle stayed open (a rebuild) gets
  // its directory back with the next write.
  void Directory() const { bksport::MakeDirectory(path.c_str(), 0700); }
  // 0 when the documents file is there, ZR_TX_ERR_NO_FILE when it is
  // missing, ZR_TX_ERR_PERMISSION when that cannot be told.
  int FindDocuments() const {
    struct stat now;
    if (bksport::PathStatus(Join(path, ZR_TX_DOCUMENTS_NAME).c_str(), &now) == 0) return 0;
    return errno == ENOENT ? ZR_TX_ERR_NO_FILE : ZR_TX_ERR_PERMISSION;
  }
  int WritePending() const {
    Directory();
    std::vector<const ZrTxEntry*> all;
    for (const ZrTxEntry& entry : pending) all.push_back(&entry);
    return ZrTxWriteFile(Join(path, ZR_TX_PENDING_NAME), ZrTxImageFile(ZR_TX_FILE_PENDING, all));
  }
  int WriteDocuments(const std::map<std::string, std::set<std::string>>& docs) {
    Directory();
    std::vector<ZrTxEntry> entries;
    entries.reserve(docs.size());
    for (const auto& doc : docs) entries.push_back(ZrTxEntry{ZR_TX_SUBMIT_INSERT, doc.first, doc.second});
    std::vector<const ZrTxEntry*> all;
    for (const ZrTxEntry& entry : entries) all.push_back(&entry);
    int status = ZrTxWriteFile(Join(path, ZR_TX_DOCUMENTS_NAME), ZrTxImageFile(ZR_TX_FILE_DOCUMENTS, all));
    if (status == 0) {
      bksport::PathStatus(Join(path, ZR_TX_DOCUMENTS_NAME).c_str(), &seen);
      purgeFailed = false;
    }
    return status;
  }
  // A documents file gone after a failed purge was removed by a rebuild,
  // whatever the view read of it since: the view is empty, as the purge
  // would have left it, and the collection made again gets none of them.
  void Removed() {
    if (purgeFailed) documents.clear();
  }
  // The squeezed documents as the file holds them now (another engine may
  // have squeezed since): 0, or the read's status with the old ones kept.
  int ReadDocuments(bool always) {
    struct stat now;
    if (bksport::PathStatus(Join(path, ZR_TX_DOCUMENTS_NAME).c_str(), &now) != 0) {
      if (errno == ENOENT) Removed();
      return ZR_TX_ERR_NO_FILE;
    }
    if (!always && SameFile(now, seen)) return 0;
    std::vector<ZrTxEntry> entries;
    int status = ZrTxReadFile(Join(path, ZR_TX_DOCUMENTS_NAME), ZR_TX_FILE_DOCUMENTS, entries);
    if (status != 0) return status;
    documents.clear();
    for (ZrTxEntry& entry : entries) documents[entry.key] = std::move(entry.words);
    seen = now;
    return 0;
  }
  // The submissions as the pending file holds them now; a missing file
  // holds none, an unreadable one is reported and taken as none.
  int ReadPending() {
    int status = ZrTxReadFile(Join(path, ZR_TX_PENDING_NAME), ZR_TX_FILE_PENDING, pending);
    if (status == ZR_TX_ERR_NO_FILE) status = 0;
    if (status != 0) pending.clear();
    return status;
  }

  // After a failed purge the view is of the files again: the pending
  // submissions are read now, the squeezed documents at their next use
  // (every reader of them reads the file when it is not the one seen). Not
  // at once: a rebuild removes the files right after its purge, and
  // documents read back now would be written into the collection made again.
  void Reload() {
    seen = {};
    purgeFailed = true;
    ReadPending();
  }

  // Both files emptied, the collection as it was where a call fails: the
  // empty files are written and synced beside the old ones before either
  // is renamed into place. The pending file goes first, its rename made
  // lasting before the documents file's, so that a crash between the two
  // leaves the documents as last squeezed without the submissions since
  // (a state the collection had), never those submissions without the
  // documents they came after. Where the second step fails the old
  // submissions are written back (when they could be read). A failed last
  // directory sync answers the failure with the collection purged, not
  // known to last, as every write of the files does.
  int WritePurged() {
    Directory();
    const std::string pendingPath = Join(path, ZR_TX_PENDING_NAME);
    const std::string documentsPath = Join(path, ZR_TX_DOCUMENTS_NAME);
    const std::string pendingNew = pendingPath + ".tmp";
    const std::string documentsNew = documentsPath + ".tmp";
    std::vector<ZrTxEntry> old;  // none where the file is missing or damaged
    const bool oldRead = ZrTxReadFile(pendingPath, ZR_TX_FILE_PENDING, old) != ZR_TX_ERR_PERMISSION;
    if (ZrTxWriteBeside(pendingPath, ZrTxImageFile(ZR_TX_FILE_PENDING, {})) != 0) return ZR_TX_ERR_PERMISSION;
    if (ZrTxWriteBeside(documentsPath, ZrTxImageFile(ZR_TX_FILE_DOCUMENTS, {})) != 0) {
      bksport::Remove(pendingNew.c_str());
      return ZR_TX_ERR_PERMISSION;
    }
    if (bksport::Rename(pendingNew.c_str(), pendingPath.c_str()) != 0) {
      bksport::Remove(pendingNew.c_str());
      bksport::Remove(documentsNew.c_str());
      return ZR_TX_ERR_PERMISSION;
    }
    if (bksport::SyncDirectoryOf(pendingPath.c_str()) != 0 ||
        bksport::Rename(documentsNew.c_str(), documentsPath.c_str()) != 0) {
      bksport::Remove(documentsNew.c_str());
      std::vector<const ZrTxEntry*> all;
      for (const ZrTxEntry& entry : old) all.push_back(&entry);
      if (oldRead) ZrTxWriteFile(pendingPath, ZrTxImageFile(ZR_TX_FILE_PENDING, all));
      return ZR_TX_ERR_PERMISSION;
    }
    if (bksport::SyncDirectoryOf(documentsPath.c_str()) != 0) return ZR_TX_ERR_PERMISSION;
    bksport::PathStatus(documentsPath.c_str(), &seen);
    purgeFailed = false;
    return ZR_TX_OK;
  }

  struct stat seen = {};  // the documents file as last read or written
  bool purgeFailed = false;  // since the last write of the documents file
};

// The result of one search, with keys copied out of the collections, so later squeezes, purges or
// closes do not change it.
struct ZrLocalTextEngine::Hits {
  std::vector<std::pair<int, std::string>> rows;  // score and key, best first
  uint32_t processed = 0;
};

ZrLocalTextEngine::ZrLocalTextEngine() = default;

// Gateway sessions are foreign objects that the maps cannot release, so they are handed back here
// before the members go.
ZrLocalTextEngine::~ZrLocalTextEngine() {
  for (auto& session : sessions_)
    if (session.second->gatewayDefined && session.second->gateway.sessionFree != nullptr)
      session.second->gateway.sessionFree(session.second->gatewaySession);
}

// Sessions, collections, searches and removals draw from this one counter, so a handle of one kind
// is not found in the map of another. Zero is skipped on wrap-around because it means no handle.
ZrTxHandle ZrLocalTextEngine::Issue() {
  ZrTxHandle handle = next_++;
  if (next_ == 0) next_ = 1;
  return handle;
}

ZrLocalTextEngine::Session* ZrLocalTextEngine::FindSession(ZrTxHandle handle) {
  auto found = sessions_.find(handle);
  return found == sessions_.end() ? nullptr : found->second.get();
}

ZrLocalTextEngine::Collection* ZrLocalTextEngine::FindCollection(ZrTxHandle handle) {
  auto found = collections_.find(handle);
  return found == collections_.end() ? nullptr : found->second.get();
}

// The callback runs on the calling thread, with the engine's mutex held by the public operation.
// The text pointer is valid just for the length of the call, so a receiver that wants it later
// must copy it.
void ZrLocalTextEngine::Tell(const Session* session, uint16_t level, const std::string& text, int32_t number) {
  if (session == nullptr || session->record.message == nullptr) return;
  session->record.message(session->record.userData, ZrTxMessage{level, text.c_str(), number});
}

int ZrLocalTextEngine::CreateSession(const ZrTxSessionRecord& record, ZrTxHandle& session) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The out handle is zero on failure; the later operations clear theirs in the same way.
  session = 0;
  std::unique_ptr<Session> made(new (std::nothrow) Session);
  if (!made) return ZR_TX_ERR_MEMORY;
  made->record = record;
  made->home = record.home != nullptr ? record.home : "";
  made->topicSet = record.topicSet != nullptr ? record.topicSet : "";
  made->record.home = nullptr;  // the copies above hold the texts
  made->record.topicSet = nullptr;
  session = Issue();
  sessions_[session] = std::move(made);
  return ZR_TX_OK;
}

// Ends the session together with the collections opened under it, whose handles stop working.
int ZrLocalTextEngine::FreeSession(ZrTxHandle handle) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Session* session = FindSession(handle);
  if (session == nullptr) return ZR_TX_ERR_USAGE;
  // Erasing from a map invalidates the iterator, so the loop goes on from the one that erase
  // returns.
  for (auto it = collections_.begin(); it != collections_.end();)
    it = it->second->session == handle ? collections_.erase(it) : std::next(it);
  // This must come before the erase below, which destroys the record holding the callback and its
  // argument.
  if (session->gatewayDefined && session->gateway.sessionFree != nullptr)
    session->gateway.sessionFree(session->gatewaySession);
  sessions_.erase(handle);
  return ZR_TX_OK;
}

int ZrLocalTextEngine::SessionInfo(ZrTxHandle handle, ZrTxSessionInfo& info) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Session* session = FindSession(handle);
  if (session == nullptr) return ZR_TX_ERR_USAGE;
  info.version = ZR_TX_VERSION;
  info.patch = ZR_TX_PATCH;
  info.home = session->home;
  info.topicSet = session->topicSet;
  return ZR_TX_OK;
}

int ZrLocalTextEngine::DefineGateway(ZrTxHandle handle, const ZrTxGateway& gateway) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Session* session = FindSession(handle);
  if (session == nullptr || gateway.streamNew == nullptr || gateway.streamRead == nullptr ||
      gateway.streamFree == nullptr)
    return ZR_TX_ERR_USAGE;
  // A session takes one gateway for its life; a second would overwrite gatewaySession and leave
  // the first one unreleased.
  if (session->gatewayDefined) return ZR_TX_ERR_USAGE;
  void* made = nullptr;
  // sessionNew is optional, and without it gatewaySession stays null. The session's fields are set
  // after it succeeds, so a failure leaves the session without a gateway and the definition can be
  // tried again.
  if (gateway.sessionNew != nullptr &&
      gateway.sessionNew(gateway.userData, handle, gateway.name != nullptr ? gateway.name : "", made) != 0)
    return ZR_TX_ERR_GATEWAY;
  session->gateway = gateway;
  session->gatewaySession = made;
  session->gatewayDefined = true;
  return ZR_TX_OK;
}

int ZrLocalTextEngine::OpenCollection(ZrTxHandle handle, const ZrTxOpenRecord& record, ZrTxHandle& collection) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  collection = 0;
  Session* session = FindSession(handle);
  if (session == nullptr || record.path == nullptr || record.path[0] == '\0') return ZR_TX_ERR_USAGE;
  std::unique_ptr<Collection> made(new (std::nothrow) Collection);
  if (!made) return ZR_TX_ERR_MEMORY;
  made->session = handle;
  made->path = record.path;
  if (record.create) {
    if (bksport::MakeDirectory(record.path, 0700) != 0 && errno != EEXIST) {
      Tell(session, ZR_TX_LEVEL_ERROR, "collection directory cannot be made: " + made->path, errno);
      return ZR_TX_NOT_AVAILABLE;
    }
    CollectionLock lock(made->path);
    if (lock.Status() != 0) {
      Tell(session, ZR_TX_LEVEL_ERROR, "collection lock cannot be had: " + made->path, lock.Status());
      return lock.Status();
    }
    if (!IsDirectory(made->path) || made->WriteDocuments({}) != 0 || made->WritePending() != 0) {
      Tell(session, ZR_TX_LEVEL_ERROR, "collection cannot be made: " + made->path, ZR_TX_NOT_AVAILABLE);
      return ZR_TX_NOT_AVAILABLE;
    }
  } else {
    if (!IsDirectory(made->path)) return ZR_TX_ERR_NO_FILE;
    CollectionLock lock(made->path);
    if (lock.Status() != 0) {
      Tell(session, ZR_TX_LEVEL_ERROR, "collection lock cannot be had: " + made->path, lock.Status());
      return lock.Status();
    }
    int status = made->ReadDocuments(true);
    if (status != 0) {
      if (status == ZR_TX_ERR_SICK) Tell(session, ZR_TX_LEVEL_ERROR, "collection file unreadable: " + made->path, status);
      return status;
    }
    // Submissions that cannot be read are lost; the squeezed state stays.
    status = made->ReadPending();
    if (status != 0) Tell(session, ZR_TX_LEVEL_WARN, "pending submissions unreadable: " + made->path, status);
  }
  collection = Issue();
  collections_[collection] = std::move(made);
  return ZR_TX_OK;
}

int ZrLocalTextEngine::CloseCollection(ZrTxHandle handle) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return collections_.erase(handle) == 1 ? ZR_TX_OK : ZR_TX_ERR_USAGE;
}

// The document count is brought up to date from the file first, while the pending count is what
// this handle last read or wrote.
int ZrLocalTextEngine::CollectionInfo(ZrTxHandle handle, std::vector<ZrTxInfoValue>& info) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  info.clear();
  Collection* collection = FindCollection(handle);
  if (collection == nullptr) return ZR_TX_ERR_USAGE;
  collection->ReadDocuments(false);
  info.push_back({"VdkCollectionPath", collection->path});
  info.push_back({"VdkNumberDocuments", std::to_string(collection->documents.size())});
  info.push_back({"VdkNumberPending", std::to_string(collection->pending.size())});
  return ZR_TX_OK;
}

// Fills `words` when the whole stream was read; after a failed read they stay untouched, so a
// partly read document is not submitted.
int ZrLocalTextEngine::ReadDocument(Session& session, const std::string& key, std::set<std::string>& words) {
  const ZrTxGateway& gateway = session.gateway;
  void* stream = nullptr;
  if (gateway.streamNew(session.gatewaySession, key.c_str(), stream) != 0) {
    Tell(&session, ZR_TX_LEVEL_ERROR, "no gateway stream for document " + key, ZR_TX_ERR_GATEWAY);
    return ZR_TX_ERR_GATEWAY;
  }
  // Words may run across pieces: the text is gathered first.
  std::string text;
  int status = ZR_TX_OK;
  for (;;) {
    ZrTxPiece piece;
    if (gateway.streamRead(stream, piece) != 0) {
      status = ZR_TX_ERR_GATEWAY;
      break;
    }
    // Bytes carried by the end piece itself are not taken; the last content must come in a piece
    // before it.
    if (piece.end) break;
    if (piece.bytes != nullptr) text.append(piece.bytes, piece.length);
  }
  // Reached from the failed read as well as from the normal end, so an opened stream is given back
  // either way.
  gateway.streamFree(stream);
  if (status == ZR_TX_OK) ZrTxWords(text.data(), text.size(), words);
  return status;
}

int ZrLocalTextEngine::Submit(ZrTxHandle handle, uint16_t mode, const std::vector<std::string>& keys) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Collection* collection = FindCollection(handle);
  if (collection == nullptr || (mode != ZR_TX_SUBMIT_INSERT && mode != ZR_TX_SUBMIT_DELETE)) return ZR_TX_ERR_USAGE;
  Session* session = FindSession(collection->session);
  if (session == nullptr) return ZR_TX_ERR_USAGE;
  if (mode == ZR_TX_SUBMIT_INSERT && !session->gatewayDefined) return ZR_TX_ERR_GATEWAY;
  // The documents are read in the order of the keys given.
  std::vector<ZrTxEntry> added;
  for (const std::string& key : keys) {
    if (key.empty() || key.size() > ZR_TX_MAX_KEY) return ZR_TX_ERR_BAD_KEY;
    ZrTxEntry entry;
    entry.mode = mode;
    entry.key = key;
    if (mode == ZR_TX_SUBMIT_INSERT) {
      int status = ReadDocument(*session, key, entry.words);
      if (status != 0) return status;
    }
    added.push_back(std::move(entry));
  }
  collection->Directory();
  CollectionLock lock(collection->path);
  if (lock.Status() != 0) {
    Tell(session, ZR_TX_LEVEL_ERROR, "collection lock cannot be had: " + collection->path, lock.Status());
    return lock.Status();
  }
  // A collection made again gets its squeezed documents back first, as at
  // its creation: without that file it no longer opens.
  int status = collection->FindDocuments();
  if (status == ZR_TX_ERR_NO_FILE) {
    collection->Removed();
    status = collection->WriteDocuments(collection->documents);
  }
  if (status != 0) {
    Tell(session, ZR_TX_LEVEL_ERROR, "submission cannot be written: " + collection->path, status);
    return status;
  }
  // Submissions that could not be read would be written over: the read's
  // failure is answered. A damaged file is taken as none, as at the open.
  status = collection->ReadPending();
  if (status == ZR_TX_ERR_PERMISSION) {
    Tell(session, ZR_TX_LEVEL_ERROR, "pending submissions cannot be read: " + collection->path, status);
    return status;
  }
  const size_t before = collection->pending.size();
  for (ZrTxEntry& entry : added) collection->pending.push_back(std::move(entry));
  status = collection->WritePending();
  if (status != 0) {
    collection->pending.resize(before);
    Tell(session, ZR_TX_LEVEL_ERROR, "submission cannot be written: " + collection->path, status);
  }
  return status;
}

int ZrLocalTextEngine::Purge(ZrTxHandle, ZrTxHandle handle, uint16_t option) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Collection* collection = FindCollection(handle);
  if (collection == nullptr || option != ZR_TX_PURGE_ALL) return ZR_TX_ERR_USAGE;
  collection->Directory();
  // The view is emptied first: a rebuild removes the files after its purge,
  // failed or not, and a submission to the collection made again writes
  // the view's documents, which must not bring the purged ones back.
  collection->pending.clear();
  collection->documents.clear();
  CollectionLock lock(collection->path);
  int status = lock.Status();
  if (status == 0) status = collection->WritePurged();
  if (status != 0) collection->Reload();
  return status;
}

int ZrLocalTextEngine::Squeeze(ZrTxHandle, ZrTxHandle handle, uint16_t option) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Collection* collection = FindCollection(handle);
  if (collection == nullptr || option != ZR_TX_SQUEEZE) return ZR_TX_ERR_USAGE;
  collection->Directory();
  CollectionLock lock(collection->path);
  if (lock.Status() != 0) return lock.Status();
  // Documents another engine squeezed since, or submissions, that could
  // not be read are not written over: the squeeze answers the read's
  // failure instead of success.
  int status = collection->ReadDocuments(false);
  if (status == ZR_TX_ERR_PERMISSION) return status;
  status = collection->ReadPending();
  if (status == ZR_TX_ERR_PERMISSION) return status;
  if (collection->pending.empty()) return ZR_TX_OK;
  std::map<std::string, std::set<std::string>> documents = collection->documents;
  for (const ZrTxEntry& entry : collection->pending) {
    if (entry.mode == ZR_TX_SUBMIT_INSERT) documents[entry.key] = entry.words;
    else documents.erase(entry.key);
  }
  // The documents first: a crash before the pending file is emptied folds
  // the same submissions in once more, with the same result.
  status = collection->WriteDocuments(documents);
  if (status != 0) return status;
  collection->documents.swap(documents);
  collection->pending.clear();
  return collection->WritePending();
}

int ZrLocalTextEngine::Search(ZrTxHandle handle, const ZrTxSearchRecord& record, ZrTxHandle& search) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  search = 0;
  if (FindSession(handle) == nullptr || record.text == nullptr || record.collections.empty()) return ZR_TX_ERR_USAGE;
  std::unique_ptr<Hits> hits(new (std::nothrow) Hits);
  if (!hits) return ZR_TX_ERR_MEMORY;
  const bool all = IsAll(record.text);
  std::set<std::string> words;
  if (!all) {
    ZrTxWords(record.text, std::char_traits<char>::length(record.text), words);
    // A query of blanks or punctuation alone has no words; stopping here also keeps the score's
    // division below from dividing by zero.
    if (words.empty()) return ZR_TX_ERR_QUERY;
  }
  for (ZrTxHandle h : record.collections) {
    Collection* collection = FindCollection(h);
    if (collection == nullptr) return ZR_TX_ERR_USAGE;
    // Picks up squeezes made by other engines, at the cost of one stat when nothing changed.
    collection->ReadDocuments(false);
    for (const auto& doc : collection->documents) {
      ++hits->processed;
      int score = 100;
      if (!all) {
        size_t held = 0;
        // Both sides are sets, so repeated words count once. For the query "red blue green", a
        // document holding red and blue has held 2 and scores 2 * 100 / 3 = 66, so a threshold of
        // 70 drops it. A document with none of the words is left out even at threshold 0.
        for (const std::string& word : words) held += doc.second.count(word);
        if (held == 0) continue;
        score = static_cast<int>(held * 100 / words.size());
      }
      if (score < record.threshold) continue;
      hits->rows.emplace_back(score, doc.first);
    }
  }
  // The stable sort keeps equal scores in the order they were found: by collection as listed in
  // the record, then by key. Paging through batches relies on this fixed order.
  std::stable_sort(hits->rows.begin(), hits->rows.end(),
                   [](const std::pair<int, std::string>& a, const std::pair<int, std::string>& b) {
                     return a.first > b.first;
                   });
  search = Issue();
  searches_[search] = std::move(hits);
  return ZR_TX_OK;
}

int ZrLocalTextEngine::FreeSearch(ZrTxHandle search) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return searches_.erase(search) == 1 ? ZR_TX_OK : ZR_TX_ERR_USAGE;
}

int ZrLocalTextEngine::SearchInfo(ZrTxHandle search, ZrTxSearchInfo& info) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto found = searches_.find(search);
  if (found == searches_.end()) return ZR_TX_ERR_USAGE;
  info.hits = static_cast<uint32_t>(found->second->rows.size());
  info.processed = found->second->processed;
  return ZR_TX_OK;
}

int ZrLocalTextEngine::ReadBatch(ZrTxHandle session, const ZrTxBatchRecord& record, ZrTxBatch& batch) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  batch = ZrTxBatch();
  auto found = searches_.find(record.search);
  // The column limit matches the 16-bit numColumns, which would otherwise be cut short and upset
  // the cell positions.
  if (FindSession(session) == nullptr || found == searches_.end() || record.count > ZR_TX_MAX_BATCH ||
      record.columns.empty() || record.columns.size() > 0xFFFF)
    return ZR_TX_ERR_USAGE;
  const auto& rows = found->second->rows;
  batch.numColumns = static_cast<uint16_t>(record.columns.size());
  // With 12 hits, first 10 and count 5, rows 10 and 11 are read. A start past the last hit gives
  // an empty batch and still succeeds. Comparing the difference with count avoids the overflow
  // that first + count could have.
  for (uint32_t r = record.first; r < rows.size() && r - record.first < record.count; ++r) {
    for (const std::string& column : record.columns) {
      if (column == "SCORE") batch.cells.push_back(std::to_string(rows[r].first));
      else if (column == "VdkVgwKey") batch.cells.push_back(rows[r].second);
      else batch.cells.emplace_back();
    }
    ++batch.numRows;
  }
  return ZR_TX_OK;
}

// Numbers are positions in the current key order, so a squeeze that adds or removes a smaller key
// shifts them.
int ZrLocalTextEngine::DocumentKey(ZrTxHandle handle, uint32_t number, std::string& key) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  key.clear();
  Collection* collection = FindCollection(handle);
  if (collection == nullptr) return ZR_TX_ERR_USAGE;
  collection->ReadDocuments(false);
  if (number == 0 || number > collection->documents.size()) return ZR_TX_ERR_BAD_KEY;
  auto it = collection->documents.begin();
  // Map iterators move one step at a time, so the cost grows with the number.
  std::advance(it, number - 1);
  key = it->first;
  return ZR_TX_OK;
}

// Just notes the path under a new handle; the disk is untouched until EndRemoval.
int ZrLocalTextEngine::BeginRemoval(ZrTxHandle session, const char* path, ZrTxHandle& removal) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  removal = 0;
  if (FindSession(session) == nullptr || path == nullptr || path[0] == '\0') return ZR_TX_ERR_USAGE;
  removal = Issue();
  removals_[removal] = path;
  return ZR_TX_OK;
}

int ZrLocalTextEngine::EndRemoval(ZrTxHandle removal) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto found = removals_.find(removal);
  if (found == removals_.end()) return ZR_TX_ERR_USAGE;
  const std::string path = found->second;
  removals_.erase(found);
  for (const char* name : {ZR_TX_DOCUMENTS_NAME, ZR_TX_PENDING_NAME, ZR_TX_LOCK_NAME}) {
    bksport::Remove(Join(path, name).c_str());
    bksport::Remove((Join(path, name) + ".tmp").c_str());
  }
  if (bksport::RemoveDirectory(path.c_str()) != 0 && errno != ENOENT) return ZR_TX_ERR_PERMISSION;
  return ZR_TX_OK;
}

size_t ZrLocalTextEngine::OpenSessions() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return sessions_.size();
}

size_t ZrLocalTextEngine::OpenCollections() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return collections_.size();
}

size_t ZrLocalTextEngine::OpenSearches() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return searches_.size();
}

ZrTextEngine* ZrDefaultTextEngine() {
  // The language makes this first-use initialization happen once even with several threads. As the
  // object is never deleted, its destructor does not run at exit, and gateway sessions still open
  // then are not handed back.
  static ZrLocalTextEngine* engine = new ZrLocalTextEngine;  // lives as long as the process
  return engine;
}
