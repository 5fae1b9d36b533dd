// Block file maintenance over real files: the size repair at open for cut,
// grown and interrupted files; merging with its budget; compaction of fixed
// and variable lists, resumed across calls and refusing entries that name no
// free area; conversion from versions 1, 3 and 4; truncation; and copying,
// renaming and erasing whole files. After each run every record reads back
// and the analysis finds no conflict and no leak.
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "blkcheck.h"
#include "blkmaint.h"
#include "blktest.h"
#include "fspwalk.h"
#include "iorecorder.h"
#include "ownprocess.h"
#include "port/bksport.h"
#include "testconfig.h"
#include "testmanager.h"

namespace {

class Maint : public BlockFile {
 protected:
  uint32_t Keep(uint32_t blocks, char seed) {
    uint32_t id = New(Blocks(blocks, seed));
    kept_[id] = Blocks(blocks, seed);
    return id;
  }
  int OpenWith(uint16_t mode, uint32_t behaviour) {
    BlkOpenParam param;
    param.mode = mode;
    param.behaviour = behaviour;
    BlkOpenParam* block = &param;
    return BlkOpen(blkh_, Path().c_str(), block, nullptr);
  }
  // Every kept record reads back, the lists are sound, and the analysis
  // finds no conflict and no leak.
  void ExpectSound() {
    for (auto& [id, data] : kept_) ASSERT_EQ(ReadBack(id), data) << id;
    BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
    ASSERT_EQ(analysis.Analyse(blkh_), 0);
    EXPECT_EQ(analysis.GetCounters().conflicts, 0u);
    EXPECT_EQ(analysis.GetCounters().leaks, 0u);
    EXPECT_EQ(analysis.GetCounters().freeBlocks, blkh_->freeBlocks);
    FlushHeader();
    FspImage image(Path());
    auto walk = image.WalkAll();
    EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
  }

  // What is wrong with the open file: a kept record that does not read
  // back, a conflict or leak of the analysis, a problem of the check.
  std::string Soundness() {
    for (auto& [id, data] : kept_)
      if (ReadBack(id) != data) return "record " + std::to_string(id) + " does not read back";
    BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
    int result = analysis.Analyse(blkh_);
    if (result != 0) return "the analysis answers " + std::to_string(result);
    const auto& counters = analysis.GetCounters();
    if (counters.conflicts != 0 || counters.leaks != 0)
      return std::to_string(counters.conflicts) + " conflicts, " + std::to_string(counters.leaks) + " leaks";
    if (counters.freeBlocks != blkh_->freeBlocks)
      return std::to_string(counters.freeBlocks) + " free blocks listed, " + std::to_string(blkh_->freeBlocks) +
             " counted";
    uint32_t areas = 0, blocks = 0, problems = 0;
    result = BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr);
    if (result != 0 || problems != 0)
      return "the check answers " + std::to_string(result) + " with " + std::to_string(problems) + " problems";
    return "";
  }
  std::map<uint32_t, std::string> kept_;
};

// ---- The size repair at open.

TEST_F(Maint, APartCutShorterOpensOnlyWhereTheRecoveryModeAllows) {
  Create();
  for (int i = 0; i < 30; ++i) Keep(1, static_cast<char>('a' + i % 20));
  Close();
  const std::string whole = Bytes();
  const uint32_t dataBlocks = Word(whole, 512 + BLK_SH_DATA_BLOCKS);
  ASSERT_EQ(dataBlocks, 71u);
  const uint32_t physical = 40;  // blocks 1 .. 40 stay
  const std::string cut = whole.substr(0, 512 + (8 + physical) * 64);
  struct Case { int mode; uint16_t access; int result; } cases[] = {
      {-1, BLK_READ | BLK_WRITE, BLK_PHYSICAL_SHORT},      // no manager: mode 0
      {0, BLK_READ | BLK_WRITE, BLK_PHYSICAL_SHORT},
      {0x80, BLK_READ | BLK_WRITE, BLK_PHYSICAL_SHORT},
      {0x80 | 0x20, BLK_READ | BLK_WRITE, BLK_PHYSICAL_SHORT},
      {0x10, BLK_READ | BLK_WRITE, BLK_PHYSICAL_SHORT},
      {0x10, BLK_READ, 0},
      {0x20, BLK_READ | BLK_WRITE, 0},
      {0x20 | 0x01, BLK_READ | BLK_WRITE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.access);
    WriteFile(Path(), cut);
    TestManager manager;
    manager.Files().SetRecoveryMode(c.mode < 0 ? 0 : c.mode);
    EXPECT_EQ(Open(c.access, c.mode < 0 ? nullptr : &manager), c.result);
    if (c.result < 0) {
      EXPECT_EQ(blkh_, nullptr);
      continue;
    }
    // Open without write access at the physical size; the records there read back.
    EXPECT_EQ(BlkGetMode(blkh_) & BLK_WRITE, 0);
    EXPECT_EQ(blkh_->dataBlocks, physical);
    EXPECT_EQ(blkh_->highest, physical);
    for (auto& [id, data] : kept_) EXPECT_EQ(ReadBack(id), data);
    EXPECT_EQ(New(Data(5), 0, BKS_ACCESS_DENIED), 0u);
    Close();
    EXPECT_EQ(Bytes(), cut);  // nothing written
  }
}

