// The server's registry of the objects that the clients of one served
// database session address: it hands out registration numbers, finds an
// object by number or by kind and name, binds objects to the server
// transaction in which they were registered and releases them when that
// transaction ends. Its own registration service (number 1, kind 0xAA20)
// answers the clients' registration requests (0x2001).
#ifndef ZRCOMREGTABLE_H
#define ZRCOMREGTABLE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zrcomreg.h"
#include "zrcomregmgr.h"

class ZrBase;
class ZrComRegTable;

// The registration service's kind.
const unsigned short ZR_COMREG_REGISTRATION = 0xAA20;
class ZrString;

// The registration service: serves 0x2001 "Registering".
class ZrRegistrationService : public ZrComReg {
 public:
  explicit ZrRegistrationService(ZrComRegTable* registry);
  ~ZrRegistrationService() override;
  // Reads the kind and the name (and from partners before 0x608 a second
  // string that is dropped), frees the request and answers the number found
  // (0 when none) with the lookup's code; -2516 for any other operation.
  int Serve(ZrTransaction* transaction, job*& request, int& error) override;

 private:
  ZrComRegTable* registry_;
};

class ZrComRegTable : public ZrComRegMgr {
 public:
  static constexpr uint32_t kServiceNumber = 1;
  // Tables made for about 100 entries when the session serves many objects.
  explicit ZrComRegTable(ZrBase* base, bool manyObjects = false);
  ZrComRegTable(const ZrComRegTable&) = delete;
  ZrComRegTable& operator=(const ZrComRegTable&) = delete;
  ~ZrComRegTable() override;

  // A new number; bound to the thread's current server transaction when it
  // has one; 0xAA20 and 0xAA30 remembered directly, 0xAA50 not named, other
  // kinds named by their registration name. -2005 for an object registered
  // already.
  int RegisterService(ZrComReg* object) override;
  // -2516 when the object's number is not registered to it; the number
  // becomes 0.
  int UnRegisterService(ZrComReg* object) override;

  // 0 gives -2516, 1 the registration service, another number its object
  // (removed with `remove`) or -2516.
  int FindRegistration(uint32_t number, ZrComReg*& object, int remove);

  // An object held while one request serves it: until it is let go (by
  // Release or the end of the hold), the table's forgetting of the object
  // (its unregistration, which its deletion makes, a lookup that removes
  // it, the end of its transaction) waits, so that the object is not
  // deleted under the request. A thread's own holds do not keep it from
  // forgetting an object.
  class Use {
   public:
    Use() = default;
    ~Use() { Release(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ZrComReg* Object() const { return object_; }
    void Release();

   private:
    friend class ZrComRegTable;
    ZrComRegTable* table_ = nullptr;
    ZrComReg* object_ = nullptr;
  };
  // As FindRegistration without removal; the object found is held in `use`.
  // -2008 for a hold refused while the base closes (BeginClose). `leave`,
  // when given, is a lock of the caller's, let go once the lookup is done.
  int UseRegistration(uint32_t number, Use& use, std::unique_lock<std::mutex>* leave = nullptr);
  // The base's close, from before it takes the base's lock until it is
  // done: a request holds the object it serves before its handler takes
  // that lock, and the close deletes its objects while it holds the lock
  // exclusively, their unregistration waiting for the holds. So until
  // EndClose a thread that holds neither an object of the table nor any
  // lock of the base is refused a hold (-2008, and FindService finds no
  // bucket), and BeginClose waits until no other thread holds an object.
  // Closes may nest.
  void BeginClose();
  void EndClose();
  // Test instrumentation: called, under the table's lock, when forgetting
  // an object waits for another thread's hold of it. None by default.
  using UseWaitHook = void (*)(const ZrComReg* object);
  static void SetUseWaitHook(UseWaitHook hook);
  // Test instrumentation: called when FindService holds the bucket it
  // found, before it reads it. None by default.
  static void SetBucketHeldHook(UseWaitHook hook);
  // Test instrumentation: called when UseRegistration holds an object of
  // the table, after the table's lock is left. None by default.
  static void SetUseTakenHook(UseWaitHook hook);
  // The key of the server transaction that the number was registered in,
  // 0 for none.
  uintptr_t BoundTransaction(uint32_t number);
  // By kind and name: 0xAA20 and 0xAA30 the remembered objects, 0xAA50
  // -2516, other kinds by name; a missing bucket (0xAA40) is made on demand.
  int FindService(uint16_t kind, const ZrString& name, uint32_t& number);
  // Releases the registrations of the kind (0: all) bound to the server
  // transaction; cursors through their buckets first. How many went away.
  int ReleaseTransaction(uint16_t kind, uintptr_t transactionKey);

  ZrRegistrationService* GetRegistrationService() { return &service_; }
  ZrBase* GetBase() const { return base_; }
  // The "smartServices" setting read at construction (0 when absent).
  int32_t SmartServices() const { return smartServices_; }
  size_t Count();

  // The calling thread's current server transaction key, 0 for none.
  static uintptr_t& CurrentTransactionKey();

 protected:
  // Has the database make the bucket of that name, which registers it, or
  // find the one it has: the local administration's DemandBucket. `bucket`
  // is the one the database keeps: threads that make a bucket at once each
  // register theirs, and all but the one kept go again.
  virtual int DemandBucket(const ZrString& name, ZrComReg*& bucket);
  // Asks the cursor's bucket to release the cursor: 0 when it agrees, else
  // the cursor is kept. `deleted` tells that the bucket deleted the cursor
  // itself; otherwise the registry deletes it once agreed.
  virtual int ReleaseCursor(ZrComReg* cursor, bool& deleted);

 private:
  uint32_t NextNumber();
  void Forget(ZrComReg* object);
  // With the lock held: waits, letting the lock go meanwhile, until no
  // other thread holds the object.
  void AwaitUses(std::unique_lock<std::mutex>& hold, const ZrComReg* object);
  void EndUse(ZrComReg* object);
  // With the lock held: whether the calling thread may take a hold now.
  bool AdmitsHold() const;

  std::mutex lock_;  // "ZrComRegMgr"
  ZrBase* base_;
  ZrRegistrationService service_;
  std::unordered_map<uint32_t, ZrComReg*> registrations_;
  std::unordered_map<uint32_t, uintptr_t> boundTo_;  // number -> transaction key
  std::unordered_map<uintptr_t, std::vector<ZrComReg*>> transactions_;
  std::unordered_map<std::string, ZrComReg*> names_;
  ZrComReg* registration_ = nullptr;  // the remembered 0xAA20
  ZrComReg* admin_ = nullptr;         // the remembered 0xAA30
  uint32_t counter_ = 1;
  int32_t smartServices_ = 0;
  // The holds of requests (Use), by object, each with its thread.
  std::unordered_multimap<const ZrComReg*, std::thread::id> uses_;
  std::condition_variable usesEnded_;
  uint32_t closing_ = 0;  // the base's closes under way (BeginClose)
};

#endif
