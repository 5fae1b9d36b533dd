// The free-space walker, the checker and the analysis over real block
// files damaged byte by byte: counters repaired, read errors steered by the
// I/O callback, cycles, conflicts between lists and records, leaks and their
// split, mergeable areas, record read errors and cancellation.
#include <map>
#include <random>

#include "blkcheck.h"
#include "blktest.h"
#include "fspwalk.h"
#include "iorecorder.h"
#include "zrerrcodes.h"

namespace {

// These tests build a block file through the normal calls, close it so that its bytes lie on disk,
// damage chosen words and open it again to compare the findings with the damage. A node that is
// changed and resealed reads as valid with wrong content; one left unsealed fails its checksum.
// Other tests need no damage and run on the handle that created the file. BlkCheck walks the free
// lists and repairs the counter, while BlkAnalyseObj also sets the lists against the records and
// collects items, which Items copies out for comparison.
class Check : public BlockFile {
 protected:
  // Areas of the given sizes freed between kept one-block records; the
  // file is closed, and the areas' ids returned.
  std::vector<uint32_t> FreeAreas(std::initializer_list<uint32_t> sizes, BlkCreateParam* param = nullptr) {
    Create(param);
    std::vector<uint32_t> areas;
    for (uint32_t size : sizes) {
      areas.push_back(New(Blocks(size)));
      // This record separates the area from the next one. Without it the freed neighbours could
      // merge, and {5, 7} might become one area of 12 blocks instead of two.
      New(Blocks(1));
    }
    // Deleting waits until every record exists, because a later New could otherwise be placed in
    // an area just freed.
    for (uint32_t id : areas) EXPECT_EQ(Delete(id), 0);
    // The tests edit the file itself next, so nothing may remain only in the open handle.
    Close();
    return areas;
  }
  void OpenRecorded() {
    ASSERT_EQ(Open(), 0);
    BlkSetIOCallback(blkh_, &recorder_);
  }
  std::vector<BlkAnalyseItem> Items(const BlkAnalyseObj& analysis) const {
    std::vector<BlkAnalyseItem> items(analysis.GetNum());
    for (uint32_t i = 0; i < items.size(); ++i) EXPECT_EQ(analysis.Get(items[i], i), 0);
    return items;
  }

  IoRecorder recorder_;
};

TEST_F(Check, TheFreeBlockCounterFollowsTheLists) {
  FreeAreas({5, 7});
  std::string bytes = Bytes();
  ASSERT_EQ(Word(bytes, 512 + BLK_SH_FREE_BLOCKS), 12u);
  // The lists still hold 5 + 7 = 12 blocks, so only the counter is wrong, by two.
  PutWord(bytes, 512 + BLK_SH_FREE_BLOCKS, 10);
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);
  // Opening takes the stored counter as it is; the correction comes from the check alone.
  EXPECT_EQ(blkh_->freeBlocks, 10u);
  uint32_t areas = 0, blocks = 0, problems = 0;
  EXPECT_EQ(BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr), 0);
  EXPECT_EQ(areas, 2u);
  EXPECT_EQ(blocks, 12u);
  EXPECT_EQ(problems, 1u);
  // The repair is made in the open handle first, and the file is looked at only after Close.
  EXPECT_EQ(blkh_->freeBlocks, 12u);
  Close();
  EXPECT_EQ(Word(Bytes(), 512 + BLK_SH_FREE_BLOCKS), 12u);
  // A second check finds nothing to repair.
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr), 0);
  // problems still held 1 from the first check, so the 0 shows that the outputs do not add up over
  // calls.
  EXPECT_EQ(problems, 0u);
}

