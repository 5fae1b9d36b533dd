// One section of a configuration tree in memory: its name, its place among
// its parent's children (in the order they were made) and its tuples.
#ifndef ZRCFGSECTION_H
#define ZRCFGSECTION_H

#include "zrparset.h"
#include "zrstring.h"

class ZrConfig;

class ZrConfigSection {
 public:
  ZrConfigSection(const ZrString& sectionName, ZrConfig* configuration, ZrConfigSection* parentSection);
  // Deletes the children (without recursion, whatever the depth).
  ~ZrConfigSection();

  // Names compare with EqualsIgnoreLanguage: case counts.
  ZrConfigSection* FindChild(const ZrString& childName) const;
  // A new last child; null without memory.
  ZrConfigSection* AppendChild(const ZrString& childName);
  ZrConfigSection* Child(int index) const;
  int ChildCount() const;
  void DeleteChildren();

  ZrString name;
  ZrConfig* config;
  ZrConfigSection* parent;
  ZrConfigSection* firstChild = nullptr;
  ZrConfigSection* nextSibling = nullptr;
  ZrParameterSet tuples{1};

 private:
  ZrConfigSection(const ZrConfigSection&) = delete;
  ZrConfigSection& operator=(const ZrConfigSection&) = delete;
};

#endif
