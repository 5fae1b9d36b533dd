// The trace text of a plan, its tasks and its nodes: counts, weights,
// what each task depends on, the index a node searches, and the condition
// tree of each (through the elements' own Print). Which tasks and nodes
// appear depends on the trace level: valid ones always, ignored ones
// above level 9, switched-off ones above level 49.
#ifndef ZRQPRINT_H
#define ZRQPRINT_H

#include <cstdint>
#include <string>

class ZrQPlan;
class ZrQPlanElem;
class ZrQPNode;
class ZrQPTask;

// The names and counts a trace shows that the plan does not hold.
class ZrQPrintNames {
 public:
  virtual ~ZrQPrintNames();
  // The index a node searches ("" none) and the class of a task
  // ("ZrObject" when it cannot be found).
  virtual std::string IndexName(ZrQPNode* node);
  // The service of the node's index ("" or "MIM-Index-Service" print none).
  virtual std::string IndexServiceName(ZrQPNode* node);
  virtual std::string ClassName(ZrQPTask* task);
  // The number of results of a plan element, -1 while it has none.
  virtual long ResultCount(ZrQPlanElem* element);
};

// `names` may be null. `indent` is written before each line after the first.
std::string ZrQPrintPlan(ZrQPlan* plan, uint16_t level, ZrQPrintNames* names);
std::string ZrQPrintTask(ZrQPTask* task, uint16_t level, ZrQPrintNames* names, const std::string& indent = "");
std::string ZrQPrintNode(ZrQPNode* node, uint16_t level, ZrQPrintNames* names, const std::string& indent = "");

#endif
