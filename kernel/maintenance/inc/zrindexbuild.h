// The build tasks of a database's indexes and extents: one scan over the
// objects of a class and its derived classes that stores the index entries
// of one or more entries of the database's index description list. The
// update from a new dictionary revision runs its tasks at once; the online
// index building runs them in small steps from the database's scheduler
// while applications go on, and keeps each entry's resume position in the
// description list so that a build cut short by a close goes on at the
// next open.
#ifndef ZRINDEXBUILD_H
#define ZRINDEXBUILD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrobjid.h"
#include "zrsched.h"
#include "zrstring.h"

class ADAMIterator;
class MemFile;
class ZrBucketCru;
class ZrDBIdxDescEntry;
class ZrLocalAdmin;
class ZrLocalBucket;
class ZrMetaPersClass;
class ZrTransaction;
class ZrTransactionResource;

// The counters of an update or of an online build.
struct ZrIndexBuildProgress {
  long toVisit = 0;    // objects to visit
  long visited = 0;    // objects visited
  long updated = 0;    // objects whose entries were stored
  long deleted = 0;    // objects deleted for violating an index
  long defect = 0;     // objects that could not be indexed
  long destroyed = 0;  // extents and index trees destroyed
};

class ZrOnlineIndexTaskList;

class ZrIndexBuildTask {
 public:
  enum Kind { kUpdate = 0, kOnline = 1, kDestroy = 2 };
  // Objects per step of an update.
  static const int32_t kUpdateStep = 32;

  ZrIndexBuildTask(ZrOnlineIndexTaskList* list, uint32_t classNumber, int kind);
  ~ZrIndexBuildTask();

  // The entry (class number and index name) joins the task.
  void Add(const ZrString& indexName);
  // One step over at most `count` objects: 0 while objects remain, -2005
  // once the scan has ended and the completion is reported, another
  // negative code when the task failed (reported; its entries took the
  // failure state).
  int Step(int32_t count);

  uint32_t GetClassNumber() const { return classNumber_; }
  int GetKind() const { return kind_; }
  size_t GetNumEntries() const { return names_.size(); }
  long GetVisited() const { return visited_; }
  // Whether an object of this class belongs to the task's hierarchy.
  bool InHierarchy(const ZrClassId& id);

 private:
  ZrIndexBuildTask(const ZrIndexBuildTask&) = delete;
  ZrIndexBuildTask& operator=(const ZrIndexBuildTask&) = delete;

  // The task's entries as they stand in the description list now (an
  // entry that left the list is skipped).
  std::vector<ZrDBIdxDescEntry*> Entries() const;
  int Announce();
  int Prepare();
  // The next object of the scan into `ref`: 0, or -2005 at its end.
  int Next(ZrRef& ref);
  // The next record of the data file that holds an object of the
  // hierarchy: 0, or -2005 at the file's end.
  int NextRecord(ZrRef& ref);
  // The objects of the hierarchy that the online entries still wait for,
  // gathered from the records in identifier order: 0, or -2005 when none
  // is left.
  int Gather();
  // Whether any online entry still waits for the object.
  bool Pending(const ZrObjId& id) const;
  // Moves the resume positions of the online entries past the object.
  void Passed(const ZrObjId& id);
  int Index(ZrRef& ref);
  // The step of a destroy task: the entry's tree deleted.
  int Destroy();
  int Complete();
  int Fail(int code, const ZrRef& ref);
  std::string EntryText(const ZrDBIdxDescEntry& entry) const;

  ZrOnlineIndexTaskList* list_;
  uint32_t classNumber_;
  int kind_;
  std::vector<ZrString> names_;           // index names ("" the extent)
  std::vector<uint32_t> derived_;         // class numbers of the hierarchy
  std::vector<uint32_t> outside_;         // class numbers known to be outside
  ZrLocalBucket* bucket_ = nullptr;       // the class bucket (the database's)
  ZrBucketCru* cursor_ = nullptr;         // over the class extent
  std::unique_ptr<ADAMIterator> records_;  // over the data file
  std::unique_ptr<MemFile> record_;
  bool gathering_ = false;                 // an online extent build: over `gathered_`
  std::vector<ZrRef> gathered_;            // in identifier order
  size_t gatheredAt_ = 0;                  // the next one of `gathered_`
  bool started_ = false;
  bool announced_ = false;
  long visited_ = 0;
  long updated_ = 0;
};

// The description entries waiting for a task and the tasks of one update
// or one online build.
class ZrOnlineIndexTaskList {
 public:
  explicit ZrOnlineIndexTaskList(ZrLocalAdmin* admin);
  ~ZrOnlineIndexTaskList();

  // The entry waits for a task.
  void Queue(uint32_t classNumber, const ZrString& indexName);
  size_t GetNumQueued() const { return queued_.size(); }
  // Groups the queued entries into tasks of the kind: entries of one class
  // hierarchy with the same resume positions share a task, an entry to be
  // destroyed has one of its own. The number of tasks made.
  int FormTasks(int kind);
  size_t GetNumTasks() const { return tasks_.size(); }
  ZrIndexBuildTask* GetTask(size_t position) const { return tasks_[position].get(); }
  void RemoveTask(size_t position);

  ZrLocalAdmin* GetAdmin() const { return admin_; }
  ZrTransactionResource* GetResource() const { return resource_; }
  void SetResource(ZrTransactionResource* resource) { resource_ = resource; }
  ZrIndexBuildProgress& GetProgress() { return progress_; }
  // The objects the tasks will visit, counted over the data file.
  long CountObjects();

 private:
  ZrOnlineIndexTaskList(const ZrOnlineIndexTaskList&) = delete;
  ZrOnlineIndexTaskList& operator=(const ZrOnlineIndexTaskList&) = delete;

  struct Queued {
    uint32_t classNumber;
    ZrString indexName;
  };
  ZrLocalAdmin* admin_;
  ZrTransactionResource* resource_ = nullptr;
  ZrIndexBuildProgress progress_;
  std::vector<Queued> queued_;
  std::vector<std::unique_ptr<ZrIndexBuildTask>> tasks_;
};

// The scheduler task of the online index building: each run performs one
// step of its first build task, in the transaction "OnlineIndexTask" of its
// own, under the lock "OnlineIndexingTask".
class ZrOnlineIndexingTask : public ZrTask {
 public:
  // Takes over the list.
  ZrOnlineIndexingTask(ZrLocalAdmin* admin, ZrOnlineIndexTaskList* list);
  ~ZrOnlineIndexingTask() override;
  int Run() override;
  ZrString GetName() override;

  // "onlineIndexTaskAmount", read once per process (100; 0 taken as 1).
  static int32_t Amount();

 private:
  ZrLocalAdmin* admin_;
  std::unique_ptr<ZrOnlineIndexTaskList> list_;
  std::unique_ptr<ZrTransaction> transaction_;
};

#endif
