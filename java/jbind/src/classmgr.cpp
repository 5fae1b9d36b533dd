// The natives of ClassManagerMethods: Java class names to dictionary
// classes through the dictionary's aliases, class names by identifier, the
// class's base class and extent property, and its members with their Java
// types (the binding's own "serialized_refs_" members left out).
#include <cstring>
#include <vector>

#include "com_zarn_rt_backend_zarn_ClassManagerMethods.h"
#include "slots.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinherit.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

using namespace zrjbind;

namespace {

// Resolves the handle in two steps, base first and then its dictionary. A failure of either step
// leaves the same -2002 exception pending and gives null, so callers just return on null and must
// not throw again.
ZrClassDict* Dictionary(JNIEnv* env, jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  ZrClassDict* dict = base != nullptr ? base->GetDictionary() : nullptr;
  if (dict == nullptr) ThrowRuntimeError(env, -2002, nullptr);
  return dict;
}

// Several type ids share one Java type: 6 and 9 both give "int", 26 and 39 both give "long". An id
// outside the table gives a readable text instead of an error, so one odd member does not stop a
// whole field list. The results are string literals, so the caller frees nothing.
const char* JavaTypeName(int type) {
  switch (type) {
    case 0: case 10: return "byte";
    case 1: return "short";
    case 2: case 6: case 7: case 8: case 9: return "int";
    case 3: return "double";
    case 4: return "float";
    case 5: return "char";
    case 11: return "java.lang.String";
    case 12: return "com.zarn.jdo.Date";
    case 13: return "com.zarn.jdo.Time";
    case 18: return "com.zarn.odmg.Blob";
    case 19: return "java.util.Date";
    case 26: case 39: return "long";
    case 27: return "boolean";
    default: return "unknown/unmappable base type";
  }
}

// The class of the identifier (number low 16 bits); throws without one.
ZrMetaClass* ClassOf(JNIEnv* env, ZrClassDict* dict, jint classId) {
  // Only the low half selects the class; a version in the upper half is ignored. The identifier
  // 131333 (0x00020105) asks for class number 261.
  const unsigned long number = static_cast<uint32_t>(classId) & 0xFFFF;
  ZrMetaTypeHandle* handle = nullptr;
  const int r = dict->GetClassDesc(handle, number);
  // These three codes count as "no such class" and fall through to the message with the number
  // below. Every other negative result is thrown with its own code.
  if (r < 0 && r != -2003 && r != -2005 && r != -2026) {
    ThrowRuntimeError(env, r, nullptr);
    return nullptr;
  }
  ZrMetaType* desc = r >= 0 && handle != nullptr ? handle->GetClassDesc() : nullptr;
  // A description that is not a class gives null here and so ends in the same exception as a
  // missing one. Callers therefore get either a usable class or null with an exception pending.
  ZrMetaClass* cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) {
    ZrString text("no class description available for id ");
    text << static_cast<long>(number);
    ThrowText(env, kRuntimeException, text.StrGet());
  }
  return cls;
}

// The members that Java sees, in member order.
std::vector<ZrMember*> Members(ZrMetaClass* cls) {
  // The natives that count, name and describe fields all build their list here, so index i means
  // the same field in each of them. A filter added in only one of those natives would break that
  // match.
  std::vector<ZrMember*> members;
  for (uint32_t i = 0; i < cls->GetNumMember(); ++i) {
    ZrMember* member = nullptr;
    // A member that can't be read is skipped without an exception, so the list can be shorter than
    // GetNumMember says.
    if (cls->GetMember(member, static_cast<long>(i), ZrSTART) < 0 || member == nullptr) continue;
    // 16 is the length of the prefix without its closing zero, so this matches the start of the
    // name: "serialized_refs_items" is left out, "serialized" stays in.
    if (std::strncmp(member->GetName().StrGet(), "serialized_refs_", 16) == 0) continue;
    members.push_back(member);
  }
  return members;
}

