// A database served by a server in a child process, opened and closed
// through the database natives with the server's address: the handle, a
// transaction on it, the user count, and a missing database on the same
// server thrown as DatabaseNotFoundException.
#include <fstream>
#include <string>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "jvmfixture.h"
#include "noderoad.h"
#include "ownprocess.h"
#include "serverchild.h"
#include "zrbase.h"
#include "zrjbind.h"

using jvmtest::TakeCode;
using jvmtest::TakeMessage;

TEST(RemoteOpen, ADatabaseOnAServerOpensThroughTheNatives) {
  IN_OWN_PROCESS();
  TempDir dir;
  ASSERT_EQ(bucketdb::PrepareNodes(dir), "0");
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  std::ofstream(dir / "client.cfg") << "";
  setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
  JNIEnv* env = jvmtest::SharedEnv();
  jstring address = env->NewStringUTF(("127.0.0.1:" + server.port).c_str());
  const jint db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(
      env, nullptr, address, env->NewStringUTF((dir / "db").c_str()), 2, 0, nullptr, nullptr, nullptr, 0, nullptr, 0);
  ASSERT_NE(db, 0) << TakeMessage(env) << server.Console();
  EXPECT_EQ(zrjbind::UserCount(), 1);
  ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetCommMode(), ZrCommRemote);  // served, not opened in this process
  const jint tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
      env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0, nullptr, 0,
      JNI_FALSE, JNI_FALSE);
  ASSERT_NE(tx, 0) << TakeMessage(env);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  EXPECT_EQ(TakeMessage(env), "");
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  EXPECT_EQ(TakeMessage(env), "");
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  EXPECT_EQ(TakeMessage(env), "");
  EXPECT_EQ(zrjbind::UserCount(), 0);

  // A database the server does not have: the not-found exception, no user.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, address,
                                                                 env->NewStringUTF((dir / "missing").c_str()), 2, 0,
                                                                 nullptr, nullptr, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(TakeCode(env), -2031);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}
