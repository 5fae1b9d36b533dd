// A new dictionary with the kernel's internal classes and a database on it,
// opened for writing, for the tests that store the kernel's own objects
// (users, workspace records, persistent properties) in a real database.
#ifndef KERNELDB_H
#define KERNELDB_H

#include <string>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrmgr.h"
#include "zrobjreg.h"

struct KernelDatabase {
  explicit KernelDatabase(const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str());
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(dictName, 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
  }
  ~KernelDatabase() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
  }
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
};

#endif
