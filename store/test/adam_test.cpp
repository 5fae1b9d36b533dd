// The record store object over real block files: creating and opening once,
// sharing a file between two owners with the link count, the chain of
// forwarding callbacks under a transaction manager, status, encryption and
// re-encryption progress, the kind test, the iterator under the lock; the
// sorted list; and the library's identity entries.
#include <algorithm>
#include <random>
#include <regex>

#include "adam.h"
#include "blktest.h"
#include "objsortlist.h"
#include "testmanager.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrport.h"
#include "zrstoreentry.h"

namespace {

// Each helper drives an ADAM object against the one block file path that the BlockFile base
// supplies. NewIn and ReadIn lend the object's file handle to the base through blkh_, so that the
// inherited New and Read work on that file, and take it back before they return. The ADAM object
// stays the owner; nothing here closes the file through blkh_.
class Adam : public BlockFile {
 protected:
  int Create(ADAM& adam, TransactionManager* manager = nullptr, uint32_t headerFlags = 0) {
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.headerFlags = headerFlags;
    // A non-null block asks for the real work. With a null pointer the call would only hand out a
    // default block and answer BLK_DEFAULT_PARAM, as the first test shows.
    BlkCreateParam* block = &param;
    int result = adam.Create(Path().c_str(), block, manager);
    EXPECT_EQ(param.headerFlags, headerFlags);  // given back as it was
    return result;
  }
  int Open(ADAM& adam, uint16_t mode = BLK_READ | BLK_WRITE, TransactionManager* manager = nullptr) {
    BlkOpenParam param;
    param.mode = mode;
    BlkOpenParam* block = &param;
    return adam.Open(Path().c_str(), block, manager);
  }
  // A record through the object's file, under its lock.
  uint32_t NewIn(ADAM& adam, const std::string& data) {
    // The lock is held until the function returns, so blkh_ is both set and cleared under it. The
    // object must be open: a closed one has no lock and no file to lend.
    ZrAutoSync sync(adam.GetMtObj());
    blkh_ = adam.GetBlkh();
    uint32_t id = New(data);
    blkh_ = nullptr;
    return id;
  }
  std::string ReadIn(ADAM& adam, uint32_t id) {
    ZrAutoSync sync(adam.GetMtObj());
    blkh_ = adam.GetBlkh();
    std::string data;
    int result = Read(id, data);
    // Cleared on failure too. A failed read comes back as "error" and its code, so a comparison
    // with the expected data fails and prints the reason.
    blkh_ = nullptr;
    return result == 0 ? data : "error " + std::to_string(result);
  }
};

// Notes the events it hears under a name; StartCommitting answers `answer`.
class Probe : public TransactionCallback {
 public:
  Probe(const char* name, std::vector<std::string>& log, int answer = 0) : name_(name), log_(log), answer_(answer) {}
  ~Probe() override { Note("destroyed"); }
  int Started(ZrTransactionContext*) override { return Note("Started"); }
  int StartCommitting(ZrTransactionContext*, int) override {
    Note("StartCommitting");
    return answer_;
  }
  int Committed(ZrTransactionContext*) override { return Note("Committed"); }
  int Aborted(ZrTransactionContext*) override { return Note("Aborted"); }
  void RemoveReferenceTo(void*) override { Note("RemoveReferenceTo"); }
  bool AnnouncesCommit(ZrTransactionContext*) override { return announces; }

  bool announces = false;