TEST_F(Maint, ALongerFileIsTakenAtItsPhysicalSize) {
  Create();
  Keep(3, 'a');
  Close();
  std::string bytes = Bytes();
  bytes.append(20 * 64, 'x');
  WriteFile(Path(), bytes);
  // Recovery mode 0x01 leaves the sizes alone.
  TestManager manager;
  manager.Files().SetRecoveryMode(0x01);
  ASSERT_EQ(Open(BLK_READ | BLK_WRITE, &manager), 0);
  EXPECT_EQ(blkh_->dataBlocks, 71u);
  EXPECT_EQ(blkh_->highest, 3u);
  Close();
  // Without it the file is repaired: its data blocks and highest id are the
  // physical size, written at once; the blocks behind the old end are no
  // one's, and a leak.
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(blkh_->dataBlocks, 91u);
  EXPECT_EQ(blkh_->highest, 91u);
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_DATA_BLOCKS), 91u);
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_HIGHEST), 91u);
  EXPECT_EQ(ReadBack(1), Blocks(3, 'a'));
  BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
  ASSERT_EQ(analysis.Analyse(blkh_), 0);
  EXPECT_EQ(analysis.GetCounters().conflicts, 0u);
  EXPECT_EQ(analysis.GetCounters().leakedBlocks, 88u);
}

TEST_F(Maint, AnInterruptedFileGetsItsCountersBack) {
  Create();
  Keep(1, 'a');
  uint32_t gone = New(Blocks(4));
  Keep(1, 'b');
  ASSERT_EQ(Delete(gone), 0);
  Close();
  std::string bytes = Bytes();
  bytes[512 + BLK_SH_INTERRUPTED] = 1;
  PutWord(bytes, 512 + BLK_SH_FREE_BLOCKS, 77);
  WriteFile(Path(), bytes);
  EXPECT_EQ(Open(), BLK_INTERRUPTED);
  ASSERT_EQ(Open(BLK_READ | BLK_WRITE | BLK_TOLERATE_INTERRUPTION), 0);
  EXPECT_EQ(blkh_->freeBlocks, 4u);
  EXPECT_EQ(blkh_->highest, blkh_->dataBlocks);  // the physical size
  bytes = Bytes();
  EXPECT_EQ(bytes[512 + BLK_SH_INTERRUPTED], 0);
  EXPECT_EQ(Word(bytes, 512 + BLK_SH_FREE_BLOCKS), 4u);
  for (auto& [id, data] : kept_) EXPECT_EQ(ReadBack(id), data);
}

// ---- Merging.

class Merge : public Maint {
 protected:
  // Listed free areas of the given sizes side by side, each group closed by
  // a kept record, freed without merging; `pad` blocks of a kept record
  // before them. The file is reopened merging.
  std::vector<uint32_t> Groups(const std::vector<std::vector<uint32_t>>& groups, uint32_t pad = 9) {
    BlkCreateParam param;
    param.behaviour = BLK_BEHAVIOUR_NO_MERGE;
    Create(&param);
    Keep(pad, 'p');
    std::vector<uint32_t> starts, gone;
    for (const auto& group : groups) {
      for (size_t i = 0; i < group.size(); ++i) {
        gone.push_back(New(Blocks(group[i])));
        if (i == 0) starts.push_back(gone.back());
      }
      Keep(1, 'k');
    }
    for (uint32_t id : gone) EXPECT_EQ(Delete(id), 0);
    Close();
    EXPECT_EQ(Open(), 0);
    return starts;
  }
  int Run(BlkMergeState*& state) { return BlkMerge(blkh_, state, nullptr); }
};

TEST_F(Merge, ThreeNeighboursBecomeOneAreaInListNine) {
  std::vector<uint32_t> starts = Groups({{2, 3, 4}});
  const uint32_t area = starts[0];
  ASSERT_EQ(area, 10u);
  EXPECT_EQ(blkh_->freeAreas, 3u);
  BlkMergeState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  EXPECT_EQ(state->GetID(), 0x102);
  EXPECT_EQ(state->next, 0u);
  EXPECT_EQ(state->budget, 0xFFFFFFFFu);
  EXPECT_EQ(state->commitKB, 1024u);
  state->mergedAreas = 5;
  state->groups = 2;
  IoRecorder recorder;
  BlkSetIOCallback(blkh_, &recorder);
  ASSERT_EQ(Run(state), 0);
  EXPECT_EQ(state->mergedAreas, 8u);
  EXPECT_EQ(state->groups, 3u);
  EXPECT_EQ(recorder.progress.back(), 100);
  EXPECT_EQ(blkh_->freeAreas, 1u);
  EXPECT_EQ(blkh_->freeBlocks, 9u);
  Close();
  FspImage image(Path());
  EXPECT_EQ(image.Bytes()[512 + BLK_SH_INTERRUPTED], 0);
  ASSERT_NE(image.Root(9), 0u);
  EXPECT_EQ(image.Count(image.Root(9)), 1u);
  EXPECT_EQ(image.Entry(image.Root(9), 0), area);
  for (int size : {2, 3, 4}) {
    if (image.Root(size) != 0) {
      EXPECT_EQ(image.Count(image.Root(size)), 0u) << size;
    }
  }
  EXPECT_EQ(image.Head(area).length, 9u * 64);
  EXPECT_EQ(image.Head(area + 8).kind, BLK_KIND_FREE_TAIL);
  EXPECT_EQ(image.freeBlocks, 9u);
  ASSERT_EQ(Open(), 0);
  ExpectSound();
  // Nothing is left to merge; at the end the start is beyond the last id.
  state->next = blkh_->highest;
  EXPECT_EQ(Run(state), BKS_END_OF_FILE);
  EXPECT_EQ(BlkErr(blkh_), BKS_END_OF_FILE);
  BlkFreeParam(blkh_, state);
}

