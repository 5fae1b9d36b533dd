// The database lock file: a text file beside the data file that lists the
// applications that have the database open, with their open modes and the
// protocols through which a server offers it. Its name, its format, the
// parser and writer, and the administration calls that read, test and
// remove it by the data file's path. Taking and releasing it are the root
// block's (zrrootblk.h).
//
// Format: lines ended by "\n", written from the start of the file and not
// truncated; a line that begins with "#" is a comment, skipped wherever a
// line may begin. Tokens end at a tab, a newline, a blank or a comma;
// numbers are read with automatic base.
//   "# database lock file"
//   "0x%x"                    magic 0xfade, compared as 16 bits
//   "# number of apps"
//   "%ld"                     application entries
//   per application:
//     "# names and openmode"
//     "%s,%s,%hd"             logical name, data file path, open mode
//     "# number of protocols"
//     "%ld"                   protocol entries
//     per protocol:
//       "# protocol"
//       "%s,%s,%s,%s,%s"      the five strings of the protocol
//   "# end of database lock file"
#ifndef ZRLOCKFILE_H
#define ZRLOCKFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "zrlinkedlist.h"
#include "zrstring.h"

const uint16_t ZR_LOCK_FILE_MAGIC = 0xfade;

// One protocol of an application: five strings ("none" and the host name
// for a local base).
class ZrLF_Protocol : public ZrLinkedListItem {
 public:
  ZrString text[5];
  int operator==(const ZrLF_Protocol& other) const;
};

// One application that has the database open.
class ZrLF_Apps : public ZrLinkedListItem {
 public:
  ZrLinkedList protocols;  // of ZrLF_Protocol, owned
  ZrString logicalName;
  ZrString physicalName;
  int16_t openMode = 0;

  ZrLF_Protocol* FirstProtocol() const { return static_cast<ZrLF_Protocol*>(protocols.First()); }
};

// The entries of a lock file, owned.
class ZrLockFileInfo : public ZrLinkedList {
 public:
  ZrLF_Apps* FirstApp() const { return static_cast<ZrLF_Apps*>(First()); }
  static ZrLF_Apps* NextApp(const ZrLF_Apps* app) { return static_cast<ZrLF_Apps*>(app->Next()); }
  int Count() const;
};

// What the lock file asks of the running database server of the process:
// the protocols it listens on. The server registers itself as the current
// one; in every other program there is none.
class ZrServerProtocols {
 public:
  virtual ~ZrServerProtocols();
  virtual int GetNumProtocols() const = 0;
  // The five strings of protocol `index`.
  virtual void GetProtocol(int index, ZrLF_Protocol& protocol) const = 0;
  static ZrServerProtocols*& Current();
};

// The lock file of a data file: the first character of the extension
// becomes "_" (objects.dat: objects._at); a last component without an
// extension (or whose only dot begins the path) gets "._lf".
std::string LockFileName(const std::string& dataFile);

// Parses a lock file's text, appending its entries to `info` (made when
// null). -2702 for an empty text, a malformed number or a count larger than
// the lines left; -2703 for a wrong magic number.
int ReadLockFile(const char* text, size_t length, ZrLockFileInfo*& info);
// The text of the entries.
std::string FormatLockFile(const ZrLockFileInfo* info);

// Deletes the lock file: -2031 without the data file, 0 without a lock
// file, -2702 when it cannot be deleted.
int RemoveLockFile(const ZrString& dataFile);
// 1 when the data file and its lock file exist.
int LockFilePresent(const ZrString& dataFile);
// The entries of the lock file, owned by the caller (null first): -2031
// without the data file, -2704 without a lock file, -2702 when it cannot be
// read.
int GetLockFileInfoByPath(const ZrString& dataFile, ZrLockFileInfo*& out);

#endif