 private:
  // Returns 0 so that a handler can log and report success in one expression.
  int Note(const char* what) {
    log_.push_back(std::string(name_) + " " + what);
    return 0;
  }
  const char* name_;
  std::vector<std::string>& log_;
  int answer_;
};

TEST_F(Adam, CreateAndOpenOnceAndTheirFlags) {
  ADAM adam(0x7F);
  EXPECT_EQ(adam.GetFlags(), 0x30u);  // only the record classes are kept
  EXPECT_EQ(adam.GetBlkh(), nullptr);
  EXPECT_EQ(adam.GetMtObj(), nullptr);
  BlkCreateParam* defaults = nullptr;
  // With a null block the call allocates the defaults, stores them in the caller's pointer and
  // creates nothing, so GetBlkh stays null. FreeParam releases the block and sets the pointer back
  // to null.
  EXPECT_EQ(adam.Create(Path().c_str(), defaults, nullptr), BLK_DEFAULT_PARAM);
  EXPECT_EQ(adam.GetBlkh(), nullptr);
  adam.FreeParam(defaults);
  EXPECT_EQ(defaults, nullptr);
  ASSERT_EQ(Create(adam, nullptr, 0x40), 0);
  blkh_t* file = adam.GetBlkh();
  ASSERT_NE(file, nullptr);
  // 0x40 comes from the header flags given to Create and 0x08 is added on creation. The
  // constructor's 0x30 is gone: the file's flags replace the object's.
  EXPECT_EQ(adam.GetFlags(), 0x48u);
  EXPECT_EQ(adam.GetSignatureFlag(), 1);
  EXPECT_EQ(adam.GetMode(), BlkGetMode(file));
  EXPECT_EQ(file->linkCount, 1);
  // The lock belongs to the file and not to the object, which is what lets several owners of one
  // file exclude each other.
  EXPECT_EQ(adam.GetMtObj(), file->lock);
  // Open or create on an open object: -301, and the object stays as it was.
  EXPECT_EQ(Open(adam), BKS_FILE_EXISTS);
  EXPECT_EQ(Create(adam), BKS_FILE_EXISTS);
  EXPECT_EQ(adam.GetBlkh(), file);
  uint32_t id = NewIn(adam, Data(40));
  EXPECT_EQ(ReadIn(adam, id), Data(40));
  EXPECT_EQ(adam.Close(), 0);
  // A second close is refused, not ignored, but the object is still usable and can be opened
  // again, as the status test does.
  EXPECT_EQ(adam.Close(), BKS_NOT_FOUND);
  // Reopened, the object takes the flags the file hands out.
  ADAM reader;
  ASSERT_EQ(Open(reader, BLK_READ), 0);
  // Only the low twelve bits are compared. A read-only open reports the same 0x48 as the creation
  // did.
  EXPECT_EQ(reader.GetFlags() & 0xFFF, 0x48u);
  EXPECT_EQ(reader.GetMode() & BLK_WRITE, 0);
  EXPECT_EQ(ReadIn(reader, id), Data(40));
  EXPECT_EQ(reader.GetRecordHeaderSize(), 14u);
  EXPECT_EQ(reader.Sync(), 0);
  EXPECT_EQ(reader.ShrinkMemory(0), 0);
  // The destructor closes it.
}

TEST_F(Adam, TwoOwnersShareOneFile) {
  ADAM first, second;
  EXPECT_EQ(second.Share(first, 0, nullptr), BKS_NOT_FOUND);  // the other is closed
  ASSERT_EQ(Create(first), 0);
  EXPECT_EQ(second.Share(first, 0, nullptr), BLK_DISTRIBUTED);  // no callback chain yet
  std::vector<std::string> log;
  ASSERT_EQ(first.SetCallback(new Probe("first", log)), 0);
  // The flag is passed in the second owner's call only, yet both objects report it afterwards.
  ASSERT_EQ(second.Share(first, 0x200000, nullptr), 0);
  EXPECT_EQ(second.GetBlkh(), first.GetBlkh());
  EXPECT_EQ(second.GetMtObj(), first.GetMtObj());
  EXPECT_EQ(second.GetMode(), first.GetMode());
  EXPECT_EQ(first.GetBlkh()->linkCount, 2);
  EXPECT_NE(first.GetFlags() & 0x200000, 0u);
  EXPECT_NE(second.GetFlags() & 0x200000, 0u);
  EXPECT_EQ(second.Share(first, 0, nullptr), BKS_FILE_EXISTS);
  uint32_t a = NewIn(first, Data(10, 'a'));
  // The first close leaves the file open for the second.
  EXPECT_EQ(first.Close(), 0);
  EXPECT_EQ(first.GetBlkh(), nullptr);
  ASSERT_NE(second.GetBlkh(), nullptr);
  // The count went from 1 at creation to 2 with the share and is back at 1; the file closes when
  // the last owner leaves.
  EXPECT_EQ(second.GetBlkh()->linkCount, 1);
  uint32_t b = NewIn(second, Data(10, 'b'));
  EXPECT_EQ(ReadIn(second, a), Data(10, 'a'));
  // Another exclusive opener is still refused: the file is open.
  ADAM other;
  EXPECT_EQ(Open(other), BKS_ACCESS_DENIED);
  // The probe was set through the first owner but survives that owner's close, because the chain
  // hangs on the shared file.
  EXPECT_TRUE(std::find(log.begin(), log.end(), "first destroyed") == log.end());
  // The second close closes the file; the chain goes with it.
  EXPECT_EQ(second.Close(), 0);
  EXPECT_EQ(log.back(), "first destroyed");
  ASSERT_EQ(Open(other), 0);
  EXPECT_EQ(ReadIn(other, b), Data(10, 'b'));
}

// The link count is one byte: the 256th owner is refused with -389, the
// count stays at 255, and the file stays open until the last owner closes.
TEST_F(Adam, AnOwnerPastTheLinkCountOf255IsRefused) {
  std::vector<std::string> log;
  // Declared after the log, so the owners are destroyed before it and a late "destroyed" note
  // still has somewhere to go.
  std::vector<ADAM> owners(256);
  ASSERT_EQ(Create(owners[0]), 0);
  ASSERT_EQ(owners[0].SetCallback(new Probe("first", log)), 0);
  uint32_t id = NewIn(owners[0], Data(10, 'k'));
  // The creator counts as one, so the 254 shares for i = 1 to 254 bring the count to exactly 255.
  for (size_t i = 1; i < 255; ++i) ASSERT_EQ(owners[i].Share(owners[0], 0, nullptr), 0) << i;
  EXPECT_EQ(owners[0].GetBlkh()->linkCount, 255);
  EXPECT_EQ(owners[255].Share(owners[0], 0, nullptr), -389);
  // The refusal code is not repeated: a second try answers BLK_DISTRIBUTED. Neither try changes
  // the count or gives the refused object a file.
  EXPECT_EQ(owners[255].Share(owners[0], 0, nullptr), BLK_DISTRIBUTED);
  EXPECT_EQ(owners[255].GetBlkh(), nullptr);
  EXPECT_EQ(owners[0].GetBlkh()->linkCount, 255);
  // 254 closes, the creator's among them, take the count from 255 to 1. Any owner can be the last
  // one.
  for (size_t i = 0; i < 254; ++i) ASSERT_EQ(owners[i].Close(), 0) << i;
  ASSERT_NE(owners[254].GetBlkh(), nullptr);
  EXPECT_EQ(owners[254].GetBlkh()->linkCount, 1);
  EXPECT_EQ(ReadIn(owners[254], id), Data(10, 'k'));
  ADAM other;
  EXPECT_EQ(Open(other), BKS_ACCESS_DENIED);  // still open for its last owner
  EXPECT_EQ(owners[254].Close(), 0);
  EXPECT_EQ(log.back(), "first destroyed");
  ASSERT_EQ(Open(other), 0);
  EXPECT_EQ(ReadIn(other, id), Data(10, 'k'));
}

TEST_F(Adam, EveryOwnerHearsTheTransactionEvents) {
  TestManager manager;
  ADAM first, second;
  ASSERT_EQ(Create(first, &manager), 0);
  EXPECT_EQ(first.GetTransactionManager(), &manager);
  std::vector<std::string> log;
  ASSERT_EQ(first.SetCallback(new Probe("first", log)), 0);
  ASSERT_EQ(second.Share(first, 0, &manager), 0);
  ASSERT_EQ(second.SetCallback(new Probe("second", log)), 0);
  manager.Begin(nullptr, 0, 1);
  NewIn(first, Data(20));
  manager.Commit(nullptr, 0, 1);
  // The callback set last hears each event first and the earlier one after it. Both hear one phase
  // before the next begins, so every StartCommitting answer is known before the first Committed.
  EXPECT_EQ(log, (std::vector<std::string>{"second Started", "first Started", "second StartCommitting",
                                           "first StartCommitting", "second Committed", "first Committed"}));
  log.clear();
  // Nothing is written in this transaction, and the callbacks hear its start and its abort all the
  // same.
  manager.Begin(nullptr, 0, 1);
  manager.Abort(nullptr, 0, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"second Started", "first Started", "second Aborted", "first Aborted"}));
  log.clear();
  // Called on the first owner, yet it also reaches the probe set through the second, since both
  // share one chain.
  first.RemoveCallbackReferenceTo(&log);
  EXPECT_EQ(log, (std::vector<std::string>{"second RemoveReferenceTo", "first RemoveReferenceTo"}));
  // The worse answer of the chain turns the commit into an abort.
  ASSERT_EQ(second.SetCallback(new Probe("third", log, -7)), 0);
  log.clear();
  manager.Begin(nullptr, 0, 1);
  EXPECT_EQ(manager.Commit(nullptr, 0, 1), -7);
  EXPECT_EQ(log.back(), "first Aborted");
  log.clear();
  first.Close();
  second.Close();
  // All three probes must go with the file. They are counted, so the order in which they are
  // destroyed does not matter here.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& s) { return s.find("destroyed") != std::string::npos; }),
            3);
}