TEST_F(Merge, ABudgetStopsTheWalkAndTheNextCallGoesOn) {
  std::vector<std::vector<uint32_t>> groups(40, std::vector<uint32_t>{2, 2});
  std::vector<uint32_t> starts = Groups(groups);
  BlkMergeState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  state->budget = 100;
  ASSERT_EQ(Run(state), 0);
  const uint32_t first = state->next;
  EXPECT_GT(first, 9u);
  EXPECT_LE(first, 9u + 100u);
  // Every group wholly before the position is merged, none behind it.
  uint32_t merged = 0;
  for (uint32_t start : starts) {
    rechead head;
    ASSERT_EQ(_blkrhdrd(blkh_, nullptr, start, head), 0);
    if (start + 4 <= first) {
      EXPECT_EQ(head.length, 4u * 64) << start;
      ++merged;
    } else if (start >= first) {
      EXPECT_EQ(head.length, 2u * 64) << start;
    }
  }
  EXPECT_EQ(state->groups, merged);
  EXPECT_EQ(state->mergedAreas, 2 * merged);
  // The second call starts there and covers at most the next hundred blocks.
  ASSERT_EQ(Run(state), 0);
  EXPECT_GT(state->next, first);
  EXPECT_LE(state->next, first + 100u);
  int result = 0;
  for (int calls = 0; calls < 10 && (result = Run(state)) == 0; ++calls) {
  }
  EXPECT_EQ(result, BKS_END_OF_FILE);
  EXPECT_EQ(state->groups, 40u);
  ExpectSound();
  BlkFreeParam(blkh_, state);
}

TEST_F(Merge, UnderAManagerEachGroupIsATransaction) {
  BlkCreateParam param;
  param.behaviour = BLK_BEHAVIOUR_NO_MERGE;
  TestManager manager;
  Create(&param, BLK_READ | BLK_WRITE, &manager);
  Keep(9, 'p');
  std::vector<uint32_t> gone;
  for (int g = 0; g < 3; ++g) {
    gone.push_back(New(Blocks(1)));
    gone.push_back(New(Blocks(2)));
    Keep(1, 'k');
  }
  for (uint32_t id : gone) ASSERT_EQ(Delete(id), 0);
  Close();
  ASSERT_EQ(Open(BLK_READ | BLK_WRITE, &manager), 0);
  manager.Files().SetRecoveryMode(0x01);  // logging: no interruption mark
  const int commits = manager.commits;
  BlkMergeState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  ASSERT_EQ(Run(state), 0);
  EXPECT_EQ(state->groups, 3u);
  EXPECT_EQ(manager.commits - commits, 3 + 1);  // the groups and the final header
  EXPECT_EQ(manager.aborts, 0);
  // Each commit wrote the header with it.
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_FREE_AREAS), 3u);
  ExpectSound();
  BlkFreeParam(blkh_, state);
  Close();
}

TEST_F(Merge, OldVersionsAndReadersAreRefused) {
  BlkCreateParam param;
  param.version = 1;
  Create(&param);
  BlkMergeState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  EXPECT_EQ(Run(state), BKS_VERSION_TOO_OLD);
  BlkCompressState* compress = nullptr;
  ASSERT_EQ(BlkCompress(blkh_, compress, nullptr), BLK_DEFAULT_PARAM);
  EXPECT_EQ(BlkCompress(blkh_, compress, nullptr), BKS_VERSION_TOO_OLD);
  Close();
  std::filesystem::remove(Path());
  Create();
  Keep(20, 'a');
  Keep(20, 'b');
  Reopen(BLK_READ);
  EXPECT_EQ(Run(state), BKS_ACCESS_DENIED);
  EXPECT_EQ(BlkCompress(blkh_, compress, nullptr), BKS_ACCESS_DENIED);
  BlkFreeParam(blkh_, state);
  BlkFreeParam(blkh_, compress);
}

// ---- Compaction.