// A dictionary class name as Java names it for the alias kind (the name
// itself when it has no alias).
ZrString JavaName(ZrClassDict* dict, const ZrString& name, const ZrString& kind) {
  // Tested before the alias lookup, so the root class maps to java.lang.Object whatever aliases
  // the dictionary holds for it.
  if (std::strcmp(name.StrGet(), "ZrObject") == 0) return ZrString("java.lang.Object");
  ZrString alias;
  // A failed lookup and an empty alias are treated alike: the dictionary's own name is the answer,
  // and no exception is raised.
  if (dict->GetAliasClassName(name, kind, alias) < 0 || alias.Len() == 0) return name;
  return alias;
}

// Follows two links, from the member to its linked description and from there to the class it
// refers to. If either is null there is no class to name, and no exception is raised. The alias
// kind is fixed to "ZrJava", whatever kind the Java side uses in other calls.
ZrString ReferencedJavaName(ZrClassDict* dict, ZrMember* member) {
  ZrMetaType* od = member->GetLinkedDesc();
  ZrMetaType* target = od != nullptr ? od->GetLinkDesc() : nullptr;
  if (target == nullptr) return ZrString("");
  return JavaName(dict, target->GetName(), ZrString("ZrJava"));
}

jobjectArray StringArray(JNIEnv* env, const std::vector<ZrString>& values) {
  jobjectArray array = NewStringArray(env, static_cast<jsize>(values.size()));
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    jstring s = ZrStringToJava(env, values[i]);
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);
  }
  return array;
}

}  // namespace

extern "C" {

// Goes from the Java name through the alias kind to the dictionary name, then to the class
// description, and returns number and version packed in one jint. The natives that take a classId
// unpack it again in ClassOf.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassInfoByName(JNIEnv* env, jclass,
                                                                                             jstring javaName,
                                                                                             jstring kind,
                                                                                             jint database) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return 0;
  ZrString java, alias, name;
  // A zero from the conversion counts as a failure only when an exception is pending too; without
  // one the call goes on with the text as it stands. The other natives here that take strings
  // follow the same rule.
  if (JavaStringToNative(env, javaName, java) == 0 && env->ExceptionCheck()) return 0;
  if (JavaStringToNative(env, kind, alias) == 0 && env->ExceptionCheck()) return 0;
  if (DictionaryName(env, dict, java, alias, name) < 0) return 0;
  ZrMetaTypeHandle* handle = nullptr;
  const int r = dict->GetClassDesc(handle, name);
  ZrMetaType* desc = r >= 0 && handle != nullptr ? handle->GetClassDesc() : nullptr;
  // Unlike ClassOf, this does not tell the result codes apart: a failed lookup, a missing
  // description and a description that is no class all give one message. It shows the Java name
  // the caller passed, not the dictionary name derived from it.
  if (desc == nullptr || desc->Cast2ZrMetaClass() == nullptr) {
    ZrString text("No valid persistent Korvex class for ");
    text << java;
    ThrowText(env, kRuntimeException, text.StrGet());
    return 0;
  }
  const ZrClassId& id = desc->GetClassId();
  // Version 2 and number 261 give (2 << 16) | 261 = 131333. A version of 0x8000 or more makes the
  // jint negative, which is why ClassOf converts to unsigned before it masks.
  return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassInfoByClassId(
    JNIEnv* env, jclass, jint classId, jstring kind, jint database) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return nullptr;
  ZrString alias;
  if (JavaStringToNative(env, kind, alias) == 0 && env->ExceptionCheck()) return nullptr;
  ZrMetaClass* cls = ClassOf(env, dict, classId);
  if (cls == nullptr) return nullptr;
  ZrString name;
  const int r = dict->GetAliasClassName(cls->GetName(), alias, name);
  // The three codes for "not found" are no error here, since a class may have no alias of this
  // kind; the fallback below then supplies the name.
  if (r < 0 && r != -2003 && r != -2005 && r != -2026) {
    ThrowRuntimeError(env, r, nullptr);
    return nullptr;
  }
  // Results from 2000 upward are warnings: they are reported, and the name is still returned.
  if (r >= 2000) MakeWarning(env, r, nullptr);
  // JavaName asks for the alias once more and, when that fails too, gives java.lang.Object for the
  // root class and the dictionary's own name for others.
  if (r < 0) name = JavaName(dict, cls->GetName(), alias);
  return ZrStringToJava(env, name);
}