// The file's chain of callbacks tells a commit outside the process when any
// owner's callback does, the first owner's as well as a later one's.
TEST_F(Adam, TheChainAnnouncesACommitWhenAnyOwnersCallbackDoes) {
  TestManager manager;
  ADAM first, second;
  ASSERT_EQ(Create(first, &manager), 0);
  std::vector<std::string> log;
  auto* older = new Probe("first", log);
  auto* newer = new Probe("second", log);
  ASSERT_EQ(first.SetCallback(older), 0);
  ASSERT_EQ(second.Share(first, 0, &manager), 0);
  ASSERT_EQ(second.SetCallback(newer), 0);
  TransactionCallback* chain = BlkGetCallback(first.GetBlkh());
  ASSERT_NE(chain, nullptr);
  EXPECT_FALSE(chain->AnnouncesCommit(nullptr));
  older->announces = true;
  EXPECT_TRUE(chain->AnnouncesCommit(nullptr));
  older->announces = false;
  newer->announces = true;
  EXPECT_TRUE(chain->AnnouncesCommit(nullptr));
  first.Close();
  second.Close();
}

// A callback taken out of the chain is destroyed at once, wherever it
// stands; the others keep hearing the events in their order, and one not in
// the chain gives -502.
TEST_F(Adam, ACallbackRemovedFromTheChainIsDestroyedAndTheOthersStay) {
  TestManager manager;
  ADAM first, second;
  ASSERT_EQ(Create(first, &manager), 0);
  std::vector<std::string> log;
  ASSERT_EQ(first.SetCallback(new Probe("first", log)), 0);
  ASSERT_EQ(second.Share(first, 0, &manager), 0);
  // The chain owns the probes; these pointers are kept only to name the one to remove.
  auto* middle = new Probe("middle", log);
  auto* last = new Probe("last", log);
  ASSERT_EQ(second.SetCallback(middle), 0);
  ASSERT_EQ(second.SetCallback(last), 0);
  // The cases build on each other. The chain starts as last, middle, first and shrinks to last,
  // first and then to first alone. In the second case middle is already destroyed, so its pointer
  // can serve only as an address to look for.
  const struct {
    TransactionCallback* removed;
    int result;
    std::vector<std::string> heard;
  } cases[] = {
      {middle, 0, {"middle destroyed", "last Started", "first Started", "last Aborted", "first Aborted"}},
      {middle, -502, {"last Started", "first Started", "last Aborted", "first Aborted"}},
      {last, 0, {"last destroyed", "first Started", "first Aborted"}},
  };
  for (const auto& c : cases) {
    // Cleared before the removal, so the "destroyed" note has to come from RemoveCallback itself
    // and ahead of the next transaction's events.
    log.clear();
    EXPECT_EQ(second.RemoveCallback(c.removed), c.result);
    manager.Begin(nullptr, 0, 1);
    manager.Abort(nullptr, 0, 1);
    EXPECT_EQ(log, c.heard);
  }
  // The owner that removed its callbacks closes; the first one's stays
  // until the file closes.
  log.clear();
  EXPECT_EQ(second.Close(), 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(first.Close(), 0);
  EXPECT_EQ(log.back(), "first destroyed");
  // On a closed object the answer is BKS_NOT_FOUND, different from the -502 an open one gives for
  // a callback it does not hold.
  EXPECT_EQ(first.RemoveCallback(nullptr), BKS_NOT_FOUND);
}

TEST_F(Adam, StatusEncryptionAndTheRecodingProgress) {
  ADAM adam;
  BlkStateParam* state = nullptr;
  EXPECT_EQ(adam.Status(nullptr, state), 0);  // closed: nothing happens
  EXPECT_EQ(state, nullptr);
  BlkMergeState* merge = nullptr;
  // Unlike Status, which answers 0 on a closed object, the merge reports that there is no file.
  EXPECT_EQ(adam.FSPMerge(nullptr, merge), BKS_NOT_FOUND);
  EXPECT_EQ(adam.SetIOCallback(nullptr), nullptr);
  ASSERT_EQ(Create(adam), 0);
  NewIn(adam, Data(100));
  // Status and the calls below work in two steps: with a null pointer the first call allocates a
  // block and answers BLK_DEFAULT_PARAM, the second does the work with that block. The caller
  // frees it with FreeParam.
  EXPECT_EQ(adam.Status(nullptr, state), BLK_DEFAULT_PARAM);
  EXPECT_EQ(adam.Status(nullptr, state), 0);
  EXPECT_EQ(state->highest, 2u);
  adam.FreeParam(state);
  BlkStateExtParam* extended = nullptr;
  EXPECT_EQ(adam.StatusExtended(nullptr, extended), BLK_DEFAULT_PARAM);
  EXPECT_EQ(adam.StatusExtended(nullptr, extended), 0);
  EXPECT_EQ(extended->userRecords, 1u);
  adam.FreeParam(extended);
  BlkConvertState* convert = nullptr;
  EXPECT_EQ(adam.FSPConvert(nullptr, convert), BLK_DEFAULT_PARAM);
  EXPECT_EQ(adam.FSPConvert(nullptr, convert), 0);
  adam.FreeParam(convert);
  BlkCompressState* compress = nullptr;
  EXPECT_EQ(adam.FSPCompress(nullptr, compress), BLK_DEFAULT_PARAM);
  EXPECT_EQ(adam.FSPCompress(nullptr, compress), 0);
  adam.FreeParam(compress);
  // Only the first step is taken here: the default block is fetched and freed, and no merge runs.
  EXPECT_EQ(adam.FSPMerge(nullptr, merge), BLK_DEFAULT_PARAM);
  adam.FreeParam(merge);
  // Encryption and the recoding progress, kept in the store header.
  ZrEncryption* none = nullptr;
  EXPECT_EQ(adam.GetEncryption(), none);
  EXPECT_EQ(adam.IsEncrypted(), 0);
  adam.SetEncrypted(1);
  adam.SetLastRecodedSecId(42);
  EXPECT_EQ(adam.IsEncrypted(), 1);
  EXPECT_EQ(adam.GetLastRecodedSecId(), 42u);
  adam.Close();
  // Read from the raw bytes after Close, so the checks see what reached the disk and not what the
  // object remembers. The store header starts at byte 512, and the field offsets are added to
  // that.
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_FLAGS) & BLK_STORE_ENCRYPTED, 1u);
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_RECODED), 42u);
  ASSERT_EQ(Open(adam), 0);
  EXPECT_EQ(adam.IsEncrypted(), 1);
  adam.SetEncrypted(0);
  adam.Close();
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_FLAGS) & BLK_STORE_ENCRYPTED, 0u);
}