class Compress : public Maint {
 protected:
  // `units` areas of `size` blocks in one list, each followed by a record
  // of `neighbour` blocks and a kept record; every third neighbour stays, the
  // others are freed and take their area along into another list, so that
  // the list's nodes are left sparse. The areas left, and the file reopened.
  std::vector<uint32_t> SparseList(uint32_t units, uint32_t size, uint32_t neighbour,
                                   TransactionManager* manager = nullptr) {
    Create(nullptr, BLK_READ | BLK_WRITE, manager);
    std::vector<uint32_t> areas, neighbours;
    for (uint32_t i = 0; i < units; ++i) {
      areas.push_back(New(Blocks(size)));
      neighbours.push_back(New(Blocks(neighbour)));
      Keep(1, static_cast<char>('a' + i % 20));
    }
    for (uint32_t id : areas) EXPECT_EQ(Delete(id), 0);
    std::vector<uint32_t> left;
    for (uint32_t i = 0; i < units; ++i) {
      if (i % 3 == 0) {
        kept_[neighbours[i]] = Blocks(neighbour);
        left.push_back(areas[i]);
      } else {
        EXPECT_EQ(Delete(neighbours[i]), 0);
      }
    }
    Close();
    EXPECT_EQ(Open(BLK_READ | BLK_WRITE, manager), 0);
    return left;
  }
  int Run(BlkCompressState*& state) { return BlkCompress(blkh_, state, nullptr); }
  void RunToTheEnd(BlkCompressState* state) {
    for (int calls = 0; calls < 1000 && state->phases != 0; ++calls) ASSERT_EQ(Run(state), 0);
    EXPECT_EQ(state->phases, 0u);
  }
};

TEST_F(Compress, TheDefaultsAndASparseFixedListPackedIntoOneNode) {
  std::vector<uint32_t> left = SparseList(300, 1, 1);
  FlushHeader();
  FspImage before(Path());
  ASSERT_EQ(before.Chain(before.Root(1)).size(), 3u);
  const uint32_t freeBlocks = blkh_->freeBlocks;
  BlkCompressState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  EXPECT_EQ(state->GetID(), 0x103);
  EXPECT_EQ(state->position, 0xFFFFu);
  EXPECT_EQ(state->phases, 3u);
  EXPECT_EQ(state->step, 32u);
  EXPECT_EQ(state->budget, 0xFFFFFFFu);
  EXPECT_EQ(state->commitKB, 1024u);
  IoRecorder recorder;
  BlkSetIOCallback(blkh_, &recorder);
  ASSERT_EQ(Run(state), 0);
  EXPECT_EQ(state->phases, 0u);
  EXPECT_EQ(recorder.progress.back(), 100);
  EXPECT_EQ(blkh_->freeBlocks, freeBlocks);
  FlushHeader();
  FspImage image(Path());
  std::vector<uint32_t> chain = image.Chain(image.Root(1));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(image.Count(chain[0]), left.size());
  std::set<uint32_t> listed;
  for (uint32_t i = 0; i < image.Count(chain[0]); ++i) listed.insert(image.Entry(chain[0], i));
  EXPECT_EQ(listed, std::set<uint32_t>(left.begin(), left.end()));
  for (uint32_t id : left) EXPECT_EQ(image.Head(id).tail, chain[0]) << id;
  // The two emptied nodes went to the spare stack.
  EXPECT_EQ(image.Chain(image.Root(BLK_ROOT_SPARE)).size(), before.Chain(before.Root(BLK_ROOT_SPARE)).size() + 2);
  ExpectSound();
  BlkFreeParam(blkh_, state);
}

TEST_F(Compress, AVariableSubListIsPackedAndTheTailMarkersFollow) {
  std::vector<uint32_t> left = SparseList(80, 68, 4);  // 68: class 0 sub-list 1; 72: sub-list 2
  FlushHeader();
  FspImage before(Path());
  const uint32_t index = before.Root(BLK_ROOT_CLASSES);
  ASSERT_EQ(before.Chain(before.Entry(index, 1)).size(), 2u);
  BlkCompressState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  ASSERT_EQ(Run(state), 0);
  FlushHeader();
  FspImage image(Path());
  std::vector<uint32_t> chain = image.Chain(image.Entry(index, 1));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(image.Count(chain[0]), left.size());
  for (uint32_t id : left) {
    EXPECT_EQ(image.Head(id).tail, chain[0]) << id;
    EXPECT_EQ(image.Head(id + 67).tail, chain[0]) << id;
  }
  ExpectSound();
  BlkFreeParam(blkh_, state);
}

TEST_F(Compress, ASmallBudgetSavesTheListAndThePosition) {
  SparseList(450, 1, 1);  // list 1: four sparse nodes
  FlushHeader();
  ASSERT_EQ(FspImage(Path()).Chain(FspImage(Path()).Root(1)).size(), 4u);
  BlkCompressState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  state->step = 1;
  state->budget = 1;  // raised to two steps
  ASSERT_EQ(Run(state), 0);
  // Two steps of one node pair each, from the end of list 1's chain.
  EXPECT_EQ(state->phases, 3u);
  EXPECT_EQ(state->current, 1u);
  EXPECT_EQ(state->position, 1u);
  ASSERT_EQ(Run(state), 0);
  // The last pair of list 1, then one step into list 2 (three nodes).
  EXPECT_EQ(state->current, 2u);
  EXPECT_EQ(state->position, 1u);
  FlushHeader();
  FspImage image(Path());
  EXPECT_EQ(image.Chain(image.Root(1)).size(), 2u);  // 150 entries
  RunToTheEnd(state);
  ExpectSound();
  BlkFreeParam(blkh_, state);
}

