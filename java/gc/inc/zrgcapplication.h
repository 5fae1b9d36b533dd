// ZrGC, the command-line collector of Java-binding databases: it takes the
// database address as its one positional parameter, runs the collector with
// the program's verbosity and prints the run's statistics and, at detail
// level, the table of weak and strong classes. With "-dontGC" it only
// reports what it would delete.
#ifndef ZRGCAPPLICATION_H
#define ZRGCAPPLICATION_H

#include "zrjapplication.h"

class ZrJGarbageCollector;

class ZrGCApplication : public ZrJApplication {
 public:
  ZrGCApplication() = default;
  ~ZrGCApplication() override;

  int RegisterOptions() override;
  const char* GetPurpose() override;
  int Open() override;
  int Run() override;
  int Close() override;
  void Statistics() override;
  int Parse(int argc, const char** argv) override;

  // Null until Run created it.
  ZrJGarbageCollector* GetCollector() const { return collector_; }

 private:
  ZrOption* url_ = nullptr;
  ZrJGarbageCollector* collector_ = nullptr;
};

#endif
