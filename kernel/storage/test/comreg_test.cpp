// Registration of remotely served objects: nothing happens on a local base;
// with a registry and a connection the object is entered, numbered and
// removed; Serve is refused by the base class.
#include <gtest/gtest.h>

#include <string>

#include "zrbase.h"
#include "zrcomfac.h"
#include "zrcomreg.h"
#include "zrcomregmgr.h"
#include "zrstring.h"

namespace {

// Drives a registrable object through a fake registry and a fake connection that write down what
// they are asked, so the tests compare recorded text and pointers. ServedBase lends both fakes to
// the object under test. Registering goes to the registry and numbering to the connection;
// unregistering reaches the registry once a number has been obtained, so the order of the calls
// decides the recorded text.
std::string TextOf(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

class RecordingRegistry : public ZrComRegMgr {
 public:
  int RegisterService(ZrComReg* object) override {
    calls += "register ";
    last = object;
    return answer;
  }
  int UnRegisterService(ZrComReg* object) override {
    calls += "unregister ";
    last = object;
    return answer;
  }
  std::string calls;
  ZrComReg* last = nullptr;
  int answer = 0;
};

class RecordingConnection : public ZrBaseConnection {
 public:
  int GetRegistration(unsigned short kind, const ZrString& name, uint32_t& id) override {
    seen = std::to_string(kind) + ":" + TextOf(name);
    // The number travels through the reference and the answer 5 through the return value; they
    // differ so that a test can tell which one it got.
    id = 77;
    return 5;
  }
  std::string seen;
};

// A base with the registry and connection of a test (not owned).
class ServedBase : public ZrBase {
 public:
  ServedBase(ZrComRegMgr* registry, ZrBaseConnection* connection) {
    registrationMgr_ = registry;
    connection_ = connection;
  }
  // Clears the borrowed pointers before the ZrBase destructor runs, so that it finds no registry
  // or connection of the test.
  ~ServedBase() override {
    registrationMgr_ = nullptr;
    connection_ = nullptr;
  }
};

class Served : public ZrComReg {
 public:
  Served(ZrBase* base) : ZrComReg(base, ZR_COMREG_BUCKET) {}
  ~Served() override { ++destroyed; }
  // Static because the count is read after the object is gone; a test resets it before use.
  static int destroyed;
  using ZrComReg::GetRegistration;
  using ZrComReg::Register;
  using ZrComReg::UnRegister;

 protected:
  void GetName1(ZrString& name) override { name = "00123.idx"; }
};

int Served::destroyed = 0;

}  // namespace

TEST(ComReg, KindsOfTheServedClasses) {
  EXPECT_EQ(ZR_COMREG_ADMIN, 0xAA30);
  EXPECT_EQ(ZR_COMREG_BUCKET, 0xAA40);
  EXPECT_EQ(ZR_COMREG_BUCKET_CRU, 0xAA50);
  EXPECT_EQ(ZR_COMREG_EXCEPT, 0xAA60);
}

TEST(ComReg, LocalBaseRegistersNothing) {
  ServedBase local(nullptr, nullptr);
  for (ZrBase* base : {static_cast<ZrBase*>(nullptr), static_cast<ZrBase*>(&local)}) {
    Served object(base);
    EXPECT_EQ(object.Register(), 0);
    EXPECT_EQ(object.UnRegister(), 0);
    EXPECT_EQ(object.GetRegistrationNumber(), 0u);
    EXPECT_EQ(object.GetKind(), 0xAA40);
    EXPECT_EQ(object.GetRegisteredBase(), base);
  }
}

TEST(ComReg, RegistryEntersNumbersAndRemovesTheObject) {
  RecordingRegistry registry;
  RecordingConnection connection;
  // Declared after the fakes and before the object, so destruction runs object, base, fakes and no
  // borrowed pointer outlives its target.
  ServedBase base(&registry, &connection);
  Served object(&base);

  registry.answer = -7;
  EXPECT_EQ(object.Register(), -7);  // the registry's answer
  EXPECT_EQ(registry.last, &object);
  EXPECT_EQ(object.UnRegister(), 0);  // no number yet: the registry is not asked
  EXPECT_EQ(registry.calls, "register ");

  EXPECT_EQ(object.GetRegistration(), 5);
  // The kind is recorded in decimal, so the full text is "43584:00123.idx".
  EXPECT_EQ(connection.seen, std::to_string(0xAA40) + ":00123.idx");
  EXPECT_EQ(object.GetRegistrationNumber(), 77u);
  registry.answer = 0;
  EXPECT_EQ(object.UnRegister(), 0);
  EXPECT_EQ(registry.calls, "register unregister ");
}

TEST(ComReg, ServeIsRefusedByTheBaseClass) {
  Served object(nullptr);
  job* request = nullptr;
  int error = 0;
  EXPECT_EQ(object.Serve(nullptr, request, error), -2998);
  EXPECT_EQ(error, -2998);
}

TEST(ComReg, CallDestructorWithoutPlaceDeletesTheObject) {
  Served::destroyed = 0;
  ZrComReg* object = new Served(nullptr);
  object->CallDestructor(nullptr);
  EXPECT_EQ(Served::destroyed, 1);
}