TEST_F(Compress, AnEntryThatNamesNoFreeAreaStopsTheRunAndTheRecordStays) {
  SparseList(300, 1, 1);
  FlushHeader();
  Close();
  FspImage image(Path());
  std::vector<uint32_t> chain = image.Chain(image.Root(1));
  ASSERT_EQ(chain.size(), 3u);
  // The last entry of the middle node names a kept record.
  const uint32_t record = kept_.begin()->first;
  const uint32_t middle = chain[1];
  image.SetWord(image.At(middle) + image.h + BLK_NODE_ENTRIES + 4 * (image.Count(middle) - 1), record);
  image.Reseal(middle);
  image.Save();
  const std::string damaged = Bytes();
  ASSERT_EQ(Open(), 0);
  IoRecorder recorder;
  BlkSetIOCallback(blkh_, &recorder);
  BlkCompressState* state = nullptr;
  ASSERT_EQ(Run(state), BLK_DEFAULT_PARAM);
  EXPECT_EQ(Run(state), BLK_FSP_INCONSISTENT);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].text, "fsp references " + std::to_string(record) +
                                         " as free block of size 1 (-342), is not free");
  EXPECT_EQ(ReadBack(record), kept_[record]);
  BlkFreeParam(blkh_, state);
  Close();
  EXPECT_EQ(Bytes(), damaged);
}

// A child compacts under the test manager, one node per transaction, and is
// killed at the n-th begin: every committed transaction left the file sound.
TEST_F(Compress, KilledBetweenTransactionsTheFileStaysSound) {
  {
    TestManager manager;
    SparseList(450, 1, 1, &manager);
    ASSERT_EQ(BlkSetCallback(blkh_, new TransactionCallback), 0);
    Close();
  }
  const std::string prepared = Bytes();
  for (int kill : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(kill);
    WriteFile(Path(), prepared);
    pid_t pid = fork();
    if (pid == 0) {
      TestManager manager;
      blkh_t* child = nullptr;
      if (Open(BLK_READ | BLK_WRITE, &manager, &child) != 0) _exit(2);
      BlkSetCallback(child, new TransactionCallback);
      manager.onBegin = [kill](int n) {
        if (n == kill) raise(SIGKILL);
      };
      BlkCompressState* state = nullptr;
      BlkCompress(child, state, nullptr);
      state->step = 1;
      BlkCompress(child, state, nullptr);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;  // the run had more begins
    ASSERT_EQ(Open(), 0);
    ExpectSound();
    Close();
  }
}

// The same under the file transaction manager with recovery on: a child is
// killed at the stop point after a commit was logged and before the files
// were written; the reopen replays it, and the store is sound. The stop keys
// are read once per process, at the first commit: this process commits
// nothing, its children do.
TEST_F(Compress, KilledAfterLoggingUnderRecoveryTheReplayLeavesASoundStore) {
  IN_OWN_PROCESS();
  const std::string database = dir_.path();
  const std::string saved = dir_ / "saved";
  SparseList(450, 1, 1);
  Close();
  auto open = [&](FileTransactionManager& manager, blkh_t*& handle) {
    if (manager.RecoveryFileNameEx(database.c_str(), 1, 0, "") != 0) return -1;
    BlkOpenParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkOpenParam* block = &param;
    return BlkOpen(handle, Path().c_str(), block, &manager);
  };
  {
    FileTransactionManager manager;
    ASSERT_EQ(open(manager, blkh_), 0);
    ASSERT_EQ(manager.EnableRecovery(64, 0, "", 0, 1024, 0), 0);
    Close();
  }
  std::filesystem::create_directories(saved);
  std::filesystem::copy(Path(), saved + "/objects.dat");
  std::filesystem::copy(database + "/recovery", saved + "/recovery", std::filesystem::copy_options::recursive);
  for (int kill : {1, 2, 3}) {
    SCOPED_TRACE(kill);
    std::filesystem::remove_all(database + "/recovery");
    std::filesystem::copy(saved + "/recovery", database + "/recovery", std::filesystem::copy_options::recursive);
    std::filesystem::copy(saved + "/objects.dat", Path(), std::filesystem::copy_options::overwrite_existing);
    pid_t pid = fork();
    if (pid == 0) {
      TestConfig config;
      config.Set("debug", "CheckStopFlags", "true").Set("debug", "StopAfterLogging", "true");
      config.Set("debug", "StopCountDown", std::to_string(kill));
      config.Set("debug", "KillProgram", "kill -9 " + std::to_string(getpid()));
      PublishedConfig published(&config);
      FileTransactionManager manager;
      blkh_t* child = nullptr;
      if (open(manager, child) < 0) _exit(2);
      BlkSetCallback(child, new TransactionCallback);
      BlkCompressState* state = nullptr;
      BlkCompress(child, state, nullptr);
      state->step = 1;
      state->commitKB = 0;
      BlkCompress(child, state, nullptr);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // The replay commits too: it runs in a child that answers what it found.
    int found = InChild([&]() {
      FileTransactionManager manager;
      blkh_t* handle = nullptr;
      if (open(manager, handle) != WARN_FT_RECOVERED) return 1;
      std::swap(handle, blkh_);
      for (auto& [id, data] : kept_) {
        std::string read;
        if (Read(id, read) != 0 || read != data) return 2;
      }
      BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
      if (analysis.Analyse(blkh_) != 0) return 3;
      if (analysis.GetCounters().conflicts != 0 || analysis.GetCounters().leaks != 0) return 4;
      if (analysis.GetCounters().freeBlocks != blkh_->freeBlocks) return 5;
      if (BlkClose(blkh_) < 0) return 6;
      return FspImage(Path()).WalkAll().problems.empty() ? 0 : 7;
    });
    EXPECT_EQ(found, 0);
  }
}

// ---- Conversion.

class Convert : public Maint {
 protected:
  // A file of `version` with free areas of the given sizes between kept
  // records; its free blocks.
  uint32_t OldFile(uint32_t version, std::initializer_list<uint32_t> sizes, uint32_t blockSize = 64) {
    BlkCreateParam param;
    param.version = version;
    param.blockSize = blockSize;
    Create(&param);
    std::vector<uint32_t> gone;
    for (uint32_t size : sizes) {
      gone.push_back(New(Blocks(size)));
      Keep(1, static_cast<char>('a' + gone.size()));
    }
    for (uint32_t id : gone) EXPECT_EQ(Delete(id), 0);
    Close();
    EXPECT_EQ(Open(), 0);
    return blkh_->freeBlocks;
  }
  int Run() {
    BlkConvertState* state = nullptr;
    EXPECT_EQ(BlkConvert(blkh_, state, nullptr), BLK_DEFAULT_PARAM);
    EXPECT_EQ(state->GetID(), 0x101);
    EXPECT_EQ(state->commitKB, 1024u);
    int result = BlkConvert(blkh_, state, nullptr);
    BlkFreeParam(blkh_, state);
    return result;
  }
  // After the conversion and a reopen: version 7, kind 104, sound.
  void ExpectConverted(uint32_t freeBlocks) {
    Close();
    FspImage image(Path());
    EXPECT_EQ(image.version, 7u);
    EXPECT_EQ(image.kind, BLK_FSP_MERGING);
    EXPECT_EQ(image.freeBlocks, freeBlocks);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(blkh_->version, 7u);
    ExpectSound();
  }
};

TEST_F(Convert, VersionSevenIsLeftAsItIs) {
  OldFile(7, {3, 5});
  const std::string bytes = Bytes();
  EXPECT_EQ(Run(), 0);
  Close();
  EXPECT_EQ(Bytes(), bytes);
}

TEST_F(Convert, VersionOneGetsTheRootTableAndTaggedAreas) {
  const uint32_t freeBlocks = OldFile(1, {1, 4, 5, 58, 70, 300});
  IoRecorder recorder;
  BlkSetIOCallback(blkh_, &recorder);
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0].text, "converting free store management");
  EXPECT_EQ(recorder.events[1].text, "tagging free areas");
  BlkSetIOCallback(blkh_, nullptr);
  ExpectConverted(freeBlocks);
  // The areas are found where the root table says.
  FspImage image(Path());
  auto walk = image.WalkAll();
  std::set<uint32_t> sizes;
  for (auto& [id, area] : walk.areas) sizes.insert(area.first);
  EXPECT_EQ(sizes, (std::set<uint32_t>{1, 4, 5, 58, 70, 300}));
  EXPECT_NE(image.Root(4), 0u);
  EXPECT_NE(image.Root(BLK_ROOT_CLASSES), 0u);  // 70 and 300 in class 0 and 1
}

