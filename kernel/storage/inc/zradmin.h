// The administration object of a database, as far as the kernel runtime
// reaches it so far: the processing of a collect list at the outermost end
// of collecting. The administration object itself (its members and the
// rest of its operations, local and remote) joins this class later.
#ifndef ZRADMIN_H
#define ZRADMIN_H

class ZrCollectList;

class ZrAdmin {
 public:
  virtual ~ZrAdmin();
  // Processes the releases a collect list gathered; the base class (and
  // the local administration object) has nothing to do there: 0.
  virtual int Sync(ZrCollectList* list);

 protected:
  ZrAdmin() = default;
  ZrAdmin(const ZrAdmin&) = delete;
  ZrAdmin& operator=(const ZrAdmin&) = delete;
};

#endif
