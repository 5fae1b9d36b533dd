// Bringing every stored object of an open database to the newest version
// of its class: the bucket registry converts the extent of "ZrObject",
// then the extent of every application class, each through the class's
// own bucket.
#ifndef ZRVERSALL_H
#define ZRVERSALL_H

class ZrBase;

// Runs the conversion on the open base `base`. The thread's transaction
// resource reads and stores the objects; when the thread has none (a
// maintenance open), a transaction of the run's own is current for its
// length. -2008 when nothing is open, -2003 without the description of
// "ZrObject", else the conversion's result.
int ZrConvertAllObjects(ZrBase* base);

// The database's schema versions brought to its dictionary's when its
// first version number differs: the dictionary's first and third numbers
// with the database's own second, without revision or update logs.
int ZrAdoptDictionaryVersions(ZrBase* base);

#endif