// Takes the first steps of _loadClassInfoByName but stops at the dictionary name. It does not ask
// for the class description itself, so a returned name should not be read as proof of a persistent
// class.
JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassDictNameByName(
    JNIEnv* env, jclass, jstring javaName, jstring kind, jint database) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return nullptr;
  ZrString java, alias, name;
  if (JavaStringToNative(env, javaName, java) == 0 && env->ExceptionCheck()) return nullptr;
  if (JavaStringToNative(env, kind, alias) == 0 && env->ExceptionCheck()) return nullptr;
  DictionaryName(env, dict, java, alias, name);
  return ZrStringToJava(env, name);
}

JNIEXPORT jobjectArray JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassNames(JNIEnv* env,
                                                                                                jclass,
                                                                                                jstring kind,
                                                                                                jint database) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return nullptr;
  ZrString alias;
  if (JavaStringToNative(env, kind, alias) == 0 && env->ExceptionCheck()) return nullptr;
  std::vector<ZrString> names;
  ZrAllSet* set = nullptr;
  const int r = dict->GetMetaTypeSet(set);
  if (r < 0 || set == nullptr) {
    // A lookup that succeeds but delivers no set is reported as -2002, so a null return here
    // always comes with an exception.
    ThrowRuntimeError(env, r < 0 ? r : -2002, nullptr);
    return nullptr;
  }
  for (uint32_t i = 0; i < set->GetNum(); ++i) {
    ZrObject* object = nullptr;
    if (set->Get(object, static_cast<long>(i), ZrSTART, nullptr, nullptr) < 0 || object == nullptr) continue;
    auto* desc = dynamic_cast<ZrMetaType*>(object);
    // The set holds descriptions of every sort, so the cast to a class filters out the rest.
    if (desc != nullptr && desc->Cast2ZrMetaClass() != nullptr) {
      ZrString name;
      // There is no fallback to the dictionary name as in JavaName: a class without an alias of
      // the requested kind does not appear in the list at all.
      if (dict->GetAliasClassName(desc->GetName(), alias, name) >= 0 && name.Len() > 0) names.push_back(name);
    }
    // Pairs with the Get above and must also run for objects that the filter rejected. The
    // continue above skips it only where no object was obtained.
    set->Unget(object, nullptr, nullptr);
  }
  return StringArray(env, names);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getClassProperties(
    JNIEnv* env, jclass, jint classId, jint database, jobjectArray names, jint, jobjectArray values) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return 0;
  ZrMetaClass* cls = ClassOf(env, dict, classId);
  if (cls == nullptr) return 0;
  const jsize n = names != nullptr ? env->GetArrayLength(names) : 0;
  for (jsize i = n - 1; i >= 0; --i) {
    if (values == nullptr || i >= env->GetArrayLength(values)) continue;
    env->SetObjectArrayElement(values, i, nullptr);
    ZrString property;
    auto name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
    if (name == nullptr) continue;
    const bool converted = JavaStringToNative(env, name, property) != 0 || !env->ExceptionCheck();
    env->DeleteLocalRef(name);
    if (!converted) return 0;  // the conversion's exception ends the call
    ZrString value;
    bool set = false;
    if (std::strcmp(property.StrGet(), "baseClass") == 0) {
      ZrInherit* inherit = nullptr;
      if (cls->GetInherit(inherit, 0, ZrSTART) >= 0 && inherit != nullptr &&
          std::strcmp(inherit->GetBaseName().StrGet(), "ZrObject") != 0) {
        value = JavaName(dict, inherit->GetBaseName(), ZrString("ZrJava"));
        set = true;
      }
    } else if (std::strcmp(property.StrGet(), "hasExtent") == 0) {
      value = ZrString((cls->GetClassAttributes() & 0x04) != 0 ? "false" : "true");
      set = true;
    }
    if (set) {
      jstring s = ZrStringToJava(env, value);
      if (env->ExceptionCheck()) return 0;
      env->SetObjectArrayElement(values, i, s);
      env->DeleteLocalRef(s);
    }
  }
  return static_cast<jint>(Members(cls).size());
}