TEST_F(Adam, TheKindTest) {
  ADAM adam;
  ASSERT_EQ(Create(adam), 0);
  // The kind test takes a path, not an object, so the file is closed first and no exclusive owner
  // stands in its way.
  adam.Close();
  EXPECT_EQ(ADAM::IsZARNFile(Path().c_str()), 0);
  uint32_t flags = 0;
  EXPECT_EQ(ADAM::TestZARNHeader(Path().c_str(), flags), 0);
  EXPECT_NE(flags & TB_FLAG_BLOCK_FILE, 0u);
  // 600 bytes reach past byte 512, where the store header starts, so this is not just a file that
  // ends too early.
  WriteFile(Path("text.txt"), std::string(600, 't'));
  EXPECT_EQ(ADAM::IsZARNFile(Path("text.txt").c_str()), BKS_NOT_BLOCK_FILE);
  EXPECT_EQ(ADAM::TestZARNHeader(Path("none").c_str(), flags), BKS_NOT_FOUND);
  // The flags were nonzero from the successful call above; a failed call must clear them and not
  // leave the old value.
  EXPECT_EQ(flags, 0u);
}

TEST_F(Adam, TheIteratorStepsUnderTheLockWhileTheFileIsOpen) {
  ADAM adam;
  ASSERT_EQ(Create(adam), 0);
  std::vector<uint32_t> ids;
  // The five records have 30, 110, 190, 270 and 350 bytes, and the iterator must return them in
  // the order they were made.
  for (int i = 0; i < 5; ++i) ids.push_back(NewIn(adam, Data(30 + 80 * i)));
  // The test takes no lock around Next; the iterator does that through the object it was given.
  ADAMIterator it(nullptr, &adam, BLK_KIND_USER);
  std::vector<uint32_t> seen;
  int result;
  while ((result = it.Next()) == 0) seen.push_back(it.id);
  EXPECT_EQ(result, BKS_END_OF_FILE);
  EXPECT_EQ(seen, ids);
  ADAMIterator second(nullptr, &adam, BLK_KIND_USER);
  ASSERT_EQ(second.Next(), 0);
  // The copy starts at the original's position, on ids[0], so its first step lands on ids[1]. It
  // is a separate object that the caller must delete.
  BlkRecordIterator* copy = second.Clone();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Next(), 0);
  EXPECT_EQ(copy->id, ids[1]);
  // Both iterators outlive the open file. They must notice this on the next step and answer with
  // an error, not step through a closed file.
  adam.Close();
  EXPECT_EQ(copy->Next(), BKS_NOT_FOUND);
  EXPECT_EQ(second.Next(), BKS_NOT_FOUND);
  delete copy;
}

