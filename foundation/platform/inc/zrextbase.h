// ZrExtendedBase: the root of kernel classes that the foundation holds by
// pointer without knowing them (the thread's error details); it has nothing
// but a virtual destructor, so the foundation can destroy what it owns.
#ifndef ZREXTBASE_H
#define ZREXTBASE_H

class ZrExtendedBase {
 public:
  ZrExtendedBase() = default;
  virtual ~ZrExtendedBase();
};

#endif