TEST_F(Convert, VersionOneWithLargeBlocksMovesItsLongFixedLists) {
  // With 1,024-byte blocks version 1 keeps fixed lists up to 122 blocks.
  const uint32_t freeBlocks = OldFile(1, {2, 100, 130}, 1024);
  ASSERT_EQ(blkh_->fixedLimit, 122u);
  ASSERT_EQ(Run(), 0);
  ExpectConverted(freeBlocks);
  FspImage image(Path());
  auto walk = image.WalkAll();
  EXPECT_EQ(walk.areas.size(), 3u);
}

TEST_F(Convert, VersionsThreeAndFourBecomeSeven) {
  for (uint32_t version : {3u, 4u}) {
    SCOPED_TRACE(version);
    if (blkh_ != nullptr) BlkClose(blkh_);
    std::filesystem::remove(Path());
    kept_.clear();
    const uint32_t freeBlocks = OldFile(version, {2, 6, 64, 2});
    ASSERT_EQ(Run(), 0);
    ExpectConverted(freeBlocks);
    // Tail markers were written for version 3's areas (the walk checks them).
    FspImage image(Path());
    for (auto& [id, area] : image.WalkAll().areas) {
      if (area.first > 1) {
        EXPECT_EQ(image.Head(id + area.first - 1).kind, BLK_KIND_FREE_TAIL) << id;
      }
    }
  }
}