TEST_F(Check, ReadErrorsAreSteeredByTheCallback) {
  FreeAreas({1, 2});
  FspImage image(Path());
  const uint32_t node = image.Root(1);
  // The node really holds one entry. Raising its count without a new checksum makes the whole node
  // unreadable, so the walk loses list 1 but can still reach list 2.
  image.SetWord(image.At(node) + image.h + BLK_NODE_COUNT, 2);  // not resealed: checksum mismatch
  image.Save();
  const std::string damaged = Bytes();
  // The areas hold 1 + 2 = 3 blocks, of which only the 2 of the second list can be counted. Going
  // on therefore gives two problems, the unreadable node and the counter of 3 against 2. Answer 6
  // leaves out the first of these, and an answer that stops leaves problems at 0.
  struct Case { int answer; int result; uint32_t problems; uint32_t blocks; } cases[] = {
      {0, 0, 2, 2},                      // counted, and the counter repaired
      {1, 0, 2, 2},
      {2, BLK_FSP_NODE_CHECKSUM, 0, 0},  // 2 to 5 stop
      {5, BLK_FSP_NODE_CHECKSUM, 0, 0},
      {6, 0, 1, 2},                      // ignored; the counter still repaired
      {7, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A check that runs to its end repairs the counter, so each case needs the damaged bytes
    // written afresh.
    WriteFile(Path(), damaged);
    ASSERT_EQ(Open(), 0);
    IoRecorder recorder;
    recorder.reportAnswer = c.answer;
    uint32_t areas = 0, blocks = 0, problems = 0;
    EXPECT_EQ(BlkCheck(blkh_, areas, blocks, problems, &recorder, nullptr), c.result);
    EXPECT_EQ(problems, c.problems);
    // After a stop the block figure is only partial, so it is not compared.
    if (c.result == 0) {
      EXPECT_EQ(blocks, c.blocks);
    }
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].code, BLK_FSP_NODE_CHECKSUM);
    EXPECT_EQ(recorder.reports[0].text, "error while reading internal fsm node");
    EXPECT_EQ(recorder.reports[0].step, "block id " + std::to_string(node));
    BlkClose(blkh_);
  }
}

TEST_F(Check, AnEntryOutsideItsSubListIsAProblem) {
  std::vector<uint32_t> areas = FreeAreas({70});
  FspImage image(Path());
  // The index starts at size 64 and each entry covers four sizes: entry 1 begins at 64 + 4 = 68,
  // and an area of 70 blocks falls into it.
  const uint32_t node = image.Entry(image.Root(BLK_ROOT_CLASSES), 1);  // sizes 68 .. 71
  ASSERT_EQ(image.Pair(node, 0), std::make_pair(70u, areas[0]));
  // The first word of the pair is the size. 60 lies below the sub-list's lower bound of 68, while
  // the id stays correct.
  image.SetWord(image.At(node) + image.h + BLK_NODE_ENTRIES, 60);
  // With a matching checksum the node is read normally, so the test meets the range check and not
  // a read error.
  image.Reseal(node);
  image.Save();
  ASSERT_EQ(Open(), 0);
  uint32_t count = 0, blocks = 0, problems = 0;
  EXPECT_EQ(BlkCheck(blkh_, count, blocks, problems, nullptr, nullptr), 0);
  // The misplaced entry still counts with the size it states, which then disagrees with the stored
  // counter of 70.
  EXPECT_EQ(blocks, 60u);
  EXPECT_EQ(problems, 2u);  // the range, and the counter
}

