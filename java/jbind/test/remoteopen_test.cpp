// A database served by a server in a child process, opened and closed
// through the database natives with the server's address: the handle, a
// transaction on it, the user count, and a missing database on the same
// server thrown as DatabaseNotFoundException; the connection check before
// and after the server went away.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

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

// A server on the nodes' database "db" of the test's directory, opened
// through the natives on the server's address.
class RemoteOpen : public ::testing::Test {
 protected:
  void OpenServed() {
    ASSERT_EQ(bucketdb::PrepareNodes(dir), "0");
    server = std::make_unique<ServerChild>(dir, kPlainServer);
    ASSERT_TRUE(server->Ready()) << server->Console();
    std::ofstream(dir / "client.cfg") << "";
    setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
    env = jvmtest::SharedEnv();
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, Address(),
                                                             env->NewStringUTF((dir / "db").c_str()), 2, 0, nullptr,
                                                             nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(db, 0) << TakeMessage(env) << server->Console();
  }
  jstring Address() { return env->NewStringUTF(("127.0.0.1:" + server->port).c_str()); }

  TempDir dir;
  std::unique_ptr<ServerChild> server;
  JNIEnv* env = nullptr;
  jint db = 0;
};

TEST_F(RemoteOpen, ADatabaseOnAServerOpensThroughTheNatives) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(OpenServed());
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
  // The connection is up.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1checkConnection(env, nullptr, db);
  EXPECT_EQ(TakeMessage(env), "");
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  EXPECT_EQ(TakeMessage(env), "");
  EXPECT_EQ(zrjbind::UserCount(), 0);

  // A database the server does not have: the not-found exception, no user.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, Address(),
                                                                 env->NewStringUTF((dir / "missing").c_str()), 2, 0,
                                                                 nullptr, nullptr, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(TakeCode(env), -2031);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// A connection whose server went away is found by the check, before any
// request of the client met the broken link: -2506 with the base.
TEST_F(RemoteOpen, TheConnectionCheckFindsAServerThatWentAway) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(OpenServed());
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1checkConnection(env, nullptr, db);
  EXPECT_EQ(TakeMessage(env), "");
  server->Kill();
  // The client's side of the link learns of the end in its own time.
  int code = 0;
  for (int tries = 0; tries < 100 && code == 0; ++tries) {
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1checkConnection(env, nullptr, db);
    code = TakeCode(env);
    if (code == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(code, -2506);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  TakeCode(env);
}
