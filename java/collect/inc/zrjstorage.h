// The swap space of the collector: a private directory made on first need
// under $TMP or $TEMP (else $TMPDIR or /tmp) that holds the swap database
// "gcbase" with its dictionary "gcschema", where mark-stack frames and
// displaced mark-bitmap pages are kept. Destroying it removes the
// directory with everything in it.
#ifndef ZRJSTORAGE_H
#define ZRJSTORAGE_H

#include <cstdint>
#include <string>

#include "zrjmark.h"

class ZrApplicationOutput;

class ZrJStorage : public ZrJSwap {
 public:
  explicit ZrJStorage(ZrApplicationOutput& output);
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
    if (status_ >= 0) status_ = code;
  }

  int32_t status_ = 0;
  ZrApplicationOutput& output_;
  std::string directory_;
  std::string databaseName_;
  std::string dictionaryName_;
  int32_t pagesLoaded_ = 0;
  int32_t pagesSaved_ = 0;
  int32_t framesLoaded_ = 0;
  int32_t framesSaved_ = 0;
};

#endif