TEST_F(Check, VersionOneItemsAreRecountedAndFeedTheExtendedStatus) {
  BlkCreateParam param;
  param.version = 1;
  FreeAreas({4, 100}, &param);
  std::string bytes = Bytes();
  // Each item takes 8 bytes and item 0 stands for areas of one block, so areas of 4 blocks are
  // found at item 3, 24 bytes in.
  const size_t item = 512 + BLK_SH_V1_ROOTS + 8 * 3;  // areas of 4 blocks
  ASSERT_EQ(Word(bytes, item), 1u);
  PutWord(bytes, item, 0);
  WriteFile(Path(), bytes);
  ASSERT_EQ(Open(), 0);
  uint32_t areas = 0, blocks = 0, problems = 0;
  EXPECT_EQ(BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr), 0);
  // The wrong count of 0 is put right without being counted as a problem, unlike a wrong
  // free-block counter.
  EXPECT_EQ(problems, 0u);
  BlkFspRootItem root;
  int last = 0;
  ASSERT_EQ(blkh_->_fspgetrootitem(3, root, last), 0);
  EXPECT_EQ(root.count, 1u);
  // Below version 3 the extended status takes its free figures from the check.
  BlkStateExtParam* state = nullptr;
  // state starts out null. The first call answers BLK_DEFAULT_PARAM, and only the second gives 0
  // and the figures. What state then points to is given back through BlkFreeParam.
  EXPECT_EQ(BlkStatusExtended(blkh_, state, nullptr), BLK_DEFAULT_PARAM);
  EXPECT_EQ(BlkStatusExtended(blkh_, state, nullptr), 0);
  EXPECT_EQ(state->freeAreas, 2u);
  // 4 + 100 blocks, the two areas freed above.
  EXPECT_EQ(state->freeBlocks, 104u);
  BlkFreeParam(blkh_, state);
}

// Notes the walk: each node with its kind and range, and each entry.
class Recorder : public FreeStoreWalker {
 public:
  using FreeStoreWalker::FreeStoreWalker;
  // Returning 0 lets the walk go on. The walk's third argument is not recorded.
  int HandleInternalNode(uint32_t node, int kind, uint32_t, uint32_t previous, uint32_t count, uint32_t lower,
                         uint32_t upper) override {
    nodes.push_back({kind, node, previous, count, lower, upper});
    return 0;
  }
  int HandleFreeNode(uint32_t id, uint32_t size, int fixed, uint32_t node, int outOfRange) override {
    entries.push_back({id, size, static_cast<uint32_t>(fixed), node, static_cast<uint32_t>(outOfRange), 0});
    return 0;
  }
  // One type serves both lists so that a whole callback can be compared at once. A node fills it
  // with kind, node, previous, count, lower and upper; an entry with id, size, fixed, node and
  // outOfRange, and a 0 in the last place. The 64-bit fields take both int and uint32_t values
  // without narrowing.
  struct Six {
    int64_t a, b, c, d, e, f;
    bool operator==(const Six& o) const { return a == o.a && b == o.b && c == o.c && d == o.d && e == o.e && f == o.f; }
  };
  std::vector<Six> nodes, entries;
};

TEST_F(Check, TheWalkOrderAndTheDefaultReadError) {
  std::vector<uint32_t> areas = FreeAreas({1, 70});
  FspImage image(Path());
  ASSERT_EQ(Open(), 0);
  Recorder walker(blkh_, nullptr);
  ASSERT_EQ(walker.HandleFSM(), 0);
  const uint32_t list1 = image.Root(1);
  const uint32_t index = image.Root(BLK_ROOT_CLASSES);
  const uint32_t sub = image.Entry(index, 1);
  std::vector<uint32_t> spare = image.Chain(image.Root(BLK_ROOT_SPARE));
  // The three nodes beyond the spare stack are the head of list 1, the class index and the one
  // sub-list in use.
  ASSERT_EQ(walker.nodes.size(), spare.size() + 3);
  for (size_t i = 0; i < spare.size(); ++i) {
    EXPECT_EQ(walker.nodes[i].a, BLK_WALK_STACK);
    EXPECT_EQ(walker.nodes[i].b, spare[i]);
  }
  const size_t n = spare.size();
  // The order is fixed: spare nodes, lists of one size, the class index, then its sub-lists. A
  // list of one size has equal bounds, here 1 and 1, while the index spans 64 to 255 and its
  // second sub-list 68 to 71.
  EXPECT_EQ(walker.nodes[n], (Recorder::Six{BLK_WALK_FIXED, list1, 0, 1, 1, 1}));
  EXPECT_EQ(walker.nodes[n + 1], (Recorder::Six{BLK_WALK_CLASS, index, 0, 1, 64, 255}));
  EXPECT_EQ(walker.nodes[n + 2], (Recorder::Six{BLK_WALK_VARIABLE, sub, 0, 1, 68, 71}));
  EXPECT_EQ(walker.entries, (std::vector<Recorder::Six>{{areas[0], 1, 1, list1, 0, 0}, {areas[1], 70, 0, sub, 0, 0}}));
  Close();
  // A node that cannot be read ends the default walk with its error.
  image.SetWord(image.At(list1) + image.h + BLK_NODE_COUNT, 5);
  image.Save();
  ASSERT_EQ(Open(), 0);
  Recorder stopped(blkh_, nullptr);
  EXPECT_EQ(stopped.HandleFSM(), BLK_FSP_NODE_CHECKSUM);
  // List 1 comes right after the spare nodes, so only these were noted: a node that fails its
  // checksum never reaches HandleInternalNode.
  EXPECT_EQ(stopped.nodes.size(), spare.size());
}