TEST_F(Convert, UnderAManagerTheStepsAreTransactions) {
  BlkCreateParam param;
  param.version = 1;
  TestManager manager;
  Create(&param, BLK_READ | BLK_WRITE, &manager);
  std::vector<uint32_t> gone;
  for (uint32_t size : {3u, 80u}) {
    gone.push_back(New(Blocks(size)));
    Keep(1, 'k');
  }
  for (uint32_t id : gone) ASSERT_EQ(Delete(id), 0);
  const uint32_t freeBlocks = blkh_->freeBlocks;
  const int commits = manager.commits;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(manager.commits - commits, 3);  // the root table, the tags, the version
  EXPECT_EQ(manager.GetTransactionLevel(), 0);
  Close();
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(blkh_->version, 7u);
  EXPECT_EQ(blkh_->freeBlocks, freeBlocks);
  ExpectSound();
}

// A version-1 conversion without a manager whose nth call of a kind fails.
// A write, size or reservation failure is answered. A file the header then
// shows at version 3 or later is sound and converts on; one still at
// version 1 is either untouched (the mark was not written) or may hold half
// rewritten lists: it keeps the interruption mark, the open refuses it, and
// a tolerant open reads it but does not write it.
TEST_F(Convert, AFailedCallWithoutAManagerLeavesASoundOrAMarkedFile) {
  struct Case {
    const char* name;
    bksport::Call kind;
    int error;
    bool answered;  // a failure of this kind always fails the conversion
  };
  const Case cases[] = {
      {"EIO at a write", bksport::Call::kWrite, EIO, true},
      // A growth that ends short with room enough goes on.
      {"ENOSPC at a write", bksport::Call::kWrite, ENOSPC, false},
      {"ENOSPC at a growth", bksport::Call::kSize, ENOSPC, true},
      {"ENOSPC at posix_fallocate", bksport::Call::kReserve, ENOSPC, true},
      {"EIO at any call", bksport::Call::kAny, EIO, false},
  };
  const uint32_t freeBlocks = OldFile(1, {1, 4, 5, 58, 70, 300});
  Close();
  const std::string original = Bytes();
  // Sound at `version`; reopened too, and converted on to version 7, whose
  // allocations take every free block once.
  auto soundAndConvertsOn = [&](uint32_t version) {
    EXPECT_EQ(blkh_->version, version);
    EXPECT_EQ(blkh_->freeBlocks, freeBlocks);
    EXPECT_EQ(Soundness(), "");
    Close();
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(blkh_->version, version);
    EXPECT_EQ(Soundness(), "");
    if (version != 7) {
      ASSERT_EQ(Run(), 0);
    }
    EXPECT_EQ(blkh_->version, 7u);
    const uint32_t added = Keep(70, 'n');
    EXPECT_EQ(Soundness(), "");
    kept_.erase(added);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(), original);
    ASSERT_EQ(Open(), 0);
    const long before = bksport::CallCount(c.kind);
    ASSERT_EQ(Run(), 0);
    const long calls = bksport::CallCount(c.kind) - before;
    Close();
    std::set<uint32_t> versions;
    for (long nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(calls));
      WriteFile(Path(), original);
      ASSERT_EQ(Open(), 0);
      BlkConvertState state;
      BlkConvertState* block = &state;
      bksport::InjectFault(c.kind, static_cast<int>(nth), bksport::Fault::kFail, c.error);
      const int answer = BlkConvert(blkh_, block, nullptr);
      bksport::ClearFaults();
      if (c.answered) {
        EXPECT_LT(answer, 0);
      }
      if (answer >= 0) {
        soundAndConvertsOn(7);
      } else if (blkh_->mode & BLK_WRITE) {
        versions.insert(blkh_->version);
        if (blkh_->version == 1) {
          // The mark itself was not written: the file is as it was.
          Close();
          EXPECT_TRUE(Bytes() == original);
          continue;
        }
        EXPECT_GE(blkh_->version, 3u);
        soundAndConvertsOn(blkh_->version);
      } else {
        for (auto& [id, data] : kept_) EXPECT_EQ(ReadBack(id), data) << id;
        EXPECT_EQ(New(Blocks(70, 'n'), 0, BKS_ACCESS_DENIED), 0u);
        Close();
        EXPECT_EQ(Open(), BLK_INTERRUPTED);
        ASSERT_EQ(OpenWith(BLK_READ | BLK_WRITE | BLK_TOLERATE_INTERRUPTION, 0), 0);
        versions.insert(blkh_->version);
        if (blkh_->version == 1) {
          for (auto& [id, data] : kept_) EXPECT_EQ(ReadBack(id), data) << id;
          EXPECT_EQ(New(Blocks(70, 'n'), 0, BKS_ACCESS_DENIED), 0u);
        } else {
          // The tolerant open recounted the lists and took the mark away.
          EXPECT_EQ(blkh_->header[BLK_SH_INTERRUPTED], 0);
          soundAndConvertsOn(blkh_->version);
        }
      }
      Close();
    }
    // Each step of the conversion met a failed write.
    if (c.kind == bksport::Call::kWrite) {
      EXPECT_EQ(versions, (std::set<uint32_t>{1, 3, 5}));
    }
  }
}

// ---- Truncation.

