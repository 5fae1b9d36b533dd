// The kernel's process-wide constants, built once on first use and kept
// until the library is unloaded: the texts of section names, keys,
// separators, file names, dictionary words and link-error formats that the
// other parts of the kernel compare against, the lengths of the alias
// markers, the value of ZRSHOWOPTTIMES as read once, the default objects
// other parts hand out (dictionary version information, the invalid class
// id, an exception callback) and the stored sizes of a record header and a
// reference.
#ifndef ZRKCONST_H
#define ZRKCONST_H

#include <cstddef>
#include <cstdint>

#include "zrcallbk.h"
#include "zrdictvers.h"
#include "zrstring.h"

class ZrClassId;

class ZrKernelConstants {
 public:
  ZrKernelConstants();
  ZrKernelConstants(const ZrKernelConstants&) = delete;
  ZrKernelConstants& operator=(const ZrKernelConstants&) = delete;

  // Configuration section and key names.
  ZrString servers;  // "servers"
  ZrString name;  // "name"
  ZrString service;  // "service"
  ZrString protocol;  // "protocol"
  ZrString databases;  // "databases"
  ZrString schemata;  // "schemata"
  ZrString defaultDatabasePath;  // "defaultDatabasePath"
  ZrString enableClientMapping;  // "enableClientMapping"
  ZrString timeOut;  // "timeOut"
  ZrString clientName;  // "clientName"
  ZrString useCheckSums;  // "useCheckSums"
  ZrString backupAgent;  // "backupAgent"
  ZrString replicatorAgent;  // "replicatorAgent"
  ZrString traceAgent;  // "traceAgent"
  ZrString replicaManager;  // "replicaManager"
  ZrString debug;  // "debug"
  ZrString variables;  // "variables"
  ZrString eventlog;  // "eventlog"
  ZrString createLockFile;  // "createLockFile"
  ZrString none;  // "none"
  ZrString accessPatterns;  // "accessPatterns"

  // Options of the database check.
  ZrString recordLevel;  // "recordLevel"
  ZrString indexRecordLevel;  // "indexRecordLevel"
  ZrString freeStore;  // "freeStore"
  ZrString conflicts;  // "conflicts"
  ZrString leaks;  // "leaks"
  ZrString mergeable;  // "mergeable"
  ZrString objectLevel;  // "objectLevel"
  ZrString checkSums;  // "checkSums"
  ZrString schema;  // "schema"
  ZrString systemIndex;  // "systemIndex"
  ZrString objectScan;  // "objectScan"
  ZrString objectWalk;  // "objectWalk"
  ZrString indexLevel;  // "indexLevel"
  ZrString indexTrees;  // "indexTrees"
  ZrString convert2DupTree;  // "convert2DupTree"

  // Event-listener configuration words.
  ZrString categories;  // "categories"
  ZrString events;  // "events"
  ZrString listComma;  // ","
  ZrString listAll;  // "*"
  ZrString all;  // "all"
  ZrString error;  // "error"
  ZrString warning;  // "warning"
  ZrString info;  // "info"
  ZrString listenerDebug;  // "debug"

  // Separators and markers.
  ZrString colon;  // ":"
  ZrString colonUnderscore;  // ":_"
  ZrString localServer;  // "LOCAL"
  ZrString dollar;  // "$"
  ZrString openParen;  // "("
  ZrString closeParen;  // ")"
  ZrString zero;  // "0"
  ZrString one;  // "1"
  ZrString trueText;  // "true"
  ZrString falseText;  // "false"
  ZrString dot;  // "."
  ZrString doubleColon;  // "::"
  ZrString blank;  // " "

  // Database file names.
  ZrString objects;  // "objects"
  ZrString objectsDat;  // "objects.dat"
  ZrString underscoreObjects;  // "_objects"
  ZrString underscoreObjectsDat;  // "_objects.dat"
  ZrString datExtension;  // "dat"

  // Dictionary words of the meta model.
  ZrString dictSchemata;  // "schemata"
  ZrString classes;  // "classes"
  ZrString members;  // "members"
  ZrString indexes;  // "indexes"
  ZrString fulltext;  // "fulltext"
  ZrString dictService;  // "service"
  ZrString services;  // "services"
  ZrString unique;  // "unique"
  ZrString descending;  // "descending"
  ZrString parameters;  // "parameters"
  ZrString lexicalOrder;  // "lexicalOrder"
  ZrString significance;  // "significance"
  ZrString extractor;  // "extractor"
  ZrString explicitWord;  // "explicit"
  ZrString defaultValue;  // "defaultValue"
  ZrString generic;  // "generic"
  ZrString includeType;  // "includeType"
  ZrString includeMembers;  // "includeMembers"
  ZrString excludeMembers;  // "excludeMembers"
  ZrString useIndexes;  // "useIndexes"
  ZrString hasExtent;  // "hasExtent"
  ZrString attributes;  // "attributes"
  ZrString initializeWithNullValues;  // "initializeWithNullValues"
  ZrString objectClassName;  // "ZrObject"
  ZrString weakAlias;  // "=weak"
  ZrString strongAlias;  // "=strong"
  ZrString javaWeak;  // "ZrJWeak"
  ZrString noLink;  // "__ZrNoLink"
  ZrString sealName;  // "_zr_seal"

  // Dictionary link-error formats.
  ZrString linkClass;  // "Class: %s"
  ZrString linkUndefinedType;  // ", undefined type: %s"
  ZrString linkMember;  // ", member: %s"
  ZrString linkUndefinedIndex;  // ", undefined index: %s"
  ZrString linkDeletedClass;  // "Class <%s> has a reference to deleted class <%s>"
  ZrString linkUndefinedBase;  // ", undefined base class: %s"

  // Module and service names.
  ZrString encryptionModule;  // "KorvexEncryption"
  ZrString fulltextUnknown;  // "???"
  ZrString fulltextVerity;  // "verity"
  // Lengths of "=weak" and "=strong".
  size_t weakAliasLength;
  size_t strongAliasLength;
  // The database file-name texts themselves.
  const char* objectsText;
  const char* objectsDatText;
  const char* underscoreObjectsText;
  const char* underscoreObjectsDatText;
  const char* datExtensionText;
  // Non-zero when ZRSHOWOPTTIMES was set at the first use: the server-side
  // execution of shell operations reports its times.
  int showOperationTimes;

  // The default dictionary version information (the replicator switch's),
  // the dictionary's invalid class id record and the exception manager's
  // callback object.
  ZrDictVersInfo defaultDictVersInfo;
  const ZrClassId& invalidClassId;
  mutable ZrExceptionCallback exceptionCallback;
  // Stored sizes of a record header in the default layout and of a
  // reference.
  uint32_t recordHeaderStoredSize;
  uint32_t refStoredSize;
};

// The one set of constants.
const ZrKernelConstants& ZrKernelConst();

#endif
