// The progress binding of the Java binding: while active, the action and
// information reports of a database reach a Java ProgressCallback. The
// event manager's natives keep one per handle; the by-name maintenance
// natives bind one on their temporary base for the kernel call.
#ifndef ZRJPROGRESS_H
#define ZRJPROGRESS_H

#include <jni.h>

class ZrBase;
class ZrTransaction;

namespace zrjbind {

class ProgressBinding {
 public:
  // The callback is not owned; null installs nothing.
  ProgressBinding(ZrBase* base, ZrTransaction* transaction, jobject callback);
  ProgressBinding(const ProgressBinding&) = delete;
  ProgressBinding& operator=(const ProgressBinding&) = delete;

  jobject GetCallback() const { return callback_; }
  // With the binding's transaction current, installs (or removes) the
  // callbacks on the database's exception manager.
  int Activate();
  int Deactivate();
  // Leaves the database and the transaction: the binding installs and
  // removes nothing from then on. The Java reference, given back, is the
  // caller's to delete.
  jobject Forget();

 private:
  ZrBase* base_;
  ZrTransaction* transaction_;
  jobject callback_;
};

}  // namespace zrjbind

#endif
