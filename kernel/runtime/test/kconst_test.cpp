// Tests of the kernel's constants: a table of their texts as the kernel
// compares them, the alias-marker lengths, the file-name texts, and one set
// for the process.
#include <gtest/gtest.h>

#include <string>

#include "zrkconst.h"
#include "zrnoclass.h"

namespace {

TEST(KernelConstants, Texts) {
  const ZrKernelConstants& k = ZrKernelConst();
  struct Case {
    const ZrString& constant;
    const char* text;
  };
  const Case cases[] = {
      {k.servers, "servers"},
      {k.defaultDatabasePath, "defaultDatabasePath"},
      {k.createLockFile, "createLockFile"},
      {k.accessPatterns, "accessPatterns"},
      {k.convert2DupTree, "convert2DupTree"},
      {k.listComma, ","},
      {k.listAll, "*"},
      {k.colonUnderscore, ":_"},
      {k.localServer, "LOCAL"},
      {k.doubleColon, "::"},
      {k.blank, " "},
      {k.objectsDat, "objects.dat"},
      {k.underscoreObjectsDat, "_objects.dat"},
      {k.datExtension, "dat"},
      {k.initializeWithNullValues, "initializeWithNullValues"},
      {k.objectClassName, "ZrObject"},
      {k.weakAlias, "=weak"},
      {k.strongAlias, "=strong"},
      {k.javaWeak, "ZrJWeak"},
      {k.noLink, "__ZrNoLink"},
      {k.sealName, "_zr_seal"},
      {k.linkDeletedClass, "Class <%s> has a reference to deleted class <%s>"},
      {k.linkUndefinedBase, ", undefined base class: %s"},
      {k.encryptionModule, "KorvexEncryption"},
      {k.fulltextUnknown, "???"},
      {k.fulltextVerity, "verity"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.text), c.constant.StrGet());
  EXPECT_EQ(5u, k.weakAliasLength);
  EXPECT_EQ(7u, k.strongAliasLength);
  EXPECT_STREQ("objects", k.objectsText);
  EXPECT_STREQ("_objects", k.underscoreObjectsText);
  EXPECT_STREQ("dat", k.datExtensionText);
  EXPECT_EQ(&k, &ZrKernelConst());
}

// The default objects and the stored sizes: a record header is 12 bytes, a
// reference 14; the version information is the cleared one; the class id is
// the dictionary's invalid one itself.
TEST(KernelConstants, DefaultObjectsAndStoredSizes) {
  const ZrKernelConstants& k = ZrKernelConst();
  EXPECT_EQ(k.recordHeaderStoredSize, 12u);
  EXPECT_EQ(k.refStoredSize, 14u);
  EXPECT_EQ(&k.invalidClassId, &ZrInvalidClassId());
  EXPECT_NE(k.defaultDictVersInfo == ZrDictVersInfo(), 0);
  EXPECT_EQ(k.exceptionCallback.Error(-2002), ZrExceptionCallback().Error(-2002));
}

}  // namespace
