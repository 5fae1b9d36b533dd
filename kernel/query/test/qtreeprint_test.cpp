// The trace text of condition trees and plans: operators drawn sideways
// with branch markers, the element suffix by flags, plan links and level,
// sub-query elements with and without sub-tree, the depth cut of deep
// operator chains, broken parent links, and the class name of a task that
// cannot be found.
#include <gtest/gtest.h>

#include <string>

#include "zrqplan.h"
#include "zrqprint.h"
#include "zrqtree.h"

namespace {

std::string Printed(const ZrQTElem& tree, uint32_t flags) {
  std::string text;
  tree.PrintText(text, flags);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Left operand above with "/-", the operator with its suffix, the right
// operand below with "\-"; the suffix shows index and nothing flags, the
// key part and the sort-tree flag.
TEST(TreePrint, OperatorsSidewaysWithTheirSuffix) {
  struct Case {
    uint32_t flags;
    float estimate;
    int16_t keyPart;
    const char* text;
  } cases[] = {
      {0, 0.0f, -1, "/-TRUE\nAND(val=0)(ST-);\n\\-FALSE\n"},
      {kZrElemIndexed, 12.5f, -1, "/-TRUE\nAND(I:val=12.5)(ST-);\n\\-FALSE\n"},
      {kZrElemIndexed | kZrElemNothing, 3.0f, 2, "/-TRUE\nAND[2] (FALSE:val=3)(ST-);\n\\-FALSE\n"},
      {kZrElemSortTree, 1.0f, -1, "/-TRUE\nAND(val=1)(ST+);\n\\-FALSE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZrAndElem top;
    top.SetOperands(new ZrTrueElem, new ZrFalseElem);
    top.flags = c.flags;
    top.estimate = c.estimate;
    top.keyPart = c.keyPart;
    EXPECT_EQ(Printed(top, ZrPrintFlags(0, 0)), c.text);
  }
  // One level deeper: one step of indentation more, and no markers when
  // asked for none.
  ZrOrElem either;
  either.SetOperands(new ZrTrueElem, new ZrTrueElem);
  EXPECT_EQ(Printed(either, ZrPrintFlags(2, 0)), "    /-TRUE\n    OR(val=0)(ST-);\n    \\-TRUE\n");
  // The caller's indentation written already; an operand without its
  // marker.
  EXPECT_EQ(Printed(either, ZrPrintFlags(2, 0, kZrPrintNoIndent)), "    /-TRUE\nOR(val=0)(ST-);\n    \\-TRUE\n");
  std::string plain;
  either.left->PrintText(plain, ZrPrintFlags(1, 0, kZrPrintNoBranch));
  EXPECT_EQ(plain, "  TRUE\n");
  ZrString cut;
  either.Print(cut, ZrPrintFlags(0, 0));
  EXPECT_STREQ(cut.StrGet(), "/-TRUE\nOR(val=0)(ST-);\n\\-TRUE\n");
}

// A chain of 300 nested operators prints down to depth 250; the operator
// below writes only " TRUNCATED @ 250 ".
TEST(TreePrint, DeepChainsAreCutAtDepth250) {
  ZrAndElem top;
  ZrBoolOpElem* at = &top;
  for (int i = 1; i < 300; ++i) {
    auto* inner = new ZrAndElem;
    at->SetOperands(inner, new ZrTrueElem);
    at = inner;
  }
  at->SetOperands(new ZrTrueElem, new ZrTrueElem);
  const std::string text = Printed(top, ZrPrintFlags(0, 0));
  EXPECT_EQ(Count(text, " TRUNCATED @ 250 "), 1u);
  EXPECT_EQ(Count(text, "AND("), 251u);  // depths 0 to 250
  // The deepest operator printed stands at depth 250.
  // The deepest operator printed stands at depth 250, after the cut of its
  // left operand (left operands come first).
  EXPECT_EQ(text.rfind(" TRUNCATED @ 250 " + std::string(2 * 249, ' ') + "/-AND(", 0), 0u);
  EXPECT_EQ(text.find(std::string(2 * 250, ' ') + "/-AND("), std::string::npos);
  // A string takes what fits.
  ZrString cut;
  top.Print(cut, ZrPrintFlags(0, 0));
  EXPECT_EQ(cut.Len(), kZrStringMaxSize - 1u);
}

// An operand whose parent link does not point back is flagged on either
// side; from level 10 with the address it points to.
TEST(TreePrint, BrokenParentLinksAreFlagged) {
  ZrAndElem stranger;
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    ZrAndElem top;
    top.SetOperands(new ZrTrueElem, new ZrFalseElem);
    (side == 0 ? top.left : top.right)->parent = &stranger;
    const std::string low = Printed(top, ZrPrintFlags(0, 0));
    EXPECT_EQ(Count(low, "!^? "), 1u);
    EXPECT_NE(low.find(side == 0 ? "!^?   TRUE\n" : "!^?   FALSE\n"), std::string::npos) << low;
    const std::string high = Printed(top, ZrPrintFlags(0, 10));
    char address[64];
    std::snprintf(address, sizeof address, "!^? -> %p ", static_cast<void*>(&stranger));
    EXPECT_NE(high.find(address), std::string::npos) << high;
    (side == 0 ? top.left : top.right)->parent = &top;
  }
}

// Sub-query elements: the member name ("???" unknown), the quantifier,
// the kinds above level 3, "NIL" without sub-tree, the sub-tree one level
// deeper otherwise, and the link to the sub-query's task when shown.
TEST(TreePrint, SubQueryElements) {
  ZrSubClassElem sub(nullptr);
  EXPECT_EQ(Printed(sub, ZrPrintFlags(0, 0)), "SUBCLASS  '?\?\?' (val=10)(ST-);\n  NIL\n");
  sub.SetQuantifier(1, 5);
  sub.flags |= kZrElemOnDemand | kZrElemSet | kZrElemEmbedded;
  sub.negated = 1;
  EXPECT_EQ(Printed(sub, ZrPrintFlags(0, 4)), "SUBCLASS [OndSet-Emb] '?\?\?' NOT {EXIST}(val=10)(ST-);\n  NIL\n");
  EXPECT_EQ(Printed(sub, ZrPrintFlags(0, 6)),
            "SUBCLASS [OndSet-Emb>>?\?\?] '?\?\?' NOT {EXIST}(val=10)(ST-);\n  NIL\n");
  sub.negated = 0;
  sub.SetQuantifier(0xFFFFFFFF, 1);
  sub.flags = 0;
  sub.SetSubTree(new ZrTrueElem);
  EXPECT_EQ(Printed(sub, ZrPrintFlags(0, 0)), "SUBCLASS  '?\?\?' {FORALL}(val=10)(ST-);\n\\-TRUE\n");
  sub.SetQuantifier(2, 2);
  EXPECT_EQ(Printed(sub, ZrPrintFlags(0, 0)), "SUBCLASS  '?\?\?' {< 2}(val=10)(ST-);\n\\-TRUE\n");

  // Planned: the links to the plan elements.
  ZrQPlan plan(ZrClassId(100, 0), nullptr);
  auto* task = new ZrQPTask(&plan, ZrClassId(101, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  plan.Append(task);
  task->weight = kZrWeightValid;
  sub.subTask = task;
  sub.planElem = task;
  const std::string linked = Printed(sub, ZrPrintFlags(0, 0, kZrPrintLinks));
  EXPECT_EQ(linked, "SUBCLASS  '?\?\?' {< 2}(->QPTask-" + std::to_string(task->number) + "->>-QPTask-" +
                        std::to_string(task->number) + ")(ST-);\n  -> QPTask-" + std::to_string(task->number) +
                        "\n");
  // Without links the estimate stays; at level 10 the links come anyway.
  EXPECT_NE(Printed(sub, ZrPrintFlags(0, 10)).find("(val=10->QPTask-"), std::string::npos);
  sub.subTask = nullptr;
  sub.planElem = nullptr;
}

// A task whose class cannot be found prints "ZrObject"; its tree follows
// "QTree:" with the links shown.
TEST(TreePrint, TaskWithoutClassPrintsZrObject) {
  ZrQPlan plan(ZrClassId(100, 0), nullptr);
  auto* condition = new ZrAndElem;
  condition->SetOperands(new ZrTrueElem, new ZrFalseElem);
  plan.SetRoot(condition);
  auto* task = new ZrQPTask(&plan, ZrClassId(4711, 0), condition, nullptr, nullptr, 1, nullptr, nullptr);
  plan.Append(task);
  ZrQPrintNames names;
  const std::string text = ZrQPrintTask(task, 0, &names);
  EXPECT_EQ(text.rfind("QPTask-" + std::to_string(task->number) + " on class ZrObject  depends on: \n", 0), 0u)
      << text;
  EXPECT_NE(text.find("QTree:\n/-TRUE\nAND(val=0)(ST-);\n\\-FALSE\n"), std::string::npos) << text;
  EXPECT_NE(ZrQPrintTask(task, 0, nullptr).find(" on class ZrObject "), std::string::npos);
}