// ---- The analysis.

TEST_F(Check, ACleanFileHasNoConflictNoLeakAndTheHeadersCounts) {
  struct Case { uint32_t version; uint32_t blockSize; } cases[] = {{7, 64}, {4, 64}, {3, 128}, {7, 512}, {1, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version * 10000 + c.blockSize);
    // Each round leaves its file open, so the handle is closed before the next round removes and
    // recreates the file.
    if (blkh_ != nullptr) BlkClose(blkh_);
    std::filesystem::remove(Path());
    BlkCreateParam param;
    param.version = c.version;
    param.blockSize = c.blockSize;
    Create(&param);
    // The seed depends only on the case, so a failure comes back with the same series of steps.
    std::mt19937 random(c.version * 31 + c.blockSize);
    std::map<uint32_t, uint32_t> records;
    for (int step = 0; step < 300; ++step) {
      // About two steps in three add a record; the others are shared between deleting and
      // updating. The file therefore grows while free areas of many sizes come and go.
      if (records.empty() || random() % 3 != 0) {
        uint32_t blocks = 1 + random() % 90;
        records[New(Blocks(blocks))] = blocks;
      } else {
        auto it = records.begin();
        std::advance(it, random() % records.size());
        if (random() % 2 == 0) {
          ASSERT_EQ(Delete(it->first), 0);
          records.erase(it);
        } else {
          // An updated record is still reached by its old id, even when its size changes, so the
          // map's keys stay valid.
          ASSERT_EQ(Update(it->first, Blocks(1 + random() % 90, 'u')), 0);
        }
      }
    }
    BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
    ASSERT_EQ(analysis.Analyse(blkh_), 0);
    const BlkAnalyseObj::Counters& counters = analysis.GetCounters();
    EXPECT_EQ(counters.conflicts, 0u);
    EXPECT_EQ(counters.leaks, 0u);
    EXPECT_EQ(counters.cycles, 0u);
    EXPECT_EQ(counters.readErrors, 0u);
    EXPECT_EQ(analysis.GetNum(), 0u);
    EXPECT_EQ(counters.freeBlocks, blkh_->freeBlocks);
    // Only the number of areas is left out for version 1; its free blocks are compared like those
    // of the others.
    if (c.version > 1) {
      EXPECT_EQ(counters.freeAreas, blkh_->freeAreas);
    }
    EXPECT_GT(counters.nodes, 0u);
  }
}