// ---- The sorted list.

class Numbers : public ZrSortable {
 public:
  int Compare1(const void* key, const void* element, uint32_t) override {
    return Order(*static_cast<const int32_t*>(key), *static_cast<const int32_t*>(element));
  }
  // The same comparison with its operands exchanged, which turns ascending order into descending.
  // The length argument is ignored because each element is one int32_t.
  int Compare2(const void* key, const void* element, uint32_t) override {
    return Order(*static_cast<const int32_t*>(element), *static_cast<const int32_t*>(key));
  }

 private:
  // Compares instead of subtracting, since a difference such as INT32_MIN - 1 would overflow.
  static int Order(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
};

TEST(ObjectSortList, KeepsItsOrderAndFindsElements) {
  Numbers numbers;
  ObjectSortList list;
  int32_t key = 7;
  // Starts at a value the empty list cannot give, so the 0 expected below must have been written
  // by the failed search.
  uint32_t position = 99;
  EXPECT_EQ(list.Init(sizeof(int32_t), &numbers, &ZrSortable::Compare1, 3), 0);
  EXPECT_EQ(list.Search(&key, position, nullptr, 0), ERR_ZR_NOT_FOUND);  // empty
  EXPECT_EQ(position, 0u);
  // The 3 appears twice: duplicates are kept, and the count must be ten.
  std::vector<int32_t> values = {5, 3, 9, 1, 7, 3, 8, 2, 6, 4};
  for (int32_t value : values) ASSERT_EQ(list.SortedInsert(&value, position), 0);
  std::vector<int32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(list.GetCount(), sorted.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(*static_cast<int32_t*>(list.Element(i)), sorted[i]);
  int32_t copy = 0;
  EXPECT_EQ(list.Search(&key, position, &copy, sizeof copy), 0);
  EXPECT_EQ(copy, 7);
  EXPECT_EQ(*static_cast<int32_t*>(list.Element(position)), 7);
  key = 10;
  EXPECT_EQ(list.Search(&key, position, &copy, sizeof copy), ERR_ZR_NOT_FOUND);
  // A failed search still gives the place where the key would belong. 10 is greater than every
  // element, so that is behind the last one.
  EXPECT_EQ(position, sorted.size());
  // Another compare member, another order; a short copy takes what fits.
  ObjectSortList reversed(sizeof(int32_t), &numbers, &ZrSortable::Compare2, 50);
  for (int32_t value : values) ASSERT_EQ(reversed.SortedInsert(&value, position), 0);
  EXPECT_EQ(*static_cast<int32_t*>(reversed.Element(0)), 9);
  key = 9;
  // One byte of a four-byte element is asked for. On a little-endian machine that is the low byte,
  // which holds the whole 9.
  unsigned char low = 0;
  EXPECT_EQ(reversed.Search(&key, position, &low, 1), 0);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(low, 9);
  // The base comparer finds everything equal.
  ZrSortable plain;
  // key holds 9 and copy was last filled with 7, so equality here cannot come from the values.
  EXPECT_EQ(plain.Compare(&key, &copy, 4), 0);
}

// ---- The library's identity.

TEST(StoreLibrary, VersionCheckDescriptionAndInformation) {
  EXPECT_EQ(ZrCheckDll(0), 0);
  // patch starts at 9 because its expected value is 0; otherwise an output never written would
  // pass.
  unsigned long major = 0, minor = 0, release = 0, build = 0, patch = 9;
  const char *module = nullptr, *time = nullptr, *label = nullptr, *toolchain = nullptr, *extra = nullptr;
  int toolchainVersion = 0;
  const char* title =
      ZrDescribeDll(&major, &minor, &release, &build, &patch, &module, &time, &label, &toolchainVersion, &toolchain,
                    &extra);
  EXPECT_STREQ(module, "zr95store");
  EXPECT_STREQ(title, "Korvex Secondary Storage");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(release, 23u);
  EXPECT_EQ(build, 262u);
  EXPECT_EQ(patch, 0u);
  const char* line = nullptr;
  // Each output pointer may be null when the caller does not want it. This call takes only the
  // version line, the later one everything else.
  GetZrLowLevelInfo(nullptr, nullptr, &line, nullptr, nullptr);
  EXPECT_EQ(std::string(line), std::string(title) + " 9.5.23.262.0 ");
  const char *name = nullptr, *date = nullptr, *moduleName = nullptr;
  int number = 0;
  GetZrLowLevelInfo(&name, &number, nullptr, &date, &moduleName);
  EXPECT_STREQ(moduleName, "zr95store");
  // The library's own build date, "Mmm dd yyyy" (it may have been built
  // on another day than this test).
  ASSERT_NE(date, nullptr);
  // The day is padded with a blank, not a zero, as in "Jan  5", hence the blank in the first day
  // position.
  EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}")))
      << date;
  EXPECT_STRNE(name, "");
  EXPECT_GT(number, 0);
}

TEST(StoreLibrary, TheLoadEntryKeepsTheModuleHandle) {
  const void* handle = ZrStoreModuleHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle, zrport::LibraryBaseOf(reinterpret_cast<const void*>(&GetZrLowLevelInfo)));
  // LibraryBaseOf lies in a different module, so the handle is shown to be the store library's own
  // and not one address shared by everything loaded.
  EXPECT_NE(handle, zrport::LibraryBaseOf(reinterpret_cast<const void*>(&zrport::LibraryBaseOf)));
  // 0, 2 and 3 are process detach, thread attach and thread detach. They pass a null module here,
  // and the handle must keep its value; reason 1, process attach, is left out.
  for (unsigned long reason : {0ul, 2ul, 3ul}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
  EXPECT_EQ(ZrStoreModuleHandle(), handle);
}

}  // namespace
