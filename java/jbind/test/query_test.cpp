// The query natives on an open database: a syntax error comes as the query
// library's text in "OQL error : <text>(<code>)", a single integer result
// answers its basic type id and is read back after the query's end, foreign handles are refused.
#include "com_zarn_rt_backend_zarn_QueryMethods.h"
#include "jvmfixture.h"

using jvmtest::TakeCode;
using Query = jvmtest::OpenDatabase;

TEST_F(Query, ASyntaxErrorIsAnOqlError) {
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(env, nullptr, 0, env->NewStringUTF("select from ("),
                                                                 db),
            0);
  jthrowable e = env->ExceptionOccurred();
  ASSERT_NE(e, nullptr);
  jclass cls = env->GetObjectClass(e);
  env->ExceptionClear();
  const jint code = env->CallIntMethod(e, env->GetMethodID(cls, "getCode", "()I"));
  auto* text = static_cast<jstring>(env->CallObjectMethod(e, env->GetMethodID(cls, "getMessage", "()Ljava/lang/String;")));
  const char* chars = env->GetStringUTFChars(text, nullptr);
  const std::string message = chars;
  env->ReleaseStringUTFChars(text, chars);
  EXPECT_EQ(message.rfind("OQL error : ", 0), 0u) << message;
  const std::string tail = "(" + std::to_string(code) + ")";
  EXPECT_LE(code, -3000);
  EXPECT_GE(code, -3999);
  ASSERT_GE(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
  EXPECT_NE(message[message.size() - tail.size() - 1], ' ') << message;
}

TEST_F(Query, ASingleIntegerResultIsReadBack) {
  const jint result =
      Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(env, nullptr, 0, env->NewStringUTF("3 + 4"), db);
  ASSERT_NE(result, 0) << jvmtest::TakeMessage(env);
  const jint type = Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, 0, result);
  EXPECT_EQ(type, 26);  // the 64-bit integer of the query language
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1readLong(env, nullptr, result), 7);
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, 0, result);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, 0, result), -1);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(env, nullptr, 0, env->NewStringUTF("1"), 0), 0);
  EXPECT_EQ(TakeCode(env), -2002);
}
