// The natives of QueryMethods: a query-language statement run under its
// transaction against a database, the type code of its result, the result's
// deletion, and the readers of a single basic value, which read the value
// in memory at the Java type's width.
#include <cstring>

#include "com_zarn_rt_backend_zarn_QueryMethods.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrint64.h"
#include "zrjbind.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace {

const int kBadHandle = -2002;
const int kObjectResult = 1000;
const int kObjectSetResult = 1001;
const int kValueSetResult = 1002;

// Results share the handle table under a kind of their own.
const HandleKind kQueryResult = static_cast<HandleKind>(0x51);

// A result of a single value points into the values of its query: the
// query lives as long as its result.
struct QueryResult {
  explicit QueryResult(ZrBase* base) : oql(base) {}
  ~QueryResult() { delete result; }
  QueryResult(const QueryResult&) = delete;
  QueryResult& operator=(const QueryResult&) = delete;
  ZrOql oql;
  ZrOqlResult* result = nullptr;
};

QueryResult* Entry(jint handle) { return Lookup<QueryResult>(handle, kQueryResult); }
ZrOqlResult* Result(jint handle) {
  QueryResult* entry = Entry(handle);
  return entry != nullptr ? entry->result : nullptr;
}

template <class T>
T ReadValue(jint handle) {
  ZrOqlResult* result = Result(handle);
  const void* value = result != nullptr ? result->GetVoidPtr() : nullptr;
  T out{};
  if (value != nullptr) std::memcpy(&out, value, sizeof out);
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(JNIEnv* env, jclass, jint transaction,
                                                                          jstring query, jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  ZrString text;
  if (JavaStringToUnicode(env, query, text) == 0) return 0;
  text.SetLanguage(ZrString::GetDefaultLanguage());
  auto* entry = new QueryResult(base);
  const int r = entry->oql.Query(text, entry->result);
  const bool oqlError = r <= -3000 && r >= -3999;
  if (oqlError) {
    ZrClassDict* dictionary = base->GetDictionary();
    if (dictionary != nullptr && dictionary->GetLastBaseError(static_cast<unsigned short>(1)) == -2506) {
      delete entry;
      ThrowRuntimeError(env, -2506, base);
      return 0;
    }
  }
  if (r >= 0) {
    if (r >= 2000) MakeWarning(env, r, base);
    return IssueHandle(entry, kQueryResult);
  }
  if (oqlError) {
    ZrString message;
    ThrowQueryError(env, r, entry->oql.GetOqlErrMsg(message), base);
  } else {
    ThrowRuntimeError(env, r, base);
  }
  delete entry;
  return 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1setAutoDelete(JNIEnv*, jclass, jint transaction,
                                                                                jint result, jboolean flag) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr) return;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  found->AutoDeleteResultValue(flag ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(JNIEnv*, jclass, jint,
                                                                                jint result) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr) return -1;
  if (found->isZrObject() != 0 || found->isZrOnDemand() != 0) return kObjectResult;
  if (found->isZrObjectSet() != 0 || found->isZrAllSet() != 0 || found->isZrOnDemandSet() != 0)
    return kObjectSetResult;
  if (found->isZrSet() != 0) return kValueSetResult;
  if (found->isBaseType() != 0) {
    const int type = found->GetTypeId();
    if (type >= 0 && type <= 40) return type;
  }
  return -1;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(JNIEnv*, jclass, jint transaction,
                                                                          jint result) {
  QueryResult* found = Entry(result);
  if (found == nullptr) return;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  ForgetHandle(result);
  delete found;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readInt(JNIEnv*, jclass, jint result) {
  return ReadValue<int32_t>(result);
}
JNIEXPORT jshort JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readShort(JNIEnv*, jclass, jint result) {
  return ReadValue<int16_t>(result);
}
JNIEXPORT jchar JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readChar(JNIEnv*, jclass, jint result) {
  return ReadValue<uint16_t>(result);
}
JNIEXPORT jbyte JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readByte(JNIEnv*, jclass, jint result) {
  return ReadValue<int8_t>(result);
}
JNIEXPORT jfloat JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readFloat(JNIEnv*, jclass, jint result) {
  return ReadValue<float>(result);
}
JNIEXPORT jdouble JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDouble(JNIEnv*, jclass, jint result) {
  return ReadValue<double>(result);
}
JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readLong(JNIEnv*, jclass, jint result) {
  ZrOqlResult* found = Result(result);
  const auto* value = found != nullptr ? static_cast<const ZrInt64*>(found->GetVoidPtr()) : nullptr;
  return value != nullptr ? Int64ToJava(*value) : 0;
}
JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readBoolean(JNIEnv*, jclass, jint result) {
  return ReadValue<uint8_t>(result) == 1 ? JNI_TRUE : JNI_FALSE;
}
JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readString(JNIEnv* env, jclass, jint result) {
  ZrOqlResult* found = Result(result);
  const auto* value = found != nullptr ? static_cast<const ZrString*>(found->GetVoidPtr()) : nullptr;
  return value != nullptr ? ZrStringToJavaOrNull(env, *value, NullStringsDisabled()) : nullptr;
}

}  // extern "C"
