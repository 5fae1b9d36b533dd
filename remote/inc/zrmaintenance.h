// The server side of the database maintenance requests: the kernel's
// maintenance work on an opened base behind one interface (so that a
// server can be run against another implementation of it), the exchange
// of a database file for the copy a reorganisation wrote, and the rule for
// the names that an ordinary connection may give.
#ifndef ZRMAINTENANCE_H
#define ZRMAINTENANCE_H

#include <string>

#include "zrstring.h"

class ZrBase;
class ZrIndexDataStreamContainer;
class ZrParameterSet;

// The maintenance work on a base that a maintenance opening gave. The
// default forms run the kernel's administration object of the base
// (-2008 when the base has none).
class ZrMaintenanceWork {
 public:
  virtual ~ZrMaintenanceWork();

  // The kernel's answer to a maintenance opening with that running mode
  // (the table's result; a derived form may stand in for the kernel).
  virtual int Opened(ZrBase* base, unsigned short runningMode, int result);
  virtual int CheckReorgDiskSpace(ZrBase* base);
  // -2257 when recovery is off.
  virtual int RecoveryState(ZrBase* base, ZrParameterSet& state);
  virtual int DisableRecovery(ZrBase* base);
  virtual int EnableRecovery(ZrBase* base);
  virtual int ConfigureRecovery(ZrBase* base, const ZrParameterSet& state);
  // Sets (on) or clears the recovery-suppressed mark of the database.
  virtual int SuppressRecovery(ZrBase* base, bool on);
  virtual int IsRootBlockPropertySet(ZrBase* base, unsigned short mask);
  // The index data streams and the checksum scan of the data file.
  virtual int Scan(ZrBase* base, ZrIndexDataStreamContainer*& streams);
  virtual int Reorg(ZrBase* base, const ZrParameterSet* parameters, ZrIndexDataStreamContainer* streams);
  virtual int ReIndex(ZrBase* base, const ZrParameterSet* parameters, ZrIndexDataStreamContainer* streams);
  virtual int UpdateIndex(ZrBase* base, const ZrParameterSet* parameters);
  virtual int Defragment(ZrBase* base, unsigned long flags);
  // 1 with the database file and the copy that the work wrote, else 0.
  virtual int GetReorgFileNames(ZrBase* base, ZrString& databaseFile, ZrString& copy);
  // Every object converted to the current class versions.
  virtual int ConvertObjects(ZrBase* base);

  // The work that the server runs; installing null restores the kernel's.
  // Returns the previous one (null for the kernel's).
  static ZrMaintenanceWork* Install(ZrMaintenanceWork* work);
  static ZrMaintenanceWork* Get();
};

// Replaces `databaseFile` by `copy` in one rename, so that a crash leaves
// either the old or the new file under the name, then syncs the
// directory. A failed rename is the result (-2212) and the copy is
// deleted; a failed directory sync is the result after the file was
// replaced. A copy that grew past its size limit into further parts is
// refused (-2610) and goes with its parts: they carry names of its own,
// which the database file's name does not find.
int ZrReplaceDatabaseFile(const std::string& databaseFile, const std::string& copy);
// Called before the rename (1) and after it, before the directory sync
// (2): the points at which a test stops the process. Null switches it off.
void ZrSetReplaceDatabaseFileHook(void (*hook)(int step));

// A name that a connection gives for a database or a file on the server:
// on a connection that is not a superuser connection, absolute paths and
// names with a ".." component are refused with -2031; else 0.
int ZrCheckMaintenanceName(const ZrString& name, bool superuser);

#endif
