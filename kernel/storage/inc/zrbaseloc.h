// The location of a database: its logical and physical names turned into
// the paths of its files (data file, index file, the dictionary's files,
// the index and bucket files of classes). Both "\" and "/" separate path
// components on input; "/" is written.
#ifndef ZRBASELOC_H
#define ZRBASELOC_H

#include <cstdint>

#include "zrstring.h"

class ZrBase;

// The file names of a database and of a dictionary.
#define ZR_DATA_FILE "objects.dat"
#define ZR_DICT_DATA_FILE "_objects.dat"
#define ZR_INDEX_FILE "objects.idx"
#define ZR_DICT_INDEX_FILE "_objects.idx"
#define ZR_REORG_EXTENSION "reo"
#define ZR_CLASS_INDEX_FILE "%05d.%s"       // class number, "idx"
#define ZR_DICT_CLASS_INDEX_FILE "_%05d.%s"
#define ZR_CLASS_BUCKET_FILE "%05d_%s"      // class number, a name
#define ZR_DICT_CLASS_BUCKET_FILE "_%05d_%s"

class ZrBaseLocation {
 public:
  // Bits of the flag word.
  static constexpr uint16_t kFile = 0x01;            // the physical name is the data file itself
  static constexpr uint16_t kDictionary = 0x02;      // the database is a dictionary
  static constexpr uint16_t kAsGiven = 0x04;         // the name is taken without asking the file system
  static constexpr uint16_t kReorganisation = 0x08;  // the second data file of a reorganisation

  // Flag word 0.
  ZrBaseLocation() = default;
  // Flag word 0x02 when the base is a dictionary, else 0.
  explicit ZrBaseLocation(ZrBase* base);

  ZrBaseLocation& ExpBaseIsADictionary() { return flags_ |= kDictionary, *this; }
  ZrBaseLocation& ExpBaseIsAFile() { return flags_ |= kFile, *this; }
  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t bits) { flags_ |= bits; }
  void ClearFlags(uint16_t bits) { flags_ &= static_cast<uint16_t>(~bits); }

  // Splits `path` at its last separator: -2019 for a path shorter than 2
  // characters or without a separator. A trailing separator with `flag` 0
  // only gives the path without it as `head`.
  static int CutLastPathComponent(const ZrString& path, ZrString& head, ZrString& last, unsigned short flag);
  // The database that a physical name names: the directory of a data file
  // named "objects..." or "_objects..." (-2019 when marked as a file, -2095
  // for a dictionary's data file of a database that is not one).
  int ConstructPhysicalName(const ZrString& logical, const ZrString& physical, ZrString& result) const;
  // The data file's path for a name (-2031 when the name must exist and
  // does not); sets or clears kFile from the file system.
  int Resolve(ZrString& result, const ZrString& name);
  // A dictionary name "." or "." and one separator becomes the base's
  // logical name (its directory when that ends in "objects.dat").
  static void ConstructDictionaryName(ZrBase* base, ZrString& name);
  // The directory against which the dictionary of a base is opened: the
  // database's directory for a base named by its data file, else the
  // physical name itself. The process's current directory is not changed.
  static ZrString DictionaryDirectory(ZrBase* base);
  // `name` when absolute, else joined to DictionaryDirectory.
  static ZrString DictionaryPath(ZrBase* base, const ZrString& name);
  // The block store's open flags for an open mode; 0.
  static int ComputePhysicalOpenMode(unsigned short openMode, unsigned short& physicalMode, unsigned short force);
  // The index file's path: -1 for a location marked as a file.
  int ConstructIndexFileName(ZrBase* base, ZrString& result) const;
  // Creates the missing directories of a database (the directory of `name`
  // for a location marked as a file); -2019 removes again what it created.
  int ResolveIndexLocation(const ZrString& name, ZrString* directory);

 private:
  uint16_t flags_ = 0;
};

#endif