TEST_F(Check, ACycleIsOneEventAndTheWalkGoesOn) {
  FreeAreas({1, 2, 3});
  FspImage image(Path());
  const uint32_t head = image.Root(1);
  const uint32_t spare = image.Root(BLK_ROOT_SPARE);
  // The top spare node leaves the stack and points back to list 1's head.
  image.SetWord(512 + BLK_SH_ROOTS, image.Next(spare));
  // The head keeps its one entry and the former spare node gets none. The loop thus adds no areas,
  // and the totals stay at 3 areas and 1 + 2 + 3 = 6 blocks.
  image.SetNode(head, 1, spare);
  image.SetNode(spare, 0, head);
  image.Save();
  OpenRecorded();
  BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
  ASSERT_EQ(analysis.Analyse(blkh_), 0);
  std::vector<IoRecorder::Note> cycles = recorder_.ReportsStartingWith("free node cycle");
  ASSERT_EQ(cycles.size(), 1u);
  // The block named is the one reached for the second time, which is the head and not the node
  // that points back to it.
  EXPECT_EQ(cycles[0].text, "free node cycle (-337) blk_id: " + std::to_string(head) + ", (direct node [1])");
  EXPECT_EQ(cycles[0].code, BLK_FSP_CYCLE);
  EXPECT_EQ(cycles[0].step, "HandleFreeNodeCycle");
  const BlkAnalyseObj::Counters& counters = analysis.GetCounters();
  EXPECT_EQ(counters.cycles, 1u);
  EXPECT_EQ(counters.freeAreas, 3u);  // lists 2 and 3 were walked too
  EXPECT_EQ(counters.freeBlocks, 6u);
  EXPECT_EQ(counters.conflicts, 0u);
  EXPECT_EQ(counters.leaks, 0u);
  std::vector<BlkAnalyseItem> items = Items(analysis);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, head);
  EXPECT_EQ(items[0].kind, BLK_AI_CYCLIC_NODE);
}

