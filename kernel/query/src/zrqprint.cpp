// Trace text of plans, tasks and nodes.
#include "zrqprint.h"

#include <vector>

#include "zrqplan.h"
#include "zrqtree.h"
#include "zrstring.h"

// Turns a query plan into indented trace text, working down from the plan to its tasks, their
// nodes and the condition trees. ZrQPrintPlan calls ZrQPrintTask for each shown task, which calls
// ZrQPrintNode for each shown node, and the returned strings are joined. A names object can supply
// class names, index names and result counts; a null one gives the same text as the defaults here.
// The level decides which invalid elements appear, and above 9 it adds weights, result counts and
// node states.
ZrQPrintNames::~ZrQPrintNames() = default;
std::string ZrQPrintNames::IndexName(ZrQPNode*) { return ""; }
std::string ZrQPrintNames::IndexServiceName(ZrQPNode*) { return ""; }
std::string ZrQPrintNames::ClassName(ZrQPTask*) { return "ZrObject"; }
// A negative count means unknown, and Results then prints nothing; 0 is printed as a real count.
long ZrQPrintNames::ResultCount(ZrQPlanElem*) { return -1; }

namespace {

// Valid elements always; ignored ones above level 9; switched-off ones
// above level 49.
bool Shown(const ZrQPlanElem* element, uint16_t level) {
  return element->IsValid() != 0 || level > 49 || (element->weight != kZrWeightOff && level > 9);
}

// The mark follows the position inside the brackets: [2-] is an ignored element, [2--] a
// switched-off one.
const char* WeightText(const ZrQPlanElem* element) {
  if (element->IsValid() != 0) return "";
  return element->weight == kZrWeightOff ? "--" : "-";
}

// The condition tree at `depth` with the trace level and the links to
// plan elements shown.
std::string Tree(ZrQTElem* condition, const std::string& indent, uint32_t depth, uint16_t level) {
  std::string text = indent + "QTree:\n";
  condition->PrintText(text, ZrPrintFlags(depth > kZrPrintDepth ? kZrPrintDepth : depth, level, kZrPrintLinks));
  return text;
}

// Indentation steps of two columns.
uint32_t Steps(const std::string& indent) { return static_cast<uint32_t>(indent.size() / 2); }

std::string Results(ZrQPrintNames* names, ZrQPlanElem* element) {
  const long count = names != nullptr ? names->ResultCount(element) : -1;
  return count >= 0 ? ", has " + std::to_string(count) + " results" : "";
}

}  // namespace

std::string ZrQPrintPlan(ZrQPlan* plan, uint16_t level, ZrQPrintNames* names) {
  std::string out = "QPlan: with " + std::to_string(plan->GetNumTasks()) + " tasks, " +
                    std::to_string(plan->GetNumValidTasks()) + " valid tasks, " +
                    std::to_string(plan->GetNumSorts()) + " sorts\n";
  int position = 0;
  // The position advances for hidden tasks too: with the middle one of three hidden, the text
  // shows [0] and [2]. It is the place in the list, not the task number.
  for (ZrQPTask* task = plan->GetFirstTask(); task != nullptr; task = static_cast<ZrQPTask*>(task->Next()), ++position)
    if (Shown(task, level))
      out += " [" + std::to_string(position) + WeightText(task) + "] " + ZrQPrintTask(task, level, names, "  ");
  return out + "\n";
}

std::string ZrQPrintTask(ZrQPTask* task, uint16_t level, ZrQPrintNames* names, const std::string& indent) {
  std::string out = "QPTask-" + std::to_string(task->number) + " on class " +
                    (names != nullptr ? names->ClassName(task) : std::string("ZrObject")) + "  depends on: ";
  std::vector<int16_t> needed;
  // Dependencies come from the valid nodes, not from the task's own dependsOn, and only a direct
  // link to a task counts. Each number is listed once: nodes depending on tasks 3, 3 and 5 give
  // "QPTask-3, QPTask-5".
  for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next())) {
    if (node->IsValid() == 0 || node->dependsOn == nullptr) continue;
    ZrQPTask* other = node->dependsOn->cast2ZrQPTask();
    if (other == nullptr) continue;
    bool seen = false;
    for (int16_t number : needed) seen = seen || number == other->number;
    if (seen) continue;
    if (!needed.empty()) out += ", ";
    out += "QPTask-" + std::to_string(other->number);
    needed.push_back(other->number);
  }
  // A task may have no plan, and then shows 0 sorts.
  const uint16_t sorts = task->plan != nullptr ? task->plan->GetNumSorts() : 0;
  out += "\n" + indent + "\twith " + std::to_string(task->GetNumNodes()) + " nodes, " +
         std::to_string(task->GetNumValidNodes()) + " valid nodes, " + std::to_string(sorts) + " sorts\n";
  if (level > 9) out += indent + "weight : " + std::to_string(task->weight) + Results(names, task) + "\n";
  // Called from ZrQPrintPlan the indent is two columns, one step, so the tree starts at depth 2.
  if (task->condition != nullptr) out += Tree(task->condition, indent, 2 * Steps(indent), level);
  int position = 0;
  for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next()), ++position)
    if (Shown(node, level))
      out += indent + "    [" + std::to_string(position) + WeightText(node) + "] " +
             ZrQPrintNode(node, level, names, indent + "      ");
  return out + "\n";
}

std::string ZrQPrintNode(ZrQPNode* node, uint16_t level, ZrQPrintNames* names, const std::string& indent) {
  std::string out = "QNode-" + std::to_string(node->number);
  if (node->index != nullptr) {
    out += ": uses index " + (names != nullptr ? names->IndexName(node) : std::string());
    const std::string service = names != nullptr ? names->IndexServiceName(node) : std::string();
    // The service is named only when it differs from this one, which keeps the usual line short.
    if (!service.empty() && service != "MIM-Index-Service") out += "(" + service + ")";
    if (node->task != nullptr)
      out += " of class " + (names != nullptr ? names->ClassName(node->task) : std::string("ZrObject"));
  }
  if (level > 9) {
    out += "\n" + indent + "weight : " + std::to_string(node->weight) + Results(names, node);
    // State 0 and values below -1 add no text.
    if (node->state >= 3) out += ", is complete";
    else if (node->state == 2) out += ", is done with warnings";
    else if (node->state == 1) out += ", is doing";
    else if (node->state == -1) out += ", has error";
  }
  out += "\n";
  // Under a task printed by ZrQPrintPlan the indent is 8 columns, so 4 steps plus 1 give depth 5.
  if (node->condition != nullptr) out += Tree(node->condition, indent, Steps(indent) + 1, level);
  return out;
}
