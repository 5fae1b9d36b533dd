// Visitors over the kinds of meta types, members and index entries. A
// visited object calls back the handler of its exact kind (its Accept); a
// handler a derived visitor does not override hands the object on to the
// handler of the next more general kind, so a visitor overrides only the
// kinds it cares about. Virtual operations keep their slot order: the
// language bindings and the query layer derive their own visitors.
#ifndef ZRFUNCTOR_H
#define ZRFUNCTOR_H

class ZrMember;
class ZrClassMember;
class ZrPersClassMember;
class ZrNonPersClassMember;
class ZrOnDemandMember;
class ZrTypeMember;
class ZrContainerMember;
class ZrPersContainerMember;

class ZrMetaType;
class ZrMetaClass;
class ZrMetaPersClass;
class ZrMetaNonPersClass;
class ZrMetaPersContainer;
class ZrMetaOnDemand;
class ZrMetaContainer;
class ZrMetaSet;
class ZrMetaClassSet;
class ZrMetaPersClassSet;
class ZrMetaNonPersClassSet;
class ZrMetaTypeSet;
class ZrMetaOnDemandSet;
class ZrMetaContainerSet;
class ZrMetaBasicType;

class ZrIdxEntry;
class ZrIdxMemberEntry;
class ZrIdxClassEntry;
class ZrIdxFulltextEntry;
class ZrIdxCompoundEntry;

class ZrMetaTypeFunctor {
 public:
  ZrMetaTypeFunctor() = default;
  // Visitors are not copied (asserts in development builds).
  ZrMetaTypeFunctor(const ZrMetaTypeFunctor&);
  ZrMetaTypeFunctor& operator=(const ZrMetaTypeFunctor&) = delete;
  virtual ~ZrMetaTypeFunctor();

  // The meta type calls back its own handler.
  virtual int operator()(ZrMetaType* type);
  virtual int HandleZrMetaType(ZrMetaType* type);
  virtual int HandleZrMetaClass(ZrMetaClass* type);
  virtual int HandleZrMetaPersClass(ZrMetaPersClass* type);
  virtual int HandleZrMetaNonPersClass(ZrMetaNonPersClass* type);
  virtual int HandleZrMetaPersContainer(ZrMetaPersContainer* type);
  virtual int HandleZrMetaOnDemand(ZrMetaOnDemand* type);
  virtual int HandleZrMetaContainer(ZrMetaContainer* type);
  virtual int HandleZrMetaSet(ZrMetaSet* type);
  virtual int HandleZrMetaClassSet(ZrMetaClassSet* type);
  virtual int HandleZrMetaPersClassSet(ZrMetaPersClassSet* type);
  virtual int HandleZrMetaNonPersClassSet(ZrMetaNonPersClassSet* type);
  virtual int HandleZrMetaTypeSet(ZrMetaTypeSet* type);
  virtual int HandleZrMetaOnDemandSet(ZrMetaOnDemandSet* type);
  virtual int HandleZrMetaContainerSet(ZrMetaContainerSet* type);
  virtual int HandleZrMetaBasicType(ZrMetaBasicType* type);
};

class ZrMemberFunctor {
 public:
  ZrMemberFunctor() = default;
  ZrMemberFunctor(const ZrMemberFunctor&);
  ZrMemberFunctor& operator=(const ZrMemberFunctor&) = delete;
  virtual ~ZrMemberFunctor();

  // The member calls back its own handler.
  virtual int operator()(ZrMember* member);
  virtual int HandleZrMember(ZrMember* member);
  virtual int HandleZrClassMember(ZrClassMember* member);
  virtual int HandleZrPersClassMember(ZrPersClassMember* member);
  virtual int HandleZrNonPersClassMember(ZrNonPersClassMember* member);
  virtual int HandleZrOnDemandMember(ZrOnDemandMember* member);
  virtual int HandleZrTypeMember(ZrTypeMember* member);
  virtual int HandleZrContainerMember(ZrContainerMember* member);
  virtual int HandleZrPersContainerMember(ZrPersContainerMember* member);
};

class ZrIdxEntryFunctor {
 public:
  ZrIdxEntryFunctor() = default;
  ZrIdxEntryFunctor(const ZrIdxEntryFunctor&);
  ZrIdxEntryFunctor& operator=(const ZrIdxEntryFunctor&) = delete;
  virtual ~ZrIdxEntryFunctor();

  // The entry calls back its own handler.
  virtual int operator()(ZrIdxEntry* entry);
  virtual int HandleZrIdxEntry(ZrIdxEntry* entry);
  virtual int HandleZrIdxMemberEntry(ZrIdxMemberEntry* entry);
  virtual int HandleZrIdxClassEntry(ZrIdxClassEntry* entry);
  virtual int HandleZrIdxFulltextEntry(ZrIdxFulltextEntry* entry);
  // Applies operator() to every component, from position 0 until the
  // entry has no further one; 0, or -2089 when a component's visit is
  // nested too deep (a compound nested in itself), which ends the walk.
  virtual int HandleZrIdxCompoundEntry(ZrIdxCompoundEntry* entry);
};

#endif
