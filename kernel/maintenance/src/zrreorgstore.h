// The per-object work of the reorganisation's store phase, shared with the
// index building of a database update and of the online building: an
// object's extent entries and member-index keys made again from its stored
// image. Which indexes take the keys is decided by each index's state and
// the transaction resource's flags, so the same walk rebuilds every tree
// of a reorganisation or only the trees an update builds.
#ifndef ZRREORGSTORE_H
#define ZRREORGSTORE_H

#include <cstdint>
#include <string>

class FileTransactionManager;
class MemFile;
class ZrLocalAdmin;
class ZrLocalBucket;
class ZrMetaPersClass;
class ZrMgr;
class ZrPersClassBuffer;
class ZrTransactionResource;
class ZrRef;
class ZrString;

// The class description of a record's class: the newest version of its
// class number, else the exact version; null when there is none.
ZrMetaPersClass* ZrReorgClassOf(ZrMgr* buckets, const ZrRef& ref, ZrLocalBucket*& bucket);
// One stored record (the data file's record prefix, the record header, the
// class images) entered into the extents and member indexes. With buffer
// checks the image is walked by the check walker first. -2003 without a
// class; a failure of a member index leaves no extent entry behind.
int ZrReorgRestoreObject(ZrLocalAdmin* admin, ZrTransactionResource* resource, ZrMgr* buckets, MemFile& record,
                         uint32_t prefix, ZrRef& ref, bool checkBuffers);
// The same for an object already read into a buffer.
int ZrReorgRestoreBuffer(ZrLocalAdmin* admin, ZrTransactionResource* resource, ZrLocalBucket* bucket,
                         ZrMetaPersClass* persClass, ZrPersClassBuffer& buffer, ZrRef& ref, bool checkBuffers);

// Texts of the runs' notices: a string's characters (empty for none), a
// reference as it prints, and a number put into a format.
std::string ZrReorgText(const ZrString& text);
std::string ZrReorgPrinted(const ZrRef& ref);
std::string ZrReorgFormat(const char* format, long value);

// The collecting transaction of a run over many objects: the base's
// internal transaction, committed and begun again whenever it holds more
// than the cache (always without one) or the caller's count is reached.
// One still open at destruction is aborted.
class ZrReorgCollector {
 public:
  ZrReorgCollector(FileTransactionManager* manager, int32_t cacheKB);
  ZrReorgCollector(const ZrReorgCollector&) = delete;
  ZrReorgCollector& operator=(const ZrReorgCollector&) = delete;
  ~ZrReorgCollector();
  int Begin();
  int Commit();
  void Abort();
  bool Full(bool countReached) const;
  // Commits and begins again when full.
  int Renew(bool countReached);

 private:
  FileTransactionManager* manager_;
  uint32_t limit_;
  bool open_ = false;
};

#endif
