// The swap space of the collector: a private directory made on first need
// under $TMP or $TEMP (else $TMPDIR or /tmp) that holds the swap database
// "gcbase" with its dictionary "gcschema". Its class "ZrJPage" keeps
// displaced mark-bitmap pages under their 64-bit page number ("pageNo",
// index "byPageNo"), its class "ZrJStackFrame" mark-stack frames under
// their frame number ("m_nFrameNo", index "bym_nFrameNo"), each reference
// of a frame as five words written field by field. Destroying it deletes
// the swap database and removes the directory with everything in it.
#ifndef ZRJSTORAGE_H
#define ZRJSTORAGE_H

#include <cstdint>
#include <memory>
#include <string>

#include "zrbase.h"
#include "zrjmark.h"

class ZrAllSet;
class ZrApplicationOutput;
class ZrMetaPersClass;
class ZrObject;
class ZrTransaction;

class ZrJStorage : public ZrJSwap {
 public:
  // Makes the swap space with the sizes of `owner` (the defaults without
  // one), which also takes the reports of broken invariants.
  explicit ZrJStorage(ZrApplicationOutput& output, ZrJMarkOwner* owner = nullptr);
  ~ZrJStorage() override;
  ZrJStorage(const ZrJStorage&) = delete;
  ZrJStorage& operator=(const ZrJStorage&) = delete;

  ZrJPage* LoadPage(uint64_t number) override;
  void SavePage(ZrJPage& page) override;
  void LoadFrame(ZrJStackFrame& frame) override;
  void SaveFrame(ZrJStackFrame& frame) override;
  int32_t GetStatus() const override { return status_; }

  const std::string& GetDirectory() const { return directory_; }
  const std::string& GetDatabaseName() const { return databaseName_; }
  const std::string& GetDictionaryName() const { return dictionaryName_; }
  int32_t GetPagesLoaded() const { return pagesLoaded_; }
  int32_t GetPagesSaved() const { return pagesSaved_; }
  int32_t GetFramesLoaded() const { return framesLoaded_; }
  int32_t GetFramesSaved() const { return framesSaved_; }

 private:
  void Fail(int32_t code) {
    if (status_ >= 0 && code < 0) status_ = code;
  }
  // The steps of the construction: false when one failed (its code kept).
  bool CreateDictionary();
  bool CreateDatabase();
  bool FindClasses();
  // One page or frame operation in its own transaction of the swap base.
  bool BeginSwap();
  void EndSwap();
  // The extent of the class sorted by the index, made on first use.
  ZrAllSet* Extent(std::unique_ptr<ZrAllSet>& extent, const char* className, const char* indexName);
  // The stored object with the key (null when there is none, or after an
  // error: see the status); `found` tells which.
  ZrObject* Find(ZrAllSet& extent, char type, void* key, bool& found);
  // A new object of the class, assigned to the swap base.
  ZrObject* Make(ZrMetaPersClass* cls);
  // The stored object is given back (found) or forgotten (new).
  void Release(ZrAllSet& extent, ZrObject* object, bool found);

  int32_t status_ = 0;
  ZrApplicationOutput& output_;
  ZrJMarkOwner* owner_;
  int32_t pageWords_ = 1024;
  int32_t frameSize_ = 1024;
  ZrBase base_;
  ZrMetaPersClass* pageClass_ = nullptr;  // the dictionary's
  ZrMetaPersClass* frameClass_ = nullptr;
  std::unique_ptr<ZrAllSet> pages_;
  std::unique_ptr<ZrAllSet> frames_;
  std::unique_ptr<ZrTransaction> transaction_;
  ZrTransaction* previous_ = nullptr;
  std::string directory_;
  std::string databaseName_;
  std::string dictionaryName_;
  int32_t pagesLoaded_ = 0;
  int32_t pagesSaved_ = 0;
  int32_t framesLoaded_ = 0;
  int32_t framesSaved_ = 0;
};

#endif
