// The generic key extractor: the kernel's own index-key extractor, the one
// registered under "generic". It turns an object, or the part of it below a
// member path, into a text stream of its member values for explicit and
// full-text indexes: strings as their characters, blobs as their bytes,
// other basic values as the type manager prints them, each followed by one
// blank. The persistent parameters of the index choose what is taken:
// "excludeMembers", "includeMembers" and "includeType" (the string type
// alone when none is given). Key "genericIndexExtractor" of section "debug"
// traces every call on the console.
#ifndef ZRGENKEYEXT_H
#define ZRGENKEYEXT_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "zrkeyext.h"
#include "zrwalker.h"

class smp_io;

class GenericIndexKeyExtractor : public ZrIndexKeyExtractor {
 public:
  GenericIndexKeyExtractor();
  ~GenericIndexKeyExtractor() override;
  // "generic".
  const ZrString& GetName() const override;
  // Walks the object from the class of `handle` (the object's own class
  // without one) and appends the values taken to `stream`: 0; -2002 without
  // object or class.
  int FillKeyStream(ZrObject* object, ZrMetaTypeHandle* handle, ZrMemberPath* path, ZrIndexDataStream& stream,
                    ZrParameterSet& persistentParameters, const ZrParameterSet* transientParameters) override;
  using ZrIndexKeyExtractor::FillKeyStream;
  int CanFillFromBuffer() const override;
  int CanFillFromObject() const override;
};

// The walker of one FillKeyStream call.
class GenericIndexExtractorWalker : public ZrObjectWalker {
 public:
  GenericIndexExtractorWalker(ZrTypeMgr* types, ZrIndexDataStream* stream, ZrMemberPath* path);
  ~GenericIndexExtractorWalker() override;

  int HandleMember(void* address, ZrMember* member) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;

  void Exclude(const ZrString& name) { exclude_.push_back(name.StrGet()); }
  void Include(const ZrString& name) { include_.push_back(name.StrGet()); }
  // The type ids whose values are taken (the string type until set).
  void SetIncludeTypes(const std::vector<char>& types) { includeTypes_ = types; }
  const std::vector<char>& GetIncludeTypes() const { return includeTypes_; }
  // Remembers an object as followed: false when it was already.
  bool FirstVisit(ZrObject* object);

 private:
  bool Listed(const std::vector<std::string>& names, const ZrMember* member) const;
  // Appends the bytes and one blank to the stream.
  void Take(const char* bytes, uint32_t length);

  ZrIndexDataStream* stream_;
  ZrMemberPath* path_;
  unsigned long depth_ = 0;
  std::vector<std::string> exclude_;
  std::vector<std::string> include_;
  std::vector<char> includeTypes_;
  // The references followed (objects without identity by their address).
  std::set<std::pair<uint64_t, uint64_t>> visited_;
  ZrMember* current_ = nullptr;
};

#endif