JNIEXPORT jobjectArray JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFieldNames(JNIEnv* env, jclass,
                                                                                               jint classId,
                                                                                               jint database) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return nullptr;
  ZrMetaClass* cls = ClassOf(env, dict, classId);
  if (cls == nullptr) return nullptr;
  std::vector<ZrString> names;
  for (ZrMember* member : Members(cls)) names.push_back(member->GetName());
  return StringArray(env, names);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFields(
    JNIEnv* env, jclass, jint classId, jint database, jobjectArray names, jint, jobjectArray types, jint,
    jobjectArray third, jint, jintArray flags) {
  ZrClassDict* dict = Dictionary(env, database);
  if (dict == nullptr) return 0;
  ZrMetaClass* cls = ClassOf(env, dict, classId);
  if (cls == nullptr) return 0;
  const std::vector<ZrMember*> members = Members(cls);
  const auto n = static_cast<jsize>(members.size());
  if (names == nullptr || types == nullptr || third == nullptr || flags == nullptr ||
      env->GetArrayLength(names) != n || env->GetArrayLength(types) != n || env->GetArrayLength(third) != n ||
      env->GetArrayLength(flags) != n) {
    ThrowText(env, kRuntimeException, "incorrect usage");
    return 0;
  }
  std::vector<jint> flagValues(static_cast<size_t>(n));
  if (n > 0) env->GetIntArrayRegion(flags, 0, n, flagValues.data());
  for (jsize i = 0; i < n; ++i) {
    ZrMember* member = members[static_cast<size_t>(i)];
    jstring name = ZrStringToJava(env, member->GetName());
    if (env->ExceptionCheck()) return 0;
    env->SetObjectArrayElement(names, i, name);
    env->DeleteLocalRef(name);
    ZrString type;
    bool known = true;
    if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) {
      type = ZrString(JavaTypeName(typed->GetTypeId()));
    } else if (member->Cast2ZrOnDemandMember() != nullptr) {
      type = ReferencedJavaName(dict, member);
      flagValues[static_cast<size_t>(i)] = 0;
    } else if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
      ZrMetaType* desc = container->GetLinkedDesc();
      ZrMetaType* element = desc != nullptr ? desc->GetLinkDesc() : nullptr;
      const char basicType = ContainerElementType(member);
      if (basicType != 100)
        type = ZrString(JavaTypeName(basicType));
      else if (element == nullptr)
        type = ZrString("?unknownContainerType?");
      else if (ZrMetaBasicType* basic = element->Cast2ZrMetaBasicType())
        type = ZrString(JavaTypeName(basic->GetTypeId()));
      else if (ZrMetaOnDemand* reference = element->Cast2ZrMetaOnDemand())
        // A collection of references: the referenced class, as for a reference member.
        type = reference->GetLinkDesc() != nullptr
                   ? JavaName(dict, reference->GetLinkDesc()->GetName(), ZrString("ZrJava"))
                   : ZrString("?unknownContainerType?");
      else if (element->Cast2ZrMetaContainer() != nullptr)
        type = ZrString("?ContainerSet?");
      else if (element->Cast2ZrMetaNonPersClass() != nullptr)
        type = ZrString("?NonPersClassSet?");
      else
        type = JavaName(dict, element->GetName(), ZrString("ZrJava"));
      type << "[]";
      flagValues[static_cast<size_t>(i)] = 256;
    } else {
      known = false;
    }
    if (known) {
      jstring s = ZrStringToJava(env, type);
      if (env->ExceptionCheck()) return 0;
      env->SetObjectArrayElement(types, i, s);
      env->DeleteLocalRef(s);
    }
  }
  if (n > 0) env->SetIntArrayRegion(flags, 0, n, flagValues.data());
  return n;
}

}  // extern "C"