TEST_F(Check, ABlockInAListAndInARecordIsOneConflict) {
  Create();
  uint32_t a = New(Blocks(3));
  uint32_t b = New(Blocks(1));
  New(Blocks(1));
  ASSERT_EQ(Delete(b), 0);
  Close();
  FspImage image(Path());
  const uint32_t node = image.Root(1);
  // List 1 names a block inside record a as well.
  image.SetWord(image.At(node) + image.h + BLK_NODE_ENTRIES + 4, a + 1);
  // A list of one size stores bare ids of four bytes each, so the false id went 4 bytes behind the
  // first. Only with a count of 2 does the walk read it.
  image.SetNode(node, 2, 0);
  image.Save();
  OpenRecorded();
  BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
  ASSERT_EQ(analysis.Analyse(blkh_), 0);
  const BlkAnalyseObj::Counters& counters = analysis.GetCounters();
  EXPECT_EQ(counters.conflicts, 1u);
  EXPECT_EQ(counters.leaks, 0u);
  EXPECT_EQ(counters.recordsInConflict, 2u);  // the listed area and the record
  std::vector<BlkAnalyseItem> items = Items(analysis);
  ASSERT_EQ(items.size(), 2u);
  // The record, attached to the conflict, then the conflict itself.
  EXPECT_EQ(items[0].first, a);
  EXPECT_EQ(items[0].count, 3u);
  EXPECT_EQ(items[0].kind, BLK_AI_COMPACT | BLK_AI_IN_CONFLICT);
  // The two items point at each other through linked, so either one leads to its partner.
  EXPECT_EQ(items[0].linked, a + 1);
  EXPECT_EQ(items[1].first, a + 1);
  EXPECT_EQ(items[1].count, 1u);
  EXPECT_EQ(items[1].kind, BLK_AI_CONFLICT | BLK_AI_COMPACT);
  EXPECT_EQ(items[1].linked, a);
  std::vector<IoRecorder::Note> found = recorder_.ReportsStartingWith("\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "\n1 areas found, analysing  ...");
  EXPECT_EQ(found[0].step, "BlkAnalyseConflicts");
  // Search finds the items that hold a block.
  BlkAnalyseItem item;
  uint32_t index = 0;
  // Item 0 covers a to a + 2 and item 1 only a + 1. A block held by both is answered with the
  // later item, and a + 2 with item 0. For a + 5, which no item holds, index is the place where it
  // would be inserted.
  EXPECT_EQ(analysis.Search(a + 1, item, index), 0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(analysis.Search(a + 2, item, index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(analysis.Search(a + 5, item, index), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(index, 2u);
}

TEST_F(Check, BlocksNoListHoldsAreALeak) {
  Create();
  New(Blocks(1));
  uint32_t b = New(Blocks(3));
  uint32_t c = New(Blocks(1));
  New(Blocks(1));
  ASSERT_EQ(Delete(b), 0);
  Close();
  FspImage image(Path());
  // Only the list is emptied. The area's own header on disk still says that it is free, and this
  // is how the leak gets BLK_AI_FREE.
  image.SetNode(image.Root(3), 0, 0);  // the area leaves its list
  image.Save();
  ASSERT_EQ(Open(), 0);
  BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
  ASSERT_EQ(analysis.Analyse(blkh_), 0);
  const BlkAnalyseObj::Counters& counters = analysis.GetCounters();
  EXPECT_EQ(counters.leaks, 1u);
  EXPECT_EQ(counters.leakedBlocks, 3u);
  EXPECT_EQ(counters.conflicts, 0u);
  std::vector<BlkAnalyseItem> items = Items(analysis);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, b);
  EXPECT_EQ(items[0].count, 3u);
  EXPECT_EQ(items[0].kind, BLK_AI_LEAK | BLK_AI_FREE);
  // A run is split by what its headers hold: a free area, then a record.
  BlkAnalyseObj split(0, 0, nullptr, nullptr);
  // The run of 4 starts with the 3 blocks of the free area, so the record c is its fourth block.
  EXPECT_EQ(split.HandleLeak(blkh_, b, 4), 0);
  items = Items(split);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, BLK_AI_LEAK | BLK_AI_FREE);
  EXPECT_EQ(items[1].first, c);
  EXPECT_EQ(items[1].count, 1u);
  EXPECT_EQ(items[1].kind, BLK_AI_LEAK | BLK_AI_PLAIN | BLK_AI_LEAK_MORE);
  // One run counts as one leak even when it is split into items. BLK_AI_LEAK_MORE marks the part
  // that continues it, and the blocks add up to 3 + 1 = 4.
  EXPECT_EQ(split.GetCounters().leaks, 1u);
  EXPECT_EQ(split.GetCounters().leakedBlocks, 4u);
}

TEST_F(Check, MergeableAreasAndFreeAreasTheRecordWalkSees) {
  BlkCreateParam param;
  // With merging on, deleting the neighbours a and b could leave one area of 5 blocks and nothing
  // mergeable to find.
  param.behaviour = BLK_BEHAVIOUR_NO_MERGE;
  Create(&param);
  New(Blocks(1));
  uint32_t a = New(Blocks(2));
  uint32_t b = New(Blocks(3));
  New(Blocks(1));
  uint32_t tagged = New(Blocks(1));
  New(Blocks(1));
  ASSERT_EQ(Delete(a), 0);
  ASSERT_EQ(Delete(b), 0);
  ASSERT_EQ(BlkTagDelet(blkh_, nullptr, tagged), 0);
  const uint32_t all = BLK_AO_FREE_SPACE | BLK_AO_RECORDS | BLK_AO_LEAKS | BLK_AO_MERGEABLE;
  BlkAnalyseObj analysis(0, all, nullptr, nullptr);
  ASSERT_EQ(analysis.Analyse(blkh_), 0);
  EXPECT_EQ(analysis.GetCounters().mergeable, 1u);
  EXPECT_EQ(analysis.GetCounters().leaks, 1u);  // the tagged record's block
  std::vector<BlkAnalyseItem> items = Items(analysis);
  ASSERT_EQ(items.size(), 3u);
  // The pair is noted once, at b, the second of the two areas.
  EXPECT_EQ(items[0].first, b);
  EXPECT_EQ(items[0].kind, BLK_AI_LISTED_AREA | BLK_AI_MERGEABLE);
  // The tagged block appears twice, because the record walk and the leak search each add an item
  // for it.
  EXPECT_EQ(items[1].first, tagged);
  EXPECT_EQ(items[1].kind, BLK_AI_BEYOND);  // found by the record walk, in no list
  EXPECT_EQ(items[2].first, tagged);
  EXPECT_EQ(items[2].kind, BLK_AI_LEAK | BLK_AI_PLAIN);
}

TEST_F(Check, RecordReadErrorsEndThePassAfterAHundred) {
  Create();
  New(Blocks(2));
  IoRecorder recorder;
  BlkSetIOCallback(blkh_, &recorder);
  const uint32_t end = blkh_->dataBlocks;
  // This leaves 150 block ids past the end of the file, more than the 100 errors that the pass
  // allows.
  blkh_->highest = end + 150;  // beyond the file
  BlkAnalyseObj analysis(end + 200, BLK_AO_RECORDS, nullptr, nullptr);
  // The pass gives back the error of the failed reads and has no code of its own for giving up.
  EXPECT_EQ(analysis.Analyse(blkh_), BKS_END_OF_FILE);
  std::vector<IoRecorder::Note> errors = recorder.ReportsStartingWith("Error when reading record at ");
  ASSERT_EQ(errors.size(), 100u);
  EXPECT_EQ(errors[0].text, "Error when reading record at " + std::to_string(end + 1));
  EXPECT_EQ(errors[0].step, "BlkAnalyseRecords");
  std::vector<IoRecorder::Note> fatal = recorder.ReportsStartingWith("Fatal");
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].text, "Fatal: more than 100 errors; aborting check!");
  EXPECT_EQ(analysis.GetCounters().readErrors, 100u);
  // The handle is still open, so the false mark is taken back; the file holds a single record of
  // two blocks.
  blkh_->highest = 2;
}

TEST_F(Check, TheCallbackCancelsTheRecordPass) {
  Create();
  for (int i = 0; i < 20; ++i) New(Blocks(1));
  IoRecorder recorder;
  recorder.cancelAt = 0;
  BlkSetIOCallback(blkh_, &recorder);
  BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
  EXPECT_EQ(analysis.Analyse(blkh_), BLK_CANCELLED);
  // One of twenty is 5 percent. The single value shows that the pass ended at its first progress
  // call.
  EXPECT_EQ(recorder.progress, std::vector<int64_t>{5});  // at the first of twenty records
}

TEST_F(Check, ItemsInOrderAndAppended) {
  BlkAnalyseObj analysis(100, 0, nullptr, nullptr);
  uint32_t index = 0;
  // With a last argument of 0 the item is placed by its first block and index returns the
  // position. With 1 the caller's index is used: 3 is just behind the three items and is accepted,
  // but 9 would leave a gap and is refused.
  EXPECT_EQ(analysis.SortInsert(BlkAnalyseItem(50, 5, BLK_AI_FREE), index, 0), 0);
  EXPECT_EQ(analysis.SortInsert(BlkAnalyseItem(10, 2, BLK_AI_NODE), index, 0), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(analysis.SortInsert(BlkAnalyseItem(30, 1, BLK_AI_HEAD), index, 0), 0);
  EXPECT_EQ(index, 1u);
  index = 3;
  EXPECT_EQ(analysis.SortInsert(BlkAnalyseItem(90, 1, BLK_AI_TAIL), index, 1), 0);
  index = 9;
  EXPECT_EQ(analysis.SortInsert(BlkAnalyseItem(95, 1, BLK_AI_TAIL), index, 1), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(analysis.AppendItem(BlkAnalyseItem(99, 1, BLK_AI_TAIL)), 0);
  std::vector<uint32_t> firsts;
  for (const BlkAnalyseItem& item : Items(analysis)) firsts.push_back(item.first);
  EXPECT_EQ(firsts, (std::vector<uint32_t>{10, 30, 50, 90, 99}));
  BlkAnalyseItem item;
  EXPECT_EQ(analysis.Get(item, 5), ERR_ZR_NOT_FOUND);
  // The item at 50 has 5 blocks, 50 to 54, so it holds 52.
  EXPECT_EQ(analysis.Search(52, item, index), 0);
  EXPECT_EQ(item.first, 50u);
  EXPECT_EQ(analysis.Search(40, item, index), ERR_ZR_NOT_FOUND);
  // 40 lies between the items at 30 and 50, and 2 is where it would have to go.
  EXPECT_EQ(index, 2u);
}

}  // namespace
