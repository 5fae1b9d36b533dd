// What the free-space management tells the file's I/O callback when it
// meets damage: a text-message event with the formatted text and the error
// mapped to the system's code, for a node that is no node and for cycles in
// a fixed and in a variable list.
#include <string>
#include <vector>

#include "blktest.h"
#include "fspwalk.h"
#include "zrstorageevents.h"

namespace {

class RecordingCallback : public ZrIOCallback {
 public:
  int Event(const ZrLoggableEvent* event) override {
    texts.push_back(event->GetMessageText());
    types.push_back(event->GetType());
    families.push_back(event->GetFamily());
    const auto* message = static_cast<const ZrTextMessageEvent*>(event);
    codes.push_back(static_cast<ZrAdministrationActionLoggable*>(message->GetLoggable())->errorCode);
    return 0;
  }
  std::vector<std::string> texts;
  std::vector<uint32_t> types, families;
  std::vector<int> codes;
};

class FspEvents : public BlockFile {
 protected:
  int Allocate(uint32_t blocks) {
    MemFile file;
    Put(file, Blocks(blocks));
    uint32_t id = 0;
    return BlkMfNew(blkh_, id, blocks * blkh_->blockSize, &file, 0, nullptr);
  }
  // Areas of the given sizes freed between kept one-block records; the
  // kept records.
  std::vector<uint32_t> FreeAreas(std::initializer_list<uint32_t> sizes) {
    Create();
    std::vector<uint32_t> areas, kept;
    for (uint32_t size : sizes) {
      areas.push_back(New(Blocks(size)));
      kept.push_back(New(Blocks(1)));
    }
    for (uint32_t id : areas) EXPECT_EQ(Delete(id), 0);
    Close();
    return kept;
  }
  void OpenWithCallback() {
    ASSERT_EQ(Open(), 0);
    BlkSetIOCallback(blkh_, &callback_);
  }
  RecordingCallback callback_;
};

TEST_F(FspEvents, ANodeThatIsNoNode) {
  const uint32_t record = FreeAreas({1})[0];
  FspImage image(Path());
  ASSERT_LT(record, image.highest);
  image.SetWord(512 + BLK_SH_ROOTS + 4, record);
  image.Save();
  OpenWithCallback();
  EXPECT_EQ(Allocate(1), BLK_FSP_BAD_NODE);
  ASSERT_EQ(callback_.texts.size(), 1u);
  EXPECT_EQ(callback_.texts[0], "fsp corrupted. node " + std::to_string(record) + " is no valid fsp node (-340)");
  EXPECT_EQ(callback_.codes[0], ZrSecMapErrorCodes(BLK_FSP_BAD_NODE));
  EXPECT_EQ(callback_.codes[0], -2620);
  EXPECT_EQ(callback_.types[0], 4u);
  EXPECT_EQ(callback_.families[0], 0x10011u);
}

TEST_F(FspEvents, ACycleInAFixedList) {
  FreeAreas({1});
  FspImage image(Path());
  const uint32_t head = image.Root(1);
  const uint32_t spare = image.Root(BLK_ROOT_SPARE);
  image.SetNode(head, 0, spare);
  image.SetNode(spare, 0, head);
  image.Save();
  OpenWithCallback();
  EXPECT_EQ(Allocate(1), BLK_FSP_CYCLE);
  EXPECT_EQ(callback_.texts, std::vector<std::string>{"fsp for fixed size [1] has cycle to record " +
                                                      std::to_string(head) + " (-337)"});
  EXPECT_EQ(callback_.codes, std::vector<int>{ZrSecMapErrorCodes(BLK_FSP_CYCLE)});
}

TEST_F(FspEvents, ACycleInAVariableList) {
  FreeAreas({69, 71});
  FspImage image(Path());
  const uint32_t node = image.Entry(image.Root(BLK_ROOT_CLASSES), 1);
  ASSERT_EQ(image.Count(node), 2u);
  image.SetNode(node, 2, node);
  image.Save();
  OpenWithCallback();
  EXPECT_EQ(Allocate(70), BLK_FSP_CYCLE);
  EXPECT_EQ(callback_.texts, std::vector<std::string>{"fsp for variable size [70] has cycle to record " +
                                                      std::to_string(node) + " (-337)"});
  // Without a callback nothing is sent, and the answer is the same.
  BlkSetIOCallback(blkh_, nullptr);
  EXPECT_EQ(Allocate(70), BLK_FSP_CYCLE);
  EXPECT_EQ(callback_.texts.size(), 1u);
}

}  // namespace