TEST_F(Maint, TruncationLogicalThenPhysical) {
  Create();
  Keep(5, 'a');
  uint32_t last = New(Blocks(20));
  ASSERT_EQ(Delete(last), 0);  // the end of the used region falls back
  ASSERT_EQ(blkh_->highest, 5u);
  ASSERT_EQ(blkh_->dataBlocks, 71u);
  ASSERT_EQ(BlkTruncateLogical(blkh_, nullptr), 0);
  EXPECT_EQ(blkh_->dataBlocks, 5u);
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_DATA_BLOCKS), 5u);
  ASSERT_EQ(BlkTruncatePhysical(blkh_, nullptr), 0);
  EXPECT_EQ(std::filesystem::file_size(Path()), 512u + (8u + 5u) * 64u);
  Reopen();
  EXPECT_EQ(blkh_->dataBlocks, 5u);
  ExpectSound();
  // The file grows again as needed.
  Keep(3, 'b');
  EXPECT_GT(blkh_->dataBlocks, 5u);
  Reopen(BLK_READ);
  EXPECT_EQ(BlkTruncateLogical(blkh_, nullptr), BKS_ACCESS_DENIED);
  EXPECT_EQ(BlkTruncatePhysical(blkh_, nullptr), BKS_ACCESS_DENIED);
  Close();
  // A file of two parts is not cut.
  std::filesystem::remove(Path());
  BlkCreateParam param;
  param.sizeLimitMB = 1;
  param.blockSize = 512;
  Create(&param);
  std::string big(512 * 2100 - 14, 'z');
  New(big);
  ASSERT_EQ(BlkTruncateLogical(blkh_, nullptr), 0);
  EXPECT_EQ(BlkTruncatePhysical(blkh_, nullptr), BKS_SINGLE_PART);
}

// ---- Whole files.

TEST_F(Maint, CopyRenameAndEraseWholeFiles) {
  Create();
  Keep(2, 'a');
  Keep(7, 'b');
  Close();
  const std::string copy = Path("copy.dat"), moved = Path("moved.dat");
  ASSERT_EQ(BlkCopy(Path().c_str(), copy.c_str()), 0);
  EXPECT_EQ(ReadFile(copy).size(), Bytes().size());
  // Onto an existing file a rename fails and changes nothing.
  EXPECT_EQ(BlkRename(Path().c_str(), copy.c_str()), BKS_FILE_EXISTS);
  EXPECT_TRUE(std::filesystem::exists(Path()));
  ASSERT_EQ(BlkRename(copy.c_str(), moved.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(copy));
  // The renamed copy opens and holds the records.
  blkh_t* other = nullptr;
  {
    BlkOpenParam param;
    BlkOpenParam* block = &param;
    ASSERT_EQ(BlkOpen(other, moved.c_str(), block, nullptr), 0);
  }
  std::swap(other, blkh_);
  for (auto& [id, data] : kept_) EXPECT_EQ(ReadBack(id), data);
  std::swap(other, blkh_);
  // While an opener holds it, neither erase nor rename go through.
  EXPECT_EQ(BlkErase(moved.c_str()), BKS_ACCESS_DENIED);
  EXPECT_EQ(BlkRename(moved.c_str(), copy.c_str()), BKS_ACCESS_DENIED);
  ASSERT_EQ(BlkClose(other), 0);
  ASSERT_EQ(BlkErase(moved.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(moved));
  // A file that is no block file: another kind of physical file, or none.
  tbh_t* tbh = nullptr;
  ASSERT_EQ(TbCreate(Path("plain.dat").c_str(), BKS_READ | BKS_WRITE, 64, 0, -1, 3, TbStamp{}, nullptr, tbh), 0);
  ASSERT_EQ(TbClose(tbh), 0);
  EXPECT_EQ(BlkCopy(Path("plain.dat").c_str(), copy.c_str()), BKS_NOT_BLOCK_FILE);
  EXPECT_EQ(BlkErase(Path("plain.dat").c_str()), BKS_NOT_BLOCK_FILE);
  EXPECT_TRUE(std::filesystem::exists(Path("plain.dat")));
  WriteFile(Path("text.txt"), std::string(600, 't'));
  EXPECT_EQ(BlkErase(Path("text.txt").c_str()), BKS_NOT_BLOCK_FILE);
}

TEST_F(Maint, SizeLimitAndRecoveryFlagPassToThePhysicalHeader) {
  Create();
  Keep(2, 'a');
  ASSERT_EQ(BlkSetFileSizeLimit(blkh_, 4), 0);
  TbStatusInfo status;
  ASSERT_EQ(TbStatus(blkh_->tbh, status), 0);
  EXPECT_EQ(status.limitMB, 4);
  ASSERT_EQ(BlkEnableRecovery(blkh_, 0), 0);
  Close();
  uint32_t flags = 0;
  ASSERT_EQ(BlkIsZARNFile(Path().c_str(), flags), 0);
  EXPECT_NE(flags & TB_FLAG_RECOVERY, 0u);
  ASSERT_EQ(Open(), 0);
  ASSERT_EQ(BlkEnableRecovery(blkh_, 1), 0);
  Close();
  ASSERT_EQ(BlkIsZARNFile(Path().c_str(), flags), 0);
  EXPECT_EQ(flags & TB_FLAG_RECOVERY, 0u);
}

}  // namespace
