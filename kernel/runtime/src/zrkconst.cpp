// The kernel's constants, made on first use.
#include "zrkconst.h"

#include "zrbuf.h"
#include "zrnoclass.h"
#include "zrtypeimage.h"

#include <cstdlib>
#include <cstring>

namespace {

// Collects the kernel's fixed words, message formats and a few computed sizes in one object, so
// that callers share ready-made values. ZrKernelConst() builds the object on its first call and
// returns the same const reference afterwards. All values are set in the constructor and are meant
// to be read only.
const char kObjects[] = "objects";
const char kObjectsDat[] = "objects.dat";
// These arrays live as long as the process, so a pointer to one stays valid. The same words also
// appear as literals in the constructor, and both places must be changed together.
const char kUnderscoreObjects[] = "_objects";
const char kUnderscoreObjectsDat[] = "_objects.dat";
const char kDatExtension[] = "dat";

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. The two
// alias lengths are measured on literals, 5 for "=weak" and 7 for "=strong", so they do not depend
// on that order but must follow any change of the alias. Some words, such as "debug" and
// "schemata", fill two members that can be changed separately. The texts with %s are formats, and
// linkDeletedClass takes two arguments. The presence of ZRSHOWOPTTIMES is what counts: even the
// value 0 turns showOperationTimes on, and it is read only once.
ZrKernelConstants::ZrKernelConstants()
    : servers("servers"),
      name("name"),
      service("service"),
      protocol("protocol"),
      databases("databases"),
      schemata("schemata"),
      defaultDatabasePath("defaultDatabasePath"),
      enableClientMapping("enableClientMapping"),
      timeOut("timeOut"),
      clientName("clientName"),
      useCheckSums("useCheckSums"),
      backupAgent("backupAgent"),
      replicatorAgent("replicatorAgent"),
      traceAgent("traceAgent"),
      replicaManager("replicaManager"),
      debug("debug"),
      variables("variables"),
      eventlog("eventlog"),
      createLockFile("createLockFile"),
      none("none"),
      accessPatterns("accessPatterns"),
      recordLevel("recordLevel"),
      indexRecordLevel("indexRecordLevel"),
      freeStore("freeStore"),
      conflicts("conflicts"),
      leaks("leaks"),
      mergeable("mergeable"),
      objectLevel("objectLevel"),
      checkSums("checkSums"),
      schema("schema"),
      systemIndex("systemIndex"),
      objectScan("objectScan"),
      objectWalk("objectWalk"),
      indexLevel("indexLevel"),
      indexTrees("indexTrees"),
      convert2DupTree("convert2DupTree"),
      categories("categories"),
      events("events"),
      listComma(","),
      listAll("*"),
      all("all"),
      error("error"),
      warning("warning"),
      info("info"),
      listenerDebug("debug"),
      colon(":"),
      colonUnderscore(":_"),
      localServer("LOCAL"),
      dollar("$"),
      openParen("("),
      closeParen(")"),
      zero("0"),
      one("1"),
      trueText("true"),
      falseText("false"),
      dot("."),
      doubleColon("::"),
      blank(" "),
      objects("objects"),
      objectsDat("objects.dat"),
      underscoreObjects("_objects"),
      underscoreObjectsDat("_objects.dat"),
      datExtension("dat"),
      dictSchemata("schemata"),
      classes("classes"),
      members("members"),
      indexes("indexes"),
      fulltext("fulltext"),
      dictService("service"),
      services("services"),
      unique("unique"),
      descending("descending"),
      parameters("parameters"),
      lexicalOrder("lexicalOrder"),
      significance("significance"),
      extractor("extractor"),
      explicitWord("explicit"),
      defaultValue("defaultValue"),
      generic("generic"),
      includeType("includeType"),
      includeMembers("includeMembers"),
      excludeMembers("excludeMembers"),
      useIndexes("useIndexes"),
      hasExtent("hasExtent"),
      attributes("attributes"),
      initializeWithNullValues("initializeWithNullValues"),
      objectClassName("ZrObject"),
      weakAlias("=weak"),
      strongAlias("=strong"),
      javaWeak("ZrJWeak"),
      noLink("__ZrNoLink"),
      sealName("_zr_seal"),
      linkClass("Class: %s"),
      linkUndefinedType(", undefined type: %s"),
      linkMember(", member: %s"),
      linkUndefinedIndex(", undefined index: %s"),
      linkDeletedClass("Class <%s> has a reference to deleted class <%s>"),
      linkUndefinedBase(", undefined base class: %s"),
      encryptionModule("KorvexEncryption"),
      fulltextUnknown("???"),
      fulltextVerity("verity"),
      weakAliasLength(std::strlen("=weak")),
      strongAliasLength(std::strlen("=strong")),
      objectsText(kObjects),
      objectsDatText(kObjectsDat),
      underscoreObjectsText(kUnderscoreObjects),
      underscoreObjectsDatText(kUnderscoreObjectsDat),
      datExtensionText(kDatExtension),
      showOperationTimes(std::getenv("ZRSHOWOPTTIMES") != nullptr),
      invalidClassId(ZrInvalidClassId()),
      recordHeaderStoredSize(ZrRecordHeader::SizeGet(nullptr, 1, 0, 0)),
      refStoredSize(kZrRefImageSize) {}

const ZrKernelConstants& ZrKernelConst() {
  // The language guarantees that one thread builds the object while others wait. It is destroyed
  // at process exit, so the destructor of a static object built earlier must not call this
  // function.
  static const ZrKernelConstants constants;
  return constants;
}
