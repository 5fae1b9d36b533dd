// The seed maker of the fuzz targets: valid files made by the libraries
// themselves, one folder per target under the directory given, and the
// crashed store that the recovery target replays its inputs into.
//   zr_fuzz_seeds DIRECTORY
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "blk.h"
#include "bufresource.h"
#include "descdict.h"
#include "zrbasedir.h"
#include "zrbucketrequests.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "ftstore.h"
#include "logtest.h"
#include "zrclientid.h"
#include "zrauth.h"
#include "zrclmap.h"
#include "zrcommjob.h"
#include "zrcompress.h"
#include "zrdbidxlist.h"
#include "zrconfig.h"
#include "zrlists.h"
#include "zrdictvers.h"
#include "zrevlogent.h"
#include "zrfilelog.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zradmop.h"
#include "zrencdesc.h"
#include "zrevlogscan.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "mim.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrrootblk.h"
#include "zrrootformat.h"
#include "zrimage.h"
#include "zrprocinfo.h"
#include "zrpwhash.h"
#include "zrquery.h"
#ifdef ZR_SEEDS_BACKUP
#include "logentity.h"
#include "zrreplent.h"
#endif
#include "zrrecid.h"
#include "zrrepldir.h"
#include "zrreplops.h"
#include "zrshopreg.h"
#include "zrsealvfy.h"
#include "zrstring.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwatch.h"
#include "zrshellops.h"
#include "zrzarncomjob.h"
#include "engine/zrtxengine.h"
#include "engine/zrtxfile.h"

namespace fs = std::filesystem;

namespace {

// main sets this once from its single argument, before it calls the seed functions. Folder and
// RecoverySeeds build their paths from it, so none of them may run earlier. The local object of
// the same name in RootRecordSeeds hides it inside that function.
std::string root;

// create_directories accepts a folder that is already there, so a target may ask for its folder
// once per seed. If the folder can't be made, it throws, and since nothing here catches that, the
// program ends.
std::string Folder(const std::string& target) {
  const std::string folder = root + "/" + target;
  fs::create_directories(folder);
  return folder;
}

// The path is made from target and name alone, so two seeds of one target need different names.
// That is why the callers below put a counter, a version or a format number into the name.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  WriteFile(Folder(target) + "/" + name, bytes);
}

// ---- Registry value files: a 4-byte number and a string with its
// terminator, each after its 4-byte type.
void RegistryValueSeeds() {
  // The length is given because the literal holds zero bytes. Built from the pointer alone, the
  // string would end after the first byte. The value 2a 00 00 00 is 42 with its low byte first.
  Seed("cfgregtree", "dword", std::string("\x04\x00\x00\x00\x2a\x00\x00\x00", 8));
  // Four bytes of type, four letters and the terminator make 9. The terminator belongs to the
  // stored value, so it is counted too.
  Seed("cfgregtree", "string", std::string("\x01\x00\x00\x00true\x00", 9));
}

// ---- Configuration files, written by the configuration itself.
void ConfigSeeds() {
  const std::string path = Folder("config") + "/written.cfg";
  // The file exists, empty, before the configuration is opened on it. The configuration later
  // writes to this same path, so the file is itself the seed and no Seed call follows for it.
  WriteFile(path, "");
  {
    ZrConfig config{ZrString(path.c_str())};
    // The cast gives the null pointer a type, so the call takes the form of GetConfigTree that
    // expects a source.
    ZrConfigTree* tree = config.GetConfigTree(static_cast<ZrConfigSource*>(nullptr));
    // A section path is an array closed by an empty ZrString, because Set gets a pointer and no
    // length. An array with nothing but that end mark stands for the top level. A new path must
    // keep the end mark as its last element.
    const ZrString top[] = {ZrString()};
    const ZrString variables[] = {ZrString("variables"), ZrString()};
    const ZrString db[] = {ZrString("databases"), ZrString("db1"), ZrString()};
    const ZrString debug[] = {ZrString("debug"), ZrString()};
    // The values refer to each other across sections: root uses $(base), base uses $(name), and
    // name is plain text. Resolved in full, root becomes /srv/objects/data, which takes two rounds
    // of substitution.
    tree->Set(ZrString("root"), ZrString("$(base)/data"), top);
    tree->Set(ZrString("count"), ZrString("12"), top);
    tree->Set(ZrString("base"), ZrString("/srv/$(name)"), variables);
    tree->Set(ZrString("name"), ZrString("objects"), variables);
    tree->Set(ZrString("path"), ZrString("\"quoted value\""), db);
    tree->Set(ZrString("stringOverflow"), ZrString("true"), debug);
    config.Commit();
  }
  // The self-referring variable that expands without bound when unchecked.
  Seed("config", "selfref.cfg", "k=$(name)\n[variables]\nname=$(name)$(name)e");
}

// ---- The configuration trees a server sends its superuser tool: the
// transient tree and two file trees, one named with a path that leaves
// its directory.
void ServerConfigSeeds() {
  // Plain sources, as received trees have: their names are labels.
  ZrConfig config;
  config.MakeConfigTree(new ZrConfigSource(ZrString("/etc/zarn/zarn.cfg"), ZrString("/etc/zarn")));
  config.MakeConfigTree(new ZrConfigSource(ZrString("../../x.cfg"), ZrString("..")));
  const ZrString section[] = {ZrString("servers"), ZrString("zrserver"), ZrString()};
  config.Set(ZrString("t"), ZrString("transient"));
  config.Set(ZrString("service"), ZrString("zarn"), section);
  ZrTypeMgr manager(5);
  SmartMemQueue queue(&manager);
  // Nothing is written when the trees can't be streamed. Otherwise the queue holds the whole
  // message, and its size is read before the copy to fix the length of the string.
  if (config.ToMemQueue(&queue) != 0) return;
  std::string bytes(static_cast<size_t>(queue.GetSize()), '\0');
  // Writing leaves the queue with content but says nothing about where reading begins, so the
  // position is set to the start before the bytes are taken out.
  queue.Seek(0, 0, nullptr);
  // The qualified name picks the plain byte copy of the base class, whatever SmartMemQueue
  // declares under the same name. The bytes must go out exactly as they were streamed.
  if (!bytes.empty()) queue.MemQueue::Get(&bytes[0], static_cast<uint32_t>(bytes.size()));
  Seed("srvconfig", "trees", bytes);
}

// ---- Binary logs: samples with bodies and stream fields, closed, stamped.
void BinaryLogSeeds() {
  const std::string folder = Folder("binlog");
  // Each row varies one thing against closed.log: time stamps, the event log switch, or the
  // missing Close. The last row gives a file whose log object is destroyed without an explicit
  // Close before it.
  struct Kind { const char* name; bool stamps; bool eventLog; bool close; } kinds[] = {
      {"closed.log", false, false, true},
      {"stamped.log", true, false, true},
      {"eventlog.log", false, true, true},
      {"open.log", false, false, false},
  };
  for (const Kind& k : kinds) {
    const std::string path = folder + "/" + k.name;
    ZrVioLogFile file(1u << 24, kTestKind, TestTypeMgr());
    // Both switches are set before Open creates the file, so they already hold when its first
    // bytes are written.
    if (k.eventLog) file.SetIsEventLog();
    if (k.stamps) file.SetUseTimestamps();
    // A log that can't be created costs its own seed alone. The loop goes on with the next kind.
    if (file.Open(path.c_str(), ZR_LOG_CREATE) < 0) continue;
    // The fields are derived from i with different signs and factors, so a mix-up between them
    // shows in the data. Sample 3 holds 3, -3, 9 and 21.
    for (uint32_t i = 0; i < 4; ++i) {
      SampleLoggable sample(i, -static_cast<int32_t>(i), static_cast<int16_t>(i * 3), static_cast<uint16_t>(i * 7));
      // The body has i * 5 bytes of one letter, and just the odd samples carry theirs: sample 1
      // gets five letters b, sample 3 fifteen letters d. The sample holds a raw pointer, so the
      // unique_ptr must keep the body until Dump has returned.
      std::unique_ptr<MemFile> body(NewBody(std::string(i * 5, static_cast<char>('a' + i))));
      if (i % 2 == 1) {
        sample.body = body.get();
        sample.bodyType = kSampleBodyType;
      }
      file.Dump(&sample);
    }
    // The stream entity refers to this local collection by pointer, so the two values must be in
    // place, and the collection alive, when Dump runs.
    TestStream values;
    values.Append(const_cast<char*>("first"), 5);
    values.Append(const_cast<char*>("second"), 6);
    StreamLoggable stream;
    stream.dword = 77;
    stream.stream = &values;
    file.Dump(&stream);
    if (k.close) file.Close();
  }
}

// ---- An event log with one entity of every kind, and a runtime record.
void EventLogSeeds() {
  const std::string folder = Folder("eventlog");
  // The closing slash matters, because the log file's name is appended to this string without a
  // separator further down.
  const std::string directory = folder + "/log/";
  {
    // The block around the log ends its life before the file is read back. Together with the
    // explicit Close this makes sure that the bytes read are the finished file.
    ZrFileLog log(ZrFileLog::kDefaultMaxSize);
    log.SetTypeMgr(TestTypeMgr());
    // This return leaves the whole function, so without a log the hand-made runtime record isn't
    // written either.
    if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE) < 0) return;
    // The two corrupted-record entities below point to this memory file as their saved content. It
    // has to be sized and filled before they are made and to outlive the dump.
    MemFile saved;
    saved.SizeSet(8);
    saved.Put(reinterpret_cast<const unsigned char*>("saved!!!"), 0, 8);
    ZrSystemInfoLoggable start;
    start.Fill();
    ZrReorgLoggable reorg(2);
    ZrRecoveryLoggable recovery{ZrDateTime()};
    ZrRestoreLoggable restore(true);
    ZrReplicationErrorLoggable error(1, 2, -2654, 2);
    ZrReplicationErrorLoggableV2 information;
    information.caller = "caller";
    ZrIndexActionLoggable index(ZrString("index"), -1);
    ZrRepairedRecordLoggable repaired(3, 1);
    ZrCorruptedRecordLoggable record(-336, 5, 0xFF00, &saved);
    ZrCorruptedObjectRecordLoggable object(-2611, 6, 0xFFFF, ZrRef(ZrObjId(0, 6, 0), 1, ZrClassId()), &saved);
    // The order of this array is the order of the entities in the file. The objects stay on the
    // stack, and the array just refers to them.
    ZrBinaryLoggable* entities[] = {&start, &reorg, &recovery, &restore, &error, &information,
                                    &index, &repaired, &record, &object};
    for (ZrBinaryLoggable* entity : entities) log.Dump(entity);
    log.Close();
  }
  // Three targets read the same kind of file, so one log is made and its first file is copied to
  // each of them. The copies must be taken before the log directory is removed.
  Seed("eventlog", "all.zrd", ReadFile(directory + "f0000000.zrd"));
  Seed("eventlogscan", "all.zrd", ReadFile(directory + "f0000000.zrd"));
  Seed("evlogprint", "all.zrd", ReadFile(directory + "f0000000.zrd"));
  fs::remove_all(directory);
  // The record is put together as 14 zero bytes, 14 fixed bytes and 36 filler letters, 64 bytes in
  // all. Both binary parts carry explicit lengths because of their zero bytes.
  std::string runtime(14, '\0');
  runtime += std::string("\x02\x00\x05\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00", 14);
  runtime += std::string(36, 'J');
  Seed("eventlog", "runtime", runtime);
}

// ---- An index file with a tree of references, one with duplicate lists
// and trees under its keys, an empty one, and one whose keys are much
// longer than its values.
void IndexFileSeeds() {
  // The index is built in a work file inside the target's folder. It is read and saved as
  // trees.idx after the block below, then removed, so that just the finished seed stays.
  const std::string path = Folder("index_file") + "/file.tmp";
  {
    ZrTypeMgr types(5);
    membdsc_t member = XMember(&types, kZrTypeDWord, 4, 0, 1);
    MIM mim;
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkCreateParam* block = &param;
    if (mim.Create(path.c_str(), block, &types, nullptr, nullptr, nullptr) < 0) return;
    // This is set before the trees are created and filled, so it holds for all of the inserts that
    // follow.
    mim.SetConvert2DupTree(1);
    // The number passes through the type manager in its key format instead of being copied from
    // memory. The tree compares key bytes, and the key form doesn't depend on how this machine
    // lays out a number.
    auto key = [&](uint32_t number) {
      std::string bytes(4, '\0');
      types.Store(kZrTypeDWord, &bytes[0], &number, static_cast<unsigned char>(1 | kZrFormatKey), 1);
      return bytes;
    };
    // Store returns the length it wrote, and the string takes just that many bytes of the 32-byte
    // image. An image longer than the buffer must not arise here.
    auto value = [](uint32_t number) {
      ZrRef ref(ZrObjId(0, number, 0), 1, ZrClassId());
      unsigned char image[32];
      return std::string(reinterpret_cast<char*>(image), ZrRef::Store(image, &ref, 0, 1));
    };
    // The value length is fixed for a tree when it is created. It is measured once on reference 0
    // and then used for all 120 values, which relies on each reference image having the same size.
    const uint8_t length = static_cast<uint8_t>(value(0).size());
    // ImCreate gets these by name and the inserts below use them as tree numbers, so each tree
    // must be created before its variable is used. The empty tree is created with the others and
    // gets no entry.
    int refs = -1, dups = -1, empty = -1;
    mim.ImCreate(nullptr, "refs", 498, 498, 0, length, 1, &member, refs, 64);
    mim.ImCreate(nullptr, "dups", 498, 498, X_TREE_FLAG_DUPLICATES, length, 1, &member, dups, 64);
    mim.ImCreate(nullptr, "empty", 498, 498, 0, length, 1, &member, empty, 64);
    // Keys much longer than the values, with lists under them.
    const uint8_t wide = 200;
    membdsc_t bytesMember = XMember(&types, kZrTypeByte, wide, 0, wide);
    int longKeys = -1;
    mim.ImCreate(nullptr, "long", 498, 498, X_TREE_FLAG_DUPLICATES, length, 1, &bytesMember, longKeys, 64);
    // One loop gives three shapes of tree. The first gets 120 different keys. The second gets
    // seven keys, of which key 0 holds 18 values and the others 17 each. The third gets two keys,
    // all a or all b, with 60 values each.
    for (uint32_t i = 0; i < 120; ++i) {
      const std::string data = value(i);
      const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
      // The string made by key(i) is a temporary. It lives until the end of this full statement,
      // so its data pointer holds for the whole call but could not be stored for later use.
      mim.Insert(nullptr, refs, nullptr, 4, reinterpret_cast<const unsigned char*>(key(i).data()), length, bytes);
      mim.Insert(nullptr, dups, nullptr, 4, reinterpret_cast<const unsigned char*>(key(i % 7).data()), length, bytes);
      const std::string longKey(wide, static_cast<char>('a' + i % 2));
      mim.Insert(nullptr, longKeys, nullptr, wide, reinterpret_cast<const unsigned char*>(longKey.data()), length, bytes);
    }
    // Close comes before the file is read back, so that the copy holds what the index has written
    // out.
    mim.Close();
  }
  Seed("index_file", "trees.idx", ReadFile(path));
  fs::remove(path);
}

// ---- Block store files of several versions, formats and block sizes, with
// records of one and of many blocks, free areas and a distributed record.
std::string Records(uint32_t length, char seed) {
  // The bytes count up from the seed character and start again after 23 steps. From a they run to
  // w and then return to a, so a misplaced piece of a record can be seen in its content.
  std::string data(length, ' ');
  for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<char>(seed + i % 23);
  return data;
}

// Makes one record in the store and returns the number that BlkMfNew puts into id. The data is
// preceded by room for the record header, whose size depends on the open store, and the length
// passed covers header and data together.
uint32_t NewRecord(blkh_t* blkh, const std::string& data) {
  MemFile file;
  const std::string all = std::string(BlkRecHdSize(blkh), '\0') + data;
  file.SizeSet(static_cast<int32_t>(all.size()));
  file.Put(reinterpret_cast<const unsigned char*>(all.data()), 0, static_cast<int32_t>(all.size()));
  uint32_t id = 0;
  BlkMfNew(blkh, id, static_cast<uint32_t>(all.size()), &file, 0, nullptr);
  return id;
}

// Builds the same set of records in five stores that differ in version, block size and byte order.
// The finished files are the seeds themselves. UtilitySeeds reads three of them again, so their
// names are used in two places.
void BlockStoreSeeds() {
  const std::string folder = Folder("blockstore");
  struct Kind { const char* name; uint32_t version; uint32_t blockSize; uint8_t format; } kinds[] = {
      {"v7.dat", 7, 64, BLK_FORMAT_LITTLE},
      {"v7-swapped.dat", 7, 64, BLK_FORMAT_SWAPPED},
      {"v7-native.dat", 7, 128, BLK_FORMAT_NATIVE},
      {"v4.dat", 4, 64, BLK_FORMAT_LITTLE},
      {"v1.dat", 1, 64, BLK_FORMAT_LITTLE},
  };
  for (const Kind& k : kinds) {
    const std::string path = folder + "/" + k.name;
    // The parameters are made anew for each kind, so that nothing from one store is carried into
    // the next through the block pointer.
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.version = k.version;
    param.blockSize = k.blockSize;
    param.storageFormat = k.format;
    param.initialSize = 2;
    BlkCreateParam* block = &param;
    blkh_t* blkh = nullptr;
    // A kind that this build can't create is skipped, and the other files are still made.
    if (BlkGen(blkh, path.c_str(), block, nullptr) < 0) continue;
    std::vector<uint32_t> ids;
    // The lengths run from 10 to at most 309 bytes in a scattered order: record 0 has 10 bytes,
    // record 5 has 275 and record 6 has 28. With 64-byte blocks this gives records of one block
    // next to records of several.
    for (uint32_t i = 0; i < 24; ++i) ids.push_back(NewRecord(blkh, Records(10 + (i * 53) % 300, 'a')));
    // Deletes the records at positions 1, 4, 7 and so on up to 22. These eight lie between records
    // that stay, so the free areas are spread over the file.
    for (uint32_t i = 1; i < ids.size(); i += 3) BlkDelet(blkh, ids[i], nullptr, nullptr, nullptr);
    // This record must come after the deletions, when there are free areas to use. Its 700 bytes
    // are more than any one of the deleted records held.
    NewRecord(blkh, Records(700, 'k'));
    BlkClose(blkh);
  }
}

// ---- The utility library's readers: the block store seeds as files for
// the consistency check (1) and the root walker (2), their first 2 KB as a
// redo image (0); condition texts for the parser.
void UtilitySeeds() {
  // These seeds are made from the files that BlockStoreSeeds leaves behind, so that function has
  // to run first.
  const std::string folder = Folder("blockstore");
  for (const char* name : {"v7.dat", "v7-swapped.dat", "v4.dat"}) {
    const std::string bytes = ReadFile(folder + "/" + name);
    // A store that wasn't made gives no content here, and its seeds are left out rather than
    // written with a selector and nothing behind it.
    if (bytes.empty()) continue;
    Seed("utilreaders", std::string("check-") + name, "\x01" + bytes);
    Seed("utilreaders", std::string("root-") + name, "\x02" + bytes);
    Seed("utilreaders", std::string("redo-") + name, "\x00" + bytes.substr(0, 2048));
  }
  Seed("condquery", "and", "AND == label \"a b\" IW < price 7");
  Seed("condquery", "sets", "SETCOND == numbers 9 > 0x2; COUNT parts >= 3");
  Seed("condquery", "sub", "CAST Item ASC_X label 1 2 0 == owner (== weight 3)");
  Seed("condquery", "list", "=<FT> label word == vec {1 '2' \"3\" 4}");
}

// ---- The recovery file of a store killed after its commits: copies taken
// after one, three and six commits, and the store as the kill left it.
void RecoverySeeds() {
  // The store lies outside the seed folders of the targets, because it isn't an input itself. It
  // is the directory into which the recovery inputs are placed.
  const std::string base = root + "/bases/recovery";
  // The store of an earlier run is removed first, so that Create starts in an empty directory and
  // the copies depend on this run alone.
  fs::remove_all(base);
  fs::create_directories(base);
  RecordStore store(base);
  if (store.Create(0, 0) < 0) {
    std::fprintf(stderr, "seed maker: the recovery store could not be made\n");
    return;
  }
  // The commits run on a second RecordStore in the child, over the directory that the parent has
  // just created. The child ends with Abandon in place of an orderly close, which leaves the files
  // in the state of a killed process.
  InChild([&] {
    RecordStore crashed(base);
    if (crashed.Open() < 0) return 1;
    for (uint32_t seq = 1; seq <= 6; ++seq) {
      crashed.Add(seq, 1);
      // The copies are taken while the store is still open and working. The recovery file is read
      // between two commits, so each copy shows it at a different length of history.
      if (seq == 1 || seq == 3 || seq == 6) {
        const std::string recovery = ReadFile(crashed.RecoveryPath());
        Seed("recovery", "after" + std::to_string(seq) + ".rcy", recovery);
        // The utility library's recovery file reader (3) over the same file.
        Seed("utilreaders", "dump-after" + std::to_string(seq) + ".rcy", "\x03" + recovery);
      }
    }
    crashed.Abandon();
    return 0;
  });
  // Entries for the recovery file's own writer (recovery_fuzz.cpp): one run
  // over the first blocks; three runs, one beyond the end; two entries.
  Seed("recovery", "entries1", std::string("\xE5\x00\x00\x00\x01\x41\x00\x00", 8));
  Seed("recovery", "entries2",
       std::string("\xE5\x02\x02\x00\x00\x42\x09\x00\x01\x43\x60\x00\x03\x44\x10\x00", 16));
  Seed("recovery", "entries3",
       std::string("\xE5\x00\x04\x00\x00\x45\x00\x00\x01\x05\x00\x02\x46\x00\x00", 15));
}

// ---- Run-length streams: the two capacity bytes, then a stream.
void CompressSeeds() {
  // The samples cover one long run, short repeats around a run of zeros, and a pattern without
  // runs followed by blanks. Their lengths are 300, 52 and 300 bytes.
  const std::string samples[] = {
      std::string(300, 'a'),
      "abcabcabc" + std::string(40, '\0') + "xyz",
      Records(200, 'q') + std::string(100, ' '),
  };
  int n = 0;
  for (const std::string& data : samples) {
    std::vector<unsigned char> in(data.begin(), data.end());
    std::vector<unsigned char> out(in.size());
    // The length goes in as the capacity of the output and comes back as the length of the stream.
    // The output is no larger than the input, and a sample for which DScomp reports failure gives
    // no seed.
    int length = static_cast<int>(out.size());
    if (DScomp(in.data(), static_cast<int>(in.size()), out.data(), &length) != 0) continue;
    std::string seed;
    // The capacity is the length of the unpacked data, low byte first: 300 is 0x012C and gives the
    // bytes 2C 01. Two bytes are enough for lengths up to 65535.
    seed += static_cast<char>(in.size() & 0xFF);
    seed += static_cast<char>(in.size() >> 8);
    seed.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
    // The counter rises with written seeds, not with samples, so the numbers have no gap when a
    // sample is skipped.
    Seed("rle", "stream" + std::to_string(n++), seed);
  }
}

// ---- Stored password forms: the older login form and the salted form.
void PasswordSeeds() {
  ZrPasswordHash hash;
  Seed("pwstore", "old", hash.Transform("secret99x"));
  // The older form above is computed from a password, while this one is spelled out. Its last two
  // fields are filler of fixed length and aren't derived from any password here.
  Seed("pwstore", "salted", "!pbkdf2-sha256$1000$" + std::string(22, 'A') + "$" + std::string(43, 'z'));
  Seed("pwstore", "clear", "password");
}

// ---- Stored images of every type: type, format, count - 1, table, image.
void TypeImageSeeds() {
  ZrTypeMgr manager(5);
  // Runs over each number of the type table. Numbers for which Create returns no values are
  // skipped, so a gap in the table does no harm.
  for (int id = 0; id < kZrCurrentTableEntries; ++id) {
    const uint32_t count = 2;
    void* values = manager.Create(static_cast<char>(id), count);
    if (values == nullptr) continue;
    // The string type gets real content, one 8-bit and one 16-bit text, so that both forms of a
    // string occur in one image. The wide text needs its closing 0, because no length is passed
    // with it.
    if (id == kZrTypeString) {
      ZrString* strings = static_cast<ZrString*>(values);
      strings[0] = ZrString("seed text");
      const unsigned short wide[] = {'w', 'i', 'd', 'e', 0};
      strings[1] = ZrString(wide);
    }
    for (unsigned char format : {kZrFormatNative, kZrFormatMsbFirst}) {
      // DiskLenGet gives the room needed for this format, and 16 bytes are added on top. Just the
      // length that Store returns goes into the seed, so the spare bytes never show up in it.
      const uint32_t length = manager.DiskLenGet(static_cast<char>(id), values, format, count, kZrFormatInMemory);
      std::vector<unsigned char> image(length + 16);
      const uint32_t stored = manager.Store(static_cast<char>(id), image.data(), values, format, count);
      std::string seed;
      // Four bytes precede the image. For type 11, stored most significant byte first with two
      // values, they are 0B 01 01 00: type, format, count less one, and table 0.
      seed += static_cast<char>(id);
      seed += static_cast<char>(format == kZrFormatMsbFirst ? 1 : 0);
      seed += static_cast<char>(count - 1);
      seed += '\0';
      seed.append(reinterpret_cast<const char*>(image.data()), stored);
      Seed("typeimage", "type" + std::to_string(id) + "-" + std::to_string(format), seed);
    }
    // The values go back with the same type number and count with which they were created, since
    // the manager can't tell from the bare pointer what it points to.
    manager.Delete(static_cast<char>(id), values, count);
  }
  // A 16-bit string image whose L covers half a unit.
  Seed("typeimage", "odd-string", std::string("\x0b\x01\x00\x00\x00\x07\xfd\x01\x00\x61\x00\x00\xff", 13));
}

// ---- Text forms of every type: type, flags, count - 1, format length,
// format, text. The default value of each type printed with its own format.
void TypeTextSeeds() {
  ZrTypeMgr manager(5);
  for (int id = 0; id < kZrCurrentTableEntries; ++id) {
    void* values = manager.DefaultValue(static_cast<char>(id), 1, 0);
    if (values == nullptr) continue;
    ZrString text;
    // The value is printed into a string of its own, so the default value can be deleted straight
    // away. The null format asks for the type's own one.
    manager.PrintToZrString(static_cast<char>(id), text, values, nullptr, 1);
    manager.Delete(static_cast<char>(id), values, 1);
    std::string seed;
    seed += static_cast<char>(id);
    // The three zero bytes stand for no flags, one value and a format of length 0. With no format
    // bytes to follow, the text begins right behind them.
    seed += std::string(3, '\0');
    // StrGet may give a null pointer, and adding that to a std::string is undefined, so an empty
    // text takes its place.
    seed += text.StrGet() != nullptr ? text.StrGet() : "";
    Seed("typetext", "type" + std::to_string(id), seed);
  }
  // The fourth byte is the length of the format, here 0x0D for the 13 characters of ldexp(%lf,%d).
  // The text after it has 13 characters as well, which makes 4 + 13 + 13 = 30 bytes. Change the
  // format and both numbers change.
  Seed("typetext", "ldexp", std::string("\x03\x02\x00\x0dldexp(%lf,%d)ldexp(0.75,4)", 30));
  Seed("typetext", "int64-hex", std::string("\x1a\x02\x00\x02%x0x7fffffffffffffff", 24));
  // The count byte 2 means three values, each followed by a byte 01. The literal is cut into
  // pieces because a hex escape takes all hex digits after it: written in one piece, the 01 and
  // the digit 2 would melt into a single escape.
  Seed("typetext", "list", std::string("\x02\x00\x02\x00" "1\x01" "2\x01" "3\x01", 10));
}

// ---- Client/server jobs: a body written by the codec for a partner
// version, the header, then the selector of the first member that the
// target reads and the version.
class SeedPartner : public ZrCommPartner {
 public:
  explicit SeedPartner(uint16_t version) : version_(version) {}
  // The codec gets its partner version from here, so the number given to the constructor decides
  // which layout is written. The same number must go into the seed, or the reader would expect
  // another layout.
  uint16_t ServerVersion() override { return version_; }
  // There is no database behind this partner, so the seeds are limited to what the codec can write
  // without one.
  ZrBase* GetBase() override { return nullptr; }

 private:
  uint16_t version_;
};

// An object buffer holding a record header and one word.
int BufferSeed(ZrZarnComJob& j) {
  // The resource is declared before the buffer that uses it. Locals are destroyed in reverse
  // order, so it is still there when the buffer goes.
  BufResource resource;
  ZrObjId id(1, 2, 3);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
  ZrRecordHeader header(ZrRef(id, 4, ZrClassId(5, 1)));
  // The header is written before the word, as in a stored record. The result of the last call is
  // returned, and 0 tells the caller that the body is complete.
  buffer.WriteHeader(header);
  const uint16_t word = 0xCDAB;
  buffer.Put(&word, kZrTypeWord, 1);
  return j.PutDataBuf(buffer);
}

// A buffer collection of one such buffer, its tag 0x21.
int BufferCollectionSeed(ZrZarnComJob& j) {
  BufResource resource;
  ZrObjId id(1, 2, 3);
  unsigned short found = 0, exists = 0;
  ZrPCBufCollection collection(4);
  {
    // This buffer ends with the inner block, before the collection is written. What the collection
    // holds by then has to stand without the local object.
    ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
    ZrRecordHeader header(ZrRef(id, 4, ZrClassId(5, 1)));
    buffer.WriteHeader(header);
    const uint16_t word = 0xCDAB;
    buffer.Put(&word, kZrTypeWord, 1);
    // The tag sits in the buffer's information and has to be set before Add, so that the entry
    // carries it into the collection.
    buffer.GetBufInfo()->collectionWord = 0x21;
    collection.Add(buffer);
  }
  const int result = j.PutDataPCBufCollection(collection, 2);
  // The collection gives up its buffers to the resource they came from while that resource still
  // lives. The result is kept aside because the writing has to come before the clearing.
  collection.Clear(&resource);
  return result;
}

// Runs each writer once per partner version and saves the whole job, header included. The reader
// takes the last three bytes, selector and version, from the end, so they are appended after the
// message is complete. With 20 writers and three versions this makes at most 60 seeds.
void RemoteJobSeeds() {
  // The writers below are lambdas without a capture, as the conversion to a plain function pointer
  // demands. They can still use the manager because it is static.
  static ZrTypeMgr manager(5);
  // The selectors are the members of remote_job_fuzz.cpp in its order.
  using Writer = int (*)(ZrZarnComJob&);
  // The position in this table is the selector byte in the seed. An entry put in the middle would
  // shift all later ones away from the members the target reads. BufferSeed stands there twice, at
  // 12 and 13, because two selectors read the same kind of body.
  const Writer writers[] = {
      [](ZrZarnComJob& j) {
        ZrParameterSet set;
        set.Append("module", "cipher", 0);
        set.Append("cert", "a.pem", 0);
        return j.PutData(set);
      },
      [](ZrZarnComJob& j) {
        ZrString text("seed");
        return j.PutData(&text, kZrTypeString, 1);
      },
      [](ZrZarnComJob& j) {
        ZrWatchSpec watch;
        watch.watchMode = 0x5;
        watch.watched = ZrRef(ZrObjId(1, 2, 3), 4, ZrClassId(5, 0));
        const ZrLockSpec lock = ZrUserLockSpec::Make(READvWRITE, DEEP);
        return j.PutData(&lock, &watch);
      },
      [](ZrZarnComJob& j) { return j.PutDataCID(ZrClientId(1, 2)); },
      [](ZrZarnComJob& j) {
        ZrDictVersInfo info;
        return j.PutDataDictVersInfo(info);
      },
      [](ZrZarnComJob& j) {
        // A chain of two descriptions, the first without parameters and the second with one, so
        // that the link and both cases of the parameter part are written.
        ZrEncryptionDesc first("m1", "t1", "k1", 2, nullptr);
        ZrParameterSet set;
        set.Append("p", "v", 0);
        first.SetNext(new ZrEncryptionDesc("m2", "t2", "k", 1, &set));
        return j.PutEncryptionDesc(&first);
      },
      [](ZrZarnComJob& j) {
        ZrRawBuffer raw(const_cast<char*>("raw"), 3, ZrRawBufferCopy);
        return j.PutRawBuffer(raw);
      },
      [](ZrZarnComJob& j) { return j.PutEncryptionKey(ZrEncryptionKey("key", 3)); },
      [](ZrZarnComJob& j) {
        // The list knows its elements just by their size, here the memory size of one string as
        // the type manager gives it. It therefore neither constructs nor destroys them, and this
        // writer does both by hand.
        ZrLList list(static_cast<uint16_t>(manager.MemLenGet(kZrTypeString, 1)));
        ZrTypeConstructFunc construct = manager.ConstructorPtrGet(kZrTypeString);
        for (const char* text : {"a", "bc"}) {
          // The slot is bare memory at the end of the list. The type's constructor must run on it
          // before the assignment, which expects a living string on its left side.
          void* slot = list.PrepareInsert(list.GetCount());
          construct(slot, 1, 0);
          *static_cast<ZrString*>(slot) = text;
        }
        const int result = j.PutDataLList(list, kZrTypeString);
        // The destructors run after the list has been written and before it goes out of scope.
        // Done earlier, the strings would be gone when PutDataLList reads them.
        ZrTypeDestructFunc destruct = manager.DestructorPtrGet(kZrTypeString);
        for (uint32_t i = 0; i < list.GetCount(); ++i) destruct(list.Element(i), 1, 0);
        return result;
      },
      [](ZrZarnComJob& j) {
        MemFile file(0, 8);
        file.Put(reinterpret_cast<const unsigned char*>("memfile"), 0, 7);
        return j.PutDataMf(file, 7, 0);
      },
      [](ZrZarnComJob& j) { return j.PutData(DEEP); },
      [](ZrZarnComJob& j) {
        ZrRef ref(ZrObjId(1, 2, 3), 4, ZrClassId(5, 0));
        return j.PutData(&ref, kZrTypeRef, 1);
      },
      BufferSeed,
      BufferSeed,
      [](ZrZarnComJob& j) {
        ZrRecordIdentifierList list;
        ZrRecordIdentifier id;
        id.size = 80;
        id.kind = ZR_RECID_CHECKSUM;
        id.ref = ZrRef(ZrObjId(1, 2, 3), 4, ZrClassId(5, 0));
        id.stamp = 6;
        list.Append(id);
        return j.StreamW(zrstream::kRecordIdentifierListShort, &list, nullptr);
      },
      [](ZrZarnComJob& j) {
        ZrProcessInfoList list;
        auto* item = new ZrProcessInfoItem();
        item->processId = 7;
        item->info = "client";
        item->origin = "host";
        item->database = "base";
        list.Append(item);
        return j.PutDataLList(list, zrstream::kProcessInfoItem);
      },
      [](ZrZarnComJob& j) {
        ZrQuery query(ZrInfixQuery, 0x2A);
        query.SetConstant(1);
        query.SetConstant(0);
        return j.PutDataQry(&query);
      },
      [](ZrZarnComJob& j) {
        unsigned char key[3] = {1, 2, 3};
        unsigned char data[1] = {4};
        ZrMultipleIndexDataStream stream(0, key, sizeof key);
        stream.Append(data, sizeof data);
        return j.PutDataStream(&stream);
      },
      BufferCollectionSeed,
      [](ZrZarnComJob& j) {
        ZrSealVerifyDataList list;
        ZrSealVerifyData entry;
        entry.ref = ZrRef(ZrObjId(1, 2, 3), 4, ZrClassId(5, 0));
        entry.seal.low = 9;
        entry.flags = 2;
        list.Append(entry);
        return j.PutDataLList(list, zrstream::kSealVerifyData);
      },
  };
  int selector = 0;
  for (Writer write : writers) {
    // The versions are written into the seed names in decimal, so 0x604 appears as 1540 and 0x956
    // as 2390.
    for (uint16_t version : {uint16_t{9}, uint16_t{0x604}, uint16_t{0x956}}) {
      SeedPartner partner(version);
      auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
      // Writing starts behind the space of the header. The header itself comes last, once the body
      // is complete, so its room has to be kept free from the start.
      job->StartWriting(zrjobheader::kHeaderSize);
      // The job is handed to the codec and isn't deleted here. The delete of the codec at the end
      // of the round is the one release in this loop, and file pointers taken from the job must
      // not be used after it.
      auto* codec = new ZrZarnComJob(job, &manager, &partner);
      job->SetHeader(ZrSK_ADMIN, 1, 0x3081);
      // Odd selectors are sent with the check sum switch on, even ones with it off, so both forms
      // of the message occur among the seeds.
      job->checkSum = selector % 2;
      if (write(*codec) == 0) {
        job->WriteHeader(&manager, version, 0, zrjobheader::kHeaderSize);
        MemFile* file = job->GetData();
        std::string seed(static_cast<size_t>(file->GetSize()), '\0');
        file->Get(reinterpret_cast<unsigned char*>(&seed[0]), 0, file->GetSize());
        // Three bytes close the seed: the selector, then the version with its low byte first. For
        // 0x956 these are 56 and 09.
        seed += static_cast<char>(selector);
        seed += static_cast<char>(version & 0xFF);
        seed += static_cast<char>(version >> 8);
        Seed("remote_job", "member" + std::to_string(selector) + "-" + std::to_string(version), seed);
      }
      delete codec;
    }
    // Counts outside the version loop and regardless of success, so a writer that fails for one
    // version doesn't move the selectors of those after it.
    ++selector;
  }
}

// ---- Replication requests: the selector byte of the shell-operation
// target, then the body the sending side writes.
void ReplicationRequestSeeds() {
  static ZrTypeMgr manager(5);
  // The position of a code in this table is the selector byte of its seed. The order is therefore
  // shared with the target, and a new code belongs where the target has it.
  const unsigned long codes[] = {0x4800001E, 0x4000001F, 0x4800001F, 0x40000020, 0xC400003F, 0x48000020, 0x48000021,
                                 0x48000022, 0x48000023, 0x48000024, 0x48000025, 0x48000026, 0x48000027, 0x48000028,
                                 0x48000029, 0x4800002A, 0x4002002B, 0x4400003C, 0x48000045};
  // 0xFFFF is the highest version the 16-bit number can hold, so a test for a minimum version is
  // met.
  SeedPartner partner(0xFFFF);
  ZrRef ref(ZrObjId(1, 2, 3), 4, ZrClassId(5, 0));
  for (unsigned selector = 0; selector < sizeof codes / sizeof codes[0]; ++selector) {
    ZrShellOperationCallback callback = nullptr;
    // Walks the list of registered operations and stops at the first one with the wanted code. If
    // none is registered, the callback stays null and the selector gives no seed.
    for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr && callback == nullptr; at = at->GetNext())
      if (at->GetOperationCode() == codes[selector]) callback = at->GetCallback();
    auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
    job->StartWriting(zrjobheader::kHeaderSize);
    auto* codec = new ZrZarnComJob(job, &manager, &partner);
    ZrShellOperation* operation = nullptr;
    // The callback is used twice. Here it is called with a null operation, which it may fill in.
    // At the end it gets the filled pointer back, while the codec that both calls receive still
    // exists.
    if (callback != nullptr) callback(codes[selector], nullptr, nullptr, *codec, *codec, &operation);
    if (operation != nullptr) {
      auto* replication = operation->cast2ReplicationOperation();
      replication->tid = 7;
      replication->sid = 2;
      // The operation's class isn't known from the code alone, so each group of fields is set
      // through its own dynamic_cast. The tests don't exclude each other: an operation that
      // derives from several of these classes gets all of their fields.
      if (auto* change = dynamic_cast<ZrReplicationBaseModificationOperation*>(operation)) change->ref = ref;
      // The image and its length are separate fields. The length has to match the 5 bytes put into
      // the file.
      if (auto* image = dynamic_cast<ZrReplicationImageOperation*>(operation)) {
        image->image->Put(reinterpret_cast<const unsigned char*>("image"), 0, 5);
        image->length = 5;
      }
      if (auto* index = dynamic_cast<ZrReplicationIndexMemberOperation*>(operation)) {
        char key[] = "key";
        index->member = ZrString("byName");
        index->keys->Append(key, 3);
        index->data->Append(key, 3);
      }
      if (auto* init = dynamic_cast<ZrReplicationInitOperation*>(operation)) init->databaseName = ZrString("replica");
      if (operation->StreamW(*codec, 0) == 0) {
        MemFile* file = job->GetData();
        std::string seed(static_cast<size_t>(file->GetSize()), '\0');
        file->Get(reinterpret_cast<unsigned char*>(&seed[0]), 0, file->GetSize());
        // No header was written in this job, so the room kept for it is cut off. What remains is
        // the selector byte and the body.
        Seed("shellop_request", "replication" + std::to_string(selector),
             static_cast<char>(selector) + seed.substr(zrjobheader::kHeaderSize));
      }
      callback(codes[selector], nullptr, nullptr, *codec, *codec, &operation);
    }
    delete codec;
  }
}

// ---- Server operation streams: selector 0xE0 of the shell-operation
// target, then code, parameter length and parameters.
void ServerOperationStreamSeeds() {
  static ZrTypeMgr manager(5);
  SeedPartner partner(0xFFFF);
  ZrShellShutdownOperation shutdown(3, 0);
  ZrShellVerboseOperation verbose(-1);
  ZrShellKillProcessOperation kill(9);
  ZrShellChangeThreadCountOperation count(9, 1);
  ZrShellDebugServerOperation debug(ZrString("verbose=3"));
  ZrShellTestOpOperation test(0x9000002F);
  ZrShellLoadOpOperation load(0x80000070, ZrString("ops"));
  // The operations are streamed in this order, and their place gives the number in the seed name.
  // All of them are locals that must outlive the loop.
  ZrShellOperation* operations[] = {&shutdown, &verbose, &kill, &count, &debug, &test, &load};
  int n = 0;
  for (ZrShellOperation* operation : operations) {
    auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
    job->StartWriting(zrjobheader::kHeaderSize);
    auto* codec = new ZrZarnComJob(job, &manager, &partner);
    const uint32_t code = static_cast<uint32_t>(operation->OpCode());
    uint32_t length = 0;
    codec->PutData(&code, kZrTypeDWord, 1);
    // The length of the parameters isn't known until they are written. A zero is put here first,
    // its position is kept, and the true length replaces it afterwards.
    const uint32_t lengthAt = codec->GetPos();
    codec->PutData(&length, kZrTypeDWord, 1);
    const uint32_t start = codec->GetPos();
    // The right side of the && runs after StreamW has finished, so GetPos then gives the end of
    // the parameters. The length excludes the code and the length field: parameters of 8 bytes
    // give 8, not 16.
    if (operation->StreamW(*codec, 0) == 0 && codec->Write(lengthAt, codec->GetPos() - start) == 0) {
      MemFile* file = job->GetData();
      std::string seed(static_cast<size_t>(file->GetSize()), '\0');
      file->Get(reinterpret_cast<unsigned char*>(&seed[0]), 0, file->GetSize());
      Seed("shellop_request", "stream" + std::to_string(n), std::string(1, '\xE0') + seed.substr(zrjobheader::kHeaderSize));
    }
    delete codec;
    // Rises even when an operation wasn't written, so the name of a seed tells which operation of
    // the array it holds.
    ++n;
  }
}

// ---- Administration operations: the selector byte (the operation's place
// in the target's table), then the arguments as a client marshals them.
void AdminOperationSeeds() {
  static ZrTypeMgr manager(5);
  SeedPartner partner(0xFFFF);
  // The operations below are given pointers to these objects. They are declared first, and so
  // destroyed last, and must keep their content until the streams are written.
  ZrString text("ping");
  ZrParameterSet parameters;
  parameters.Append(ZrString("duration"), ZrString("5"), 0);
  // The log file name climbs two directories up, so that a reader of this operation meets a path
  // that leaves its folder.
  parameters.Append(ZrString("adminLogFile"), ZrString("../../check.log"), 0);
  ZrDatabaseEventList events;
  ZrProcessInfoList processes;
  ZrEncryptionDesc encryption;
  const ZrString base("db"), module("zrmodule"), schema("schema");
  ZrShellTestOperation test(&text);
  ZrShellTestAsyncOperation testAsync(&text);
  ZrShellDatabaseCheckOperation check(&parameters);
  ZrShellDatabaseTruncateOperation truncate(&parameters);
  ZrShellDatabaseRecodingOperation recoding(&parameters);
  ZrShellControlRecoveryOperation control(1);
  ZrShellConfigureRecoveryOperation configure(1, &parameters);
  ZrShellScanEventLogOperation scan(&events);
  ZrShellScanEventLogOperationV0 scanV0;
  ZrShellSetModificationStampsOperation stamps(ZrDateTime(), 7, 9);
  ZrShellListProcessesOperation list(-1, &processes);
  ZrShellFetchSurrogatesOperation surrogates(base, 5);
  ZrShellUserVersioningOperation versioning(base, &encryption, module);
  ZrShellControlFactoryModuleOperation factory(module, schema, 1);
  ZrShellGetDBInfoOperation information(base, &encryption);
  ZrShellServerInfoOperation serverInfo(ZrString("test-writer"));
  // In the order of the target's table of codes.
  ZrShellOperation* operations[] = {&test,     &testAsync, &check,      &truncate,   &recoding,    &control,
                                    &configure, &scan,     &scanV0,     &stamps,     &list,        &surrogates,
                                    &versioning, &factory, &information, &serverInfo};
  for (size_t n = 0; n < sizeof operations / sizeof operations[0]; ++n) {
    auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
    job->StartWriting(zrjobheader::kHeaderSize);
    auto* codec = new ZrZarnComJob(job, &manager, &partner);
    if (operations[n]->StreamW(*codec, 0) == 0) {
      MemFile* file = job->GetData();
      std::string seed(static_cast<size_t>(file->GetSize()), '\0');
      file->Get(reinterpret_cast<unsigned char*>(&seed[0]), 0, file->GetSize());
      // The header room at the front of the job is dropped, since nothing was written into it. The
      // selector takes its place as the first byte.
      Seed("adminop_request", "op" + std::to_string(n),
           std::string(1, static_cast<char>(n)) + seed.substr(zrjobheader::kHeaderSize));
    }
    delete codec;
  }
}

// ---- Literal formats: the record byte, then a text.
void FormatSeeds() {
  const char* texts[] = {"%d.%m.%Y", "%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%d %H:%M:%S", "dd.mm.yy", "%Y %m %B"};
  // The record byte is the number modulo 4, so the six texts get 0, 1, 2, 3, 0 and 1.
  for (int n = 0; n < 6; ++n)
    Seed("oqlformat", "format" + std::to_string(n), std::string(1, static_cast<char>(n % 4)) + texts[n]);
}

// ---- OQL statements: the Unicode byte, then the text.
void QuerySeeds() {
  const char* texts[] = {
      "select distinct p.name from Person p where p.age > 3 order by p.name desc, p.age",
      "define x as 1; x + 2 * 3",
      "a =<IGNORECASE> b and c like \"s*\" or not d in set(1, 2.5e-3, 'c', 0x1F, $1)",
      "exists v in c: v.x[1:3] <some list(1..5)",
      "select count(*) from C c group by c.k having c.k > 1",
      "/* comment */ struct(a: 1, b: \"two\")\n// line\n",
      "define extent e for Person from P;",
      "(Person) this.owner.name",
      "select p.address.city from p in PERSONEXTENT where p.birth = \"13/45/2003\" and p.friend = nil",
      "select p from p in PersonExtent where not p in PersonExtent",
      "select * from p in PersonExtent@shop where ((Student) p.friend).school =<FT IC> \"x\" order by p.age",
      "define extent Persons for Person; select p from p in Persons where p.birth < ZrDate(12, 31, 2003)",
      "select p from p in PersonExtent, c in p.children where c.age > 3 and not (1 = 2)",
      "select p from p in PersonExtent where count(p.children) > 2 or exists c in p.children: c.age < 7 mod 0",
      "select p from p in PersonExtent where for all c in p.children: c.friend.age >= -(2 * 3) / 1",
      "element(select distinct p from p in PersonExtent where 3 < p.age and 1.5 < 2)",
      "select p from p in PersonExtent, c in p.children, d in c.children where (d.age > 1 and p.age > 2) and "
      "(c.age < 3 or p.age = 4) order by p.age",
      "select p from p in PersonExtent, c in p.children, e in p.children where exists f in c.children: p.age > 1",
      "select p.address from p in PersonExtent where p.age > 1",
      "select p.children from p in PersonExtent where p.friend.address.city = \"x\"",
      "define old as select p from p in PersonExtent where p.age > 50; select o.friend.name from o in old",
  };
  // The same counter runs on through the filters further down. The 21 statements take the names
  // query0 to query20, and the three filters follow as query21 to query23.
  int n = 0;
  for (const char* text : texts) {
    // The Unicode byte alternates with the number, so each statement is tried with one of the two
    // settings. A statement put in the middle flips the byte of all that follow.
    Seed("oqlquery", "query" + std::to_string(n), std::string(1, static_cast<char>(n % 2)) + text);
    ++n;
  }
  // Filters on Person objects (flag 4).
  const char* filters[] = {"this.age > 3 and this.name =<IGNORECASE> \"x*\"", "this.friend.age < 1 or 2 = 2",
                           "1 = 1"};
  for (const char* text : filters) Seed("oqlquery", "query" + std::to_string(n++), std::string(1, '\x04') + text);
}

// ---- Query operation streams: the flag byte, then the streams written by
// the query itself (main query first, sub-queries after it, evenly split).
std::string StreamOf(ZrQuery& query) {
  MemQueue* stream = query.GetStream();
  uint32_t length = static_cast<uint32_t>(stream->GetSize());
  // An empty stream gives an empty string at once, and GetPtr isn't asked for a block of no
  // length.
  if (length == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(stream->GetPtr(0, &length)), length);
}

void QueryStreamSeeds() {
  const ZrClassId cls(100, 0);
  uint32_t five = 5;
  // Both notations are written with the same content. The number of the round is also the low bit
  // of the flag byte in the seed, so the reader knows which notation to expect.
  for (int prefix = 0; prefix < 2; ++prefix) {
    const ZrQueryType type = prefix != 0 ? ZrPrefixQuery : ZrInfixQuery;
    ZrQuery a(type, 100);
    // The operator stands before its operands in the prefix form and between them in the infix
    // form. The two calls are therefore the same operator at different places, and each round
    // makes just one of them.
    if (prefix != 0) a.SetBoolOp(2);
    a.PutMember(cls, 1, 6, 1, &five, 2, 1, 0);
    if (prefix == 0) a.SetBoolOp(2);
    a.OpenBracket();
    a.SetBoolOp(16);
    a.SetConstant(1);
    a.CloseBracket();
    Seed("query_stream", "simple" + std::to_string(prefix), std::string(1, static_cast<char>(prefix)) + StreamOf(a));

    ZrQuery b(type, 100);
    ZrParameterSet options;
    options.Append(ZrString("lang"), ZrString("de"), 0);
    if (prefix != 0) b.SetBoolOp(1);
    b.PutArgument(cls, 2, ZrString("tree"), &options);
    b.PutSortMember(cls, 3, 11, 1, ZrDescending, -1, 40, 1);
    Seed("query_stream", "argsort" + std::to_string(prefix), std::string(1, static_cast<char>(prefix)) + StreamOf(b));

    // A main query with one sub-query, identifier 1, streams of equal length.
    ZrQuery main(type, 100);
    ZrQuery sub(type, 1);
    // The sub-query is entered in the main stream with identifier 1, the same number that sub and
    // subBody are built with.
    main.PutSubQuery(cls, 4, &sub, 1, 0, nullptr);
    // Leaves the main query without a successor before its stream is taken. The body of the
    // sub-query is made separately and joined behind it as bytes.
    main.SetNext(nullptr);
    std::string mainStream = StreamOf(main);
    ZrQuery subBody(type, 1);
    unsigned char byte = 7;
    // The target divides the streams evenly, so both parts need the same length. This record was
    // chosen to fill 28 bytes like the one in the main stream, which makes 56 in all. Another
    // operand size here would move the cut into the middle of a record.
    subBody.PutMember(cls, 1, 10, 1, &byte, 1, 1, 0);  // 28 bytes, as the record above
    std::string subStream = StreamOf(subBody);
    // The bit 0x10 tells that a sub-query follows, and the low bit still gives the notation, so
    // the byte is 10 or 11 in hex.
    Seed("query_stream", "sub" + std::to_string(prefix),
         std::string(1, static_cast<char>(prefix | 0x10)) + mainStream + subStream);
  }
}

// ---- Member names: the follow-containers byte, then the name.
void MemberNameSeeds() {
  const char* texts[] = {"a.b", ".a.b", "x", "od.t", "cont.t", "a::b", "a.nope", ""};
  int n = 0;
  for (const char* text : texts) {
    // The empty name at the end of the list leaves a seed of one byte, the follow byte alone.
    Seed("membername", "name" + std::to_string(n), std::string(1, static_cast<char>(n % 2)) + text);
    ++n;
  }
}

// ---- Class maps: an empty one and one with two versions and a derived id,
// as Store writes them.
void ClassMapSeeds() {
  static ZrTypeMgr manager(5);
  ZrClassMapping map;
  // The lambda refers to the map and doesn't copy it, so each call stores the entries present at
  // that moment. The empty map must be written before the first AddEntry.
  auto write = [&](const char* name) {
    MemFile file(0, 512);
    map.Write(file, 0, &manager);
    std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
    file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, file.GetSize());
    Seed("classmap", name, bytes);
  };
  write("empty");
  ZrClassMappingEntry* entry = nullptr;
  map.AddEntry(ZrClassId(100, 0), 3, ZrString("Order"), 0, entry);
  map.AddEntry(ZrClassId(100, 1), 3, ZrString("Order"), 0, entry);
  map.AdvanceUniqueNumber(10000);
  map.AddEntry(ZrClassId(101, 0), 3, ZrString("Special"), 0, entry);
  // The pointer is the one left by the last AddEntry, so the derived id belongs to the class
  // Special. Its number 10000 is the one up to which the unique numbers were advanced before.
  entry->AppendDerivedId(ZrClassId(10000, 1));
  write("three");
}

// ---- Access paths: accepted ones and each kind of refusal.
void AccessPathSeeds() {
  const char* texts[] = {"*.Order.items[0-$]:3", "*.Order.customer", "Order.customer", "*.Order.a.b",
                         "*Order.customer", "*.Order.customer:0", "*.Order.items[1-12345]",
                         "*.Order\\.x@Shop.customer", "*.Order.n"};
  int n = 0;
  for (const char* text : texts) Seed("accesspath", "path" + std::to_string(n++), text);
}

// ---- Lock files: the text of one and of two applications.
void LockFileSeeds() {
  const std::string head = "# database lock file\n0xfade\n# number of apps\n";
  Seed("lockfile", "none", head + "0\n# end of database lock file\n");
  // The counts in the text must match the blocks after them: two applications, the first with one
  // protocol and the second with none. A line behind the end mark is there on purpose, so that a
  // reader has to stop at the mark.
  Seed("lockfile", "two",
       head + "2\n# names and openmode\ndb,/d/objects.dat,1\n# number of protocols\n1\n# protocol\n"
              "none,host,,,\n# names and openmode\ndb,/d/objects.dat,17\n# number of protocols\n0\n"
              "# end of database lock file\nstale\n");
}

// ---- Root records: the current layout and an older one.
void RootRecordSeeds() {
  unsigned char payload[kZrRootPayloadSize];
  ZrRootBlock root(nullptr);
  root.SetFormat(2325, 2325);
  root.SetBuild(0x95100093);
  root.SetDictionaryNames("dict", "server");
  root.SetParentBase("parent", ZrDateTime::Null());
  // The seed takes the whole payload array whatever the layout is, so both root seeds have the
  // same size.
  if (root.StoreRecord(payload) == 0)
    Seed("rootrecord", "current", std::string(reinterpret_cast<const char*>(payload), sizeof payload));
  // The same root object is used again with another format number. The names and the build set
  // above stay in it, so both layouts describe the same database.
  root.SetFormat(1290, 1290);
  if (root.StoreOlderRecord(payload) == 0)
    Seed("rootrecord", "older", std::string(reinterpret_cast<const char*>(payload), sizeof payload));
}

// ---- Index description lists: empty, and two entries with parameters, as
// internal record and as stream.
void IndexListSeeds() {
  // The list is written three times in two states: empty as a stream, then with both entries as a
  // record and as a stream. The empty form has to be taken before the first Append.
  ZrDBIdxDescList list(0);
  MemFile empty(0, 8);
  if (list.StoreToMemFile(nullptr, &empty, 1) == 0) Seed("idxlist", "empty", BodyText(empty));
  ZrDBIdxDescEntry extent;
  extent.SetClassNumber(120);
  extent.SetUnique(1);
  list.Append(extent);
  ZrDBIdxDescEntry index;
  index.SetClassNumber(120);
  index.SetIndexName("byName");
  index.SetServiceName("verity");
  index.SetState(ZrDBIdxDescEntry::kPaused);
  index.SetRange(1, ZrObjId(0, 100, 0));
  index.GetParameters(true)->Append("explicit", "true", 0);
  list.Append(index);
  // The casts give both elements one type, without which the braced list of the loop would not be
  // accepted with this variable type.
  for (unsigned short stream : {static_cast<unsigned short>(0), static_cast<unsigned short>(1)}) {
    MemFile file(0, 8);
    if (list.StoreToMemFile(nullptr, &file, stream) == 0)
      Seed("idxlist", stream != 0 ? "stream" : "record", BodyText(file));
  }
}

// ---- Base directories: empty, and two entries with version information.
void BaseDirectorySeeds() {
  ZrTypeMgr types(5);
  ZrBaseDirectory directory(10);
  std::vector<unsigned char> bytes;
  if (directory.WriteRecord(bytes, &types) == 0) Seed("basedir", "empty", std::string(bytes.begin(), bytes.end()));
  // The directory is filled through an image rather than entry by entry. The last number is 2, the
  // highest number among the entries, and has to be raised if an entry with a higher one is added.
  ZrBaseDirectoryImage image;
  image.lastNumber = 2;
  image.withVersions = true;
  image.entries.resize(2);
  image.entries[0].number = 1;
  image.entries[0].server = "LOCAL";
  image.entries[0].name = "/data/orders";
  image.entries[1].number = 2;
  image.entries[1].server = "tcp$host";
  image.entries[1].name = "stock";
  image.entries[1].info.version1 = 3;
  // The vector still holds the record of the empty directory, so it is cleared before the second
  // one is written into it.
  bytes.clear();
  // The record is written just when the image was accepted. Otherwise the seed called two would
  // hold a directory with other content.
  if (directory.SetFromImage(image) == 0 && directory.WriteRecord(bytes, &types) == 0)
    Seed("basedir", "two", std::string(bytes.begin(), bytes.end()));
}

// ---- Full-text: collection files of both kinds, keys and query texts.
void TextSearchSeeds() {
  // Three entries serve both kinds of file: two insertions with words and one deletion without
  // any. The document file gets the insertions, the pending file one of each.
  ZrTxEntry cat{ZR_TX_SUBMIT_INSERT, "2-5,7", {"cat", "mat", "sat"}};
  ZrTxEntry dog{ZR_TX_SUBMIT_INSERT, "0-6,7", {"dog"}};
  ZrTxEntry gone{ZR_TX_SUBMIT_DELETE, "1-1,1", {}};
  // The first byte selects the reader: 0 for a document file, 1 for a pending file, 2 for a key
  // and 3 for a query text.
  Seed("textsearch", "documents", std::string(1, '\0') + ZrTxImageFile(ZR_TX_FILE_DOCUMENTS, {&cat, &dog}));
  Seed("textsearch", "pending", std::string(1, '\1') + ZrTxImageFile(ZR_TX_FILE_PENDING, {&cat, &gone}));
  // This key uses the largest 16-bit number, 65535, and the largest 32-bit number, 4294967295. The
  // first number of the next key, 99999999999, no longer fits into 32 bits.
  Seed("textsearch", "key", std::string(1, '\2') + "65535-4294967295,65535");
  Seed("textsearch", "wide", std::string(1, '\2') + "99999999999-1,1");
  Seed("textsearch", "query", std::string(1, '\3') + "<THRESHOLD 60>cat dog");
  Seed("textsearch", "all", std::string(1, '\3') + "?*");
}

}  // namespace

// ---- Reply bodies of the client's database requests: the body, the
// selector (0 AdminInit, 1 Register without a model, 2 with one) and the
// partner's version.
// Bodies of the bucket requests and replies for bucket_request_fuzz.cpp:
// the body, the selector of its reader and the partner's version.
void BucketRequestSeeds() {
  static ZrTypeMgr manager(5);
  using Writer = int (*)(ZrZarnComJob&, uint16_t);
  // The selector is written into each row, since the table covers just some of the readers: 0, 1,
  // 2, 5, 8 and 14. Here a row can be added anywhere without changing the others. The version is
  // passed to each writer, but not all layouts use it.
  const struct {
    int selector;
    Writer write;
  } writers[] = {
      {0, [](ZrZarnComJob& j, uint16_t v) {
         ZrSeekRdRequest body;
         body.cursor = 2;
         body.keyCapacity = 16;
         return ZrPutSeekRd(&j, v, body);
       }},
      {1, [](ZrZarnComJob& j, uint16_t v) {
         ZrSeekGetRequest body;
         body.cursor = 2;
         body.count = 5;
         return ZrPutSeekGet(&j, v, body);
       }},
      {2, [](ZrZarnComJob& j, uint16_t) {
         // The specification holds a pointer to this local value, so the request has to be written
         // before the function returns.
         int32_t value = 7;
         ZrSrchSpec spec;
         spec.type = kZrTypeLong;
         spec.value = &value;
         ZrSearchGetRequest body(nullptr);
         body.specs = &spec;
         body.specCount = 1;
         body.count = 1;
         return ZrPutSearchGet(&j, body);
       }},
      {5, [](ZrZarnComJob& j, uint16_t) {
         int32_t value = 7;
         ZrSrchSpec spec;
         spec.type = kZrTypeLong;
         spec.value = &value;
         ZrSearchCriteria groups[2];
         // Both groups point to the same single specification. It is written twice but exists
         // once.
         groups[0].keys = groups[1].keys = &spec;
         ZrLookupRequest body(nullptr);
         body.groups = groups;
         body.groupCount = 2;
         return ZrPutLookup(&j, body);
       }},
      {8, [](ZrZarnComJob& j, uint16_t) {
         ZrQuery first(ZrPrefixQuery, 7), second(ZrInfixQuery, 8);
         first.SetConstant(1);
         second.SetConstant(0);
         // The two queries are linked so that the request carries a chain. Both are locals.
         first.SetNext(&second);
         ZrSubRefQueryRequest body;
         body.refs.push_back(ZrRef(ZrObjId(0, 5, 0), 0, ZrClassId(100, 0)));
         body.queries = &first;
         const int result = ZrPutSubRefQuery(&j, body);
         // The link is cut after the request is written and before the locals go. The second query
         // is destroyed first, and the first must not still point to it then.
         first.SetNext(nullptr);
         return result;
       }},
      {14, [](ZrZarnComJob& j, uint16_t v) {
         // One reference is filled and one is default-built, so the reply holds both cases.
         const ZrRef refs[2] = {ZrRef(ZrObjId(0, 5, 0), 0, ZrClassId(100, 0)), ZrRef()};
         return ZrPutRefCountReply(&j, v, 2, refs);
       }},
  };
  for (const auto& writer : writers) {
    for (uint16_t version : {uint16_t{9}, uint16_t{0x956}}) {
      SeedPartner partner(version);
      auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
      job->StartWriting(zrjobheader::kHeaderSize);
      auto* codec = new ZrZarnComJob(job, &manager, &partner);
      if (writer.write(*codec, version) == 0) {
        MemFile* file = job->GetData();
        // These seeds hold the body alone. The copy starts behind the header and takes the job's
        // own length, and an empty body leaves just the three closing bytes.
        std::string seed(job->length, '\0');
        if (job->length != 0)
          file->Get(reinterpret_cast<unsigned char*>(&seed[0]), zrjobheader::kHeaderSize,
                    static_cast<int32_t>(job->length));
        seed += static_cast<char>(writer.selector);
        seed += static_cast<char>(version & 0xFF);
        seed += static_cast<char>(version >> 8);
        Seed("bucket_request", "reader" + std::to_string(writer.selector) + "-" + std::to_string(version), seed);
      }
      delete codec;
    }
  }
}

// ---- Reference collections of object operations: the request's count
// and references (with an index key stream behind each for selector bit
// 1), then the result for the entries sent; the selector byte and the
// partner's version follow.
void RefCollectionSeeds() {
  // The version stands with its low byte first, as the reader of the closing bytes expects it.
  const std::string v956("\x56\x09", 2);
  // Writes a number as four bytes, low byte first, on any machine: 3 becomes 03 00 00 00.
  auto dword = [](uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  // The references are filler of 14 bytes each. The two differ in their byte, so it can be seen
  // which one a result belongs to.
  const std::string first(14, '\x01'), second(14, '\x02');
  // The key stream ends in a length and its data: dword(3) counts the three letters of abc and has
  // to change with them.
  const std::string key = std::string("\x02\x00", 2) + dword(1) + dword(3) + "abc";
  // The request carries the count 2 and two references, the result again the count 2 and one
  // number for each. The selector is added as a string of one zero character, because a zero in a
  // plain literal would end it and add nothing.
  Seed("refcollection", "plain", dword(2) + first + second + dword(2) + dword(0) + dword(0xFFFFFFFF) +
                                     std::string(1, '\0') + v956);
  // With selector 1 each number in the result is preceded by its reference. With selector 0 the
  // numbers stand alone.
  Seed("refcollection", "indexed", dword(2) + first + second + dword(2) + first + dword(0) + second + dword(5) +
                                       std::string(1, '\1') + v956);
  Seed("refcollection", "keys", dword(1) + first + key + dword(1) + dword(0) + std::string(1, '\2') + v956);
  // Two references are sent, but the result holds the number for just one of them.
  Seed("refcollection", "refused", dword(2) + first + second + dword(1) + dword(0) + std::string(1, '\4') + v956);
}

// These bodies are joined by hand from filler pieces and don't pass through the codec. The order
// and size of the pieces is the layout itself, so a change of the reader has to be repeated here.
void RemoteReplySeeds() {
  const std::string v956("\x56\x09", 2), v604("\x04\x06", 2);
  // The pieces are named after their width: 4 bytes, 2 bytes, a text of length 0 and 7 bytes.
  // Their content is the byte 01 throughout, except for the empty text.
  const std::string dword(4, '\x01'), word(2, '\x01'), noText("\x00\x00", 2), when(7, '\x01');
  // The pieces add up to 72 bytes. The form for the older version below is made of its own,
  // shorter list with 22 bytes.
  const std::string init = dword + dword + dword + word + noText + noText + word + when + word + when + word + word +
                           word + std::string(10, '\x02') + when + when + dword + noText;
  Seed("remote_reply", "init", init + std::string(1, '\0') + v956);
  Seed("remote_reply", "init-old", dword + dword + std::string(4, '\0') + dword + word + noText + noText +
                                       std::string(1, '\0') + v604);
  Seed("remote_reply", "register", dword + when + dword + std::string(1, '\1') + v956);
  // Selector 2 reads 16 bytes more than selector 1. They use the byte 03, so they stand out from
  // the pieces before them.
  Seed("remote_reply", "register-stamps", dword + when + dword + std::string(16, '\3') + std::string(1, '\2') + v956);
  // Object state reports: a lock list of one entry, an object information
  // with one client, one sub-object and empty lists.
  const std::string empty("\x04\x00\x01\x00\x00\xFF", 6), shortOne("\x01\x00", 2), ref(14, '\x01');
  // One entry takes 31 bytes. With the leading count of two bytes the body of the lock list has
  // 33, and the selector and version make it 36.
  const std::string lockEntry = dword + dword + empty + word + std::string(1, '\0') + word + empty + word + dword;
  Seed("remote_reply", "lock-list", shortOne + lockEntry + std::string(1, '\xA0') + v956);
  Seed("remote_reply", "object-info",
       ref + shortOne + dword + dword + empty + std::string("\x01\x00\x00\x00", 4) + ref + std::string(4, '\0') +
           word + word + std::string(1, '\x90') + v956);
}

// ---- Event and registration bodies: the body, the selector (below 0x80
// the event 0x6000 + low four bits, else the registration request) and the
// partner's version.
void RemoteEventSeeds() {
  // The low four bits of the selector give the event: 02 stands for event 0x6002 and 07 for
  // 0x6007. A selector from 0x80 on leads to the registration request instead. All these selectors
  // differ from zero, so they can be added as plain literals.
  const std::string ref("\x09\x00\x00\x00\x44\x33\x22\x11\x55\x00\x03\x00\x21\x00", 14);
  const std::string version("\x56\x09", 2);
  Seed("remote_event", "pending", std::string("\x07\x00", 2) + "\x02" + version);
  Seed("remote_event", "error", std::string(8, '\0') + std::string("\x36\xf6\xff\xff", 4) + "\x06" + version);
  Seed("remote_event", "notify", ref + ref + std::string("\x02\x00\x01\x00\x03\x00", 6) + ref +
                                     std::string("\x05\x00\x04\x03\x02\x01\x00\x00", 8) + std::string(8, '\0') +
                                     "\x05" + version);
  // This seed names the partner version 0x08FF, while the others use 0x0956, so an older layout is
  // tried as well.
  Seed("remote_event", "information", std::string("\x07\x00\x00\x00", 4) + "\x08" + std::string("\xff\x08", 2));
  Seed("remote_event", "registration", std::string("\x40\xaa", 2) + "\x80" + version);
  const std::string noText("\x00\x00", 2);
  Seed("remote_event", "broadcast", std::string("\x04\x00\xe8\x09\x00\x00", 6) + noText + noText +
                                        std::string(4, '\0') + noText + std::string("\x04\0\0\0\x05\0\0\0", 8) +
                                        "\x07" + version);
}

// Agent directories as record 7 holds them: empty, and with two agents.
void AgentDirectorySeeds() {
  ZrReplicatorDirectory empty(nullptr);
  MemFile file;
  uint32_t length = 0;
  if (empty.StoreImage(file, length) == 0) Seed("agentdir", "empty", BodyText(file));
  // The directory is put together by hand: 14 zero bytes, then three numbers of four bytes, then
  // the images of the agents. The first agent therefore begins at offset 26.
  std::string bytes(14, '\0');
  const unsigned char header[] = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  bytes.append(reinterpret_cast<const char*>(header), sizeof header);
  ZrParameterSet parameters;
  parameters.Append("logPath", "/var/log", 0);
  // Just the second agent gets parameters, and the two have different flags and names. This way
  // one directory covers a description with and one without the parameter part.
  for (uint32_t id = 1; id <= 2; ++id) {
    ZrReplicatorDesc descriptor(1);
    descriptor.SetAgentId(id);
    descriptor.SetFlags(id == 1 ? 0x10000 : 0x80000002);
    descriptor.SetAgentName(id == 1 ? "replicatorAgent" : "backupAgent");
    descriptor.SetServerName("host");
    descriptor.SetBaseName("sales");
    if (id == 2) descriptor.SetParameters(&parameters);
    MemFile one;
    descriptor.StoreToData(one, 1);
    bytes += BodyText(one);
  }
  // The rest of the record is filled with a letter up to 512 bytes. The agents must fit in that
  // size, since resize would cut off anything longer.
  bytes.resize(512, 'I');
  Seed("agentdir", "two", bytes);
}

// The blobs of a real exchange: the client's first (to the server's step),
// the client's last token alone, and the server's challenge (to the
// client's step, with a count under the fuzzer's limit).
void AuthBlobSeeds() {
  // Without this result from Attach the target gets no seeds, and the program goes on with the
  // next function.
  if (ZrAuth::Attach() != 2308) return;
  ZrTypeMgr types(5);
  const ZrString user("alice"), password("secret");
  // A bare 0 could mean a number or a null pointer. The cast settles that the blob is built from a
  // length, here an empty one for ClientStep to fill.
  ZrBlob blob(static_cast<long>(0));
  int32_t done = 0;
  if (ZrAuth::ClientStep(&types, &user, &password, nullptr, blob, done) != 0) return;
  Seed("auth_blob", "server-first", std::string(1, '\0') + std::string(blob.Seek(0, blob.Length()), blob.Length()));
  // One letter, 32 filler characters and the user name make a token of 38 bytes. It is stored
  // alone, without the blob around it.
  std::string last = "A" + std::string(32, 'm') + "alice";
  Seed("auth_blob", "client-last", std::string(1, '\1') + last);
  // The length 53 occurs three times more below, as TokenLength, as the range asked for and as the
  // number of bytes copied. It is the sum of one letter, a four-byte count and 48 filler
  // characters, and all of these have to change together.
  ZrBlob challenge = ZrAuthBlob::Make(53);
  ZrAuthBlob::Put(&types, challenge, "AuthBlob version", 1);
  ZrAuthBlob::Put(&types, challenge, "AuthBlob type", 1);
  ZrAuthBlob::Put(&types, challenge, "TokenLength", 53);
  ZrAuthBlob::Put(&types, challenge, "ClientHaveCredentialHandle", 1);
  ZrAuthBlob::Put(&types, challenge, "ClientCredentialHandleLow", 1);
  // The count has its low byte first and is 16. It needs an explicit length because three of its
  // four bytes are zero.
  std::string token = "C" + std::string("\x10\x00\x00\x00", 4) + std::string(48, 's');
  // The token goes behind the header of the blob, after the named fields have been put there.
  std::memcpy(challenge.Seek(ZR_AUTHBLOB_HEADER, 53), token.data(), 53);
  Seed("auth_blob", "client-challenge",
       std::string(1, '\2') + std::string(challenge.Seek(0, challenge.Length()), challenge.Length()));
}

// ---- A backup file with every kind of entity, and description files

#ifdef ZR_SEEDS_BACKUP
// The first file of a backup log in `directory` holding `entities`; the
// directory goes again.
std::string BackupFile(const std::string& directory, std::initializer_list<ZrBinaryLoggable*> entities) {
  // Returns an empty string when the log can't be opened. The log is closed and destroyed inside
  // the block before its file is read. The directory must end in a slash, and because it is
  // removed again, one path can serve call after call.
  std::string bytes;
  {
    ZrFileLog log(ZrFileLog::kDefaultMaxSize);
    log.SetTypeMgr(TestTypeMgr());
    if (log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE) < 0) return bytes;
    for (ZrBinaryLoggable* entity : entities) log.Dump(entity);
    log.Close();
  }
  bytes = ReadFile(directory + "f0000000.zrd");
  fs::remove_all(directory);
  return bytes;
}

// The input of the log entity target for the entities as the log file
// holds them: per entity its index in the table, then the payload and the
// body of each, behind a byte of their length.
std::string LogEntityInput(const std::string& directory, std::initializer_list<ZrBinaryLoggable*> entities) {
  const std::string file = BackupFile(directory, entities);
  // Reads four bytes with the low byte first. Each passes through unsigned char, because a char
  // from 0x80 up could be negative and would then fill the upper bits with ones.
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(file[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(file[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(file[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(file[at + 3])) << 24;
  };
  // The length goes in front as one byte, which can tell lengths up to 255. The 4-byte text body
  // becomes 04 and its four letters.
  auto counted = [](const std::string& bytes) { return std::string(1, static_cast<char>(bytes.size())) + bytes; };
  std::string input;
  // The walk starts behind the file header and needs at least the fixed part of an entity in front
  // of it. An empty file, as BackupFile returns it on failure, ends the loop before the first
  // read.
  for (size_t at = ZR_LOG_FILE_HEADER_SIZE; at + ZR_LOG_BODY_OVERHEAD <= file.size();) {
    const uint32_t type = word(at + ZR_LOG_ENT_OFF_TYPE);
    const uint32_t length = word(at + ZR_LOG_ENT_OFF_LENGTH);
    // A length below the fixed part would make the subtraction for the payload wrap around, and a
    // length of 0 would keep the loop in place. A length beyond the end of the file stops the walk
    // too, and what was gathered so far is kept.
    if (length < ZR_LOG_BODY_OVERHEAD || length > file.size() - at) break;
    const std::string payload = file.substr(at + ZR_LOG_ENTITY_HEADER_SIZE, length - ZR_LOG_BODY_OVERHEAD);
    if ((type & ZR_LOG_BODY) != 0) {
      input += counted(payload);
    } else {
      // The log's own entities (the file name that opens a file) are none.
      size_t index = 0;
      while (index < kLogEntityTypeCount && kLogEntityTypes[index] != type) ++index;
      // When the search ran to the end of the table, the type isn't one the target knows, and the
      // entity is left out. Otherwise its table index takes the place of the type.
      if (index < kLogEntityTypeCount) input += std::string(1, static_cast<char>(index)) + counted(payload);
    }
    at += length;
  }
  return input;
}

// Makes one entity of each kind and sorts them into a backup and a replica input. Transaction 1
// carries steps numbered upwards. The time comes from the caller, so all entities of one run share
// one stamp.
void LogEntitySeeds(const std::string& directory, const ZrDateTime& now) {
  MemFile body;
  body.SizeSet(4);
  body.Put(reinterpret_cast<const unsigned char*>("body"), 0, 4);
  ZrMultipleIndexDataStream keys(1), data(1);
  keys.Append(const_cast<char*>("key"), 3);
  data.Append(const_cast<char*>("data"), 4);
  const ZrRef ref(ZrObjId(1, 5, 2), 1, ZrClassId());
  ZrReplicationBackupFileHeader header(now, now, ZrDateTime::Null());
  ZrReplicationTransactionStarted started(1, 1);
  ZrReplicationStoreBuffer store(1, 2, ref, &body, 4);
  ZrReplicationDeleteBuffer erase(1, 3, ref, 1);
  ZrReplicationIndexMember index(1, 4, ref, ZrString("idx"), &keys, &data);
  ZrReplicationUnIndexMember unindex(1, 5, ref, ZrString("idx"), &data);
  ZrReplicationRepairUpdate repair(1, 6, ref, &body, 4);
  ZrReplicationRepairDelete repairDelete(1, 7, ref);
  ZrReplicationSetFirstUserSurr surrogate(1, 8, ZrObjId(0, 100, 0));
  ZrReplicationStoreInternalRecord internal(1, 9, 6, &body, 4);
  // The constructor takes the body alone, so transaction, step and length are set by hand. The
  // length has to equal the 4 bytes of the body.
  ZrReplicationUpdateDBIdxDescList list(&body);
  list.tid = 1;
  list.sid = 10;
  list.length = 4;
  ZrReplicationSetModificationStamp stamp(1, 11, now);
  ZrReplicationTransactionStartCommitting committing(1, 12);
  ZrReplicationTransactionCommitted committed(1, 13);
  ZrReplicationTransactionAborted aborted(2, 2);
  ZrReplicationInitLoggable init(now, now, 1, 1, 0, ZrString("db"), 1, 0, 1);
  ZrReplicationDeInitLoggable deinit(now, now, 2, 2, 0, ZrString("db"));
  ZrReplicationSwitchMediumStamp medium;
  ZrReplicationBackupFileTrailer trailer(now, now);
  // The order in the braces is the order in the log, from the file header to the trailer. The
  // objects are passed by address and may occur in both calls, as the start of transaction 1 does.
  Seed("logentity", "backup",
       LogEntityInput(directory, {&header, &started, &store, &erase, &index, &unindex, &repair, &repairDelete,
                                  &surrogate, &internal, &list, &stamp, &committing, &committed, &medium, &trailer}));
  Seed("logentity", "replica", LogEntityInput(directory, {&init, &started, &aborted, &deinit}));
}

void BackupSeeds() {
  const std::string folder = Folder("backupfile");
  const std::string directory = folder + "/log/";
  const ZrDateTime now;
  {
    MemFile body;
    body.SizeSet(4);
    body.Put(reinterpret_cast<const unsigned char*>("body"), 0, 4);
    ZrMultipleIndexDataStream keys(1), data(1);
    keys.Append(const_cast<char*>("key"), 3);
    // In this block just the keys get an entry. The data stream stays empty, so the index entities
    // are written with a stream that holds nothing.
    ZrReplicationBackupFileHeader header(now, now, ZrDateTime::Null());
    ZrReplicationTransactionStarted started(1, 1);
    ZrReplicationStoreBuffer store(1, 2, ZrRef(ZrObjId(0, 5, 0), 1, ZrClassId()), &body, 4);
    ZrReplicationIndexMember index(1, 3, ZrRef(), ZrString("idx"), &keys, &data);
    ZrReplicationUnIndexMember unindex(1, 4, ZrRef(), ZrString("idx"), &data);
    ZrReplicationStoreInternalRecord internal(1, 5, 6, &body, 4);
    ZrReplicationSetModificationStamp stamp(1, 6, now);
    ZrReplicationTransactionCommitted committed(1, 7);
    ZrReplicationInitLoggable init(now, now, 1, 1, 0, ZrString("db"), 1, 0, 1);
    ZrReplicationSwitchMediumStamp medium;
    ZrReplicationBackupFileTrailer trailer(now, now);
    const std::string all = BackupFile(directory, {&header, &started, &store, &index, &unindex, &internal, &stamp,
                                                   &committed, &init, &medium, &trailer});
    // Two targets read backup files, so the bytes are made once and saved for both.
    Seed("backupfile", "all.zrd", all);
    Seed("backupappend", "all.zrd", all);
  }
  {
    // A backup left in a commit.
    ZrReplicationBackupFileHeader header(now, now, ZrDateTime::Null());
    // The sequence stops at the start of the commit: no committed entity and no trailer follow.
    ZrReplicationTransactionStarted started(4, 1);
    ZrReplicationSetModificationStamp stamp(4, 2, now);
    ZrReplicationTransactionStartCommitting committing(4, 3);
    Seed("backupappend", "committing.zrd", BackupFile(directory, {&header, &started, &stamp, &committing}));
  }
  {
    // A replica log the log dump wrote.
    ZrReplicationInitLoggable init(now, now, 3, 1, 0, ZrString("db"), 1, 0, 1);
    ZrReplicationTransactionStarted started(4, 1);
    ZrReplicationTransactionCommitted committed(4, 2);
    ZrReplicationDeInitLoggable deinit(now, now, 4, 2, 0, ZrString("db"));
    Seed("backupappend", "replica.zrd", BackupFile(directory, {&init, &started, &committed, &deinit}));
  }
  LogEntitySeeds(directory, now);
  // Each text is preceded by its length in four bytes, low byte first, 39 bytes in all. The
  // literal is cut before the texts because letters such as c and B and the digit 1 are hex
  // digits, which the escape in front would swallow.
  std::string desc("\x06\x00\x00\x00" "cipher" "\x02\x00\x00\x00" "BF" "\x03\x00\x00\x00" "key"
                   "\x07\x00\x00\x00" "varSize" "\x01\x00\x00\x00" "1", 39);
  Seed("encdesc", "full", desc);
  // The first 14 bytes are the length 6, the word cipher and the next length 2. The cut falls just
  // before the two letters that this length announces.
  Seed("encdesc", "truncated", desc.substr(0, 14));
}
#else
// Without the backup part this empty function keeps the call in main valid.
void BackupSeeds() {}
#endif

// ---- The reply of ListReplica: the count, then per replica its 12
// typed fields (6 for numbers, 11 for texts, 7 for the last one).
void ListReplicaSeeds() {
  static ZrTypeMgr manager(5);
  SeedPartner partner(0xFFFF);
  // No replica, one and two. With none, the body is the count of 4 bytes alone.
  for (uint32_t count : {0u, 1u, 2u}) {
    auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
    job->StartWriting(zrjobheader::kHeaderSize);
    auto* codec = new ZrZarnComJob(job, &manager, &partner);
    codec->PutData(&count, kZrTypeDWord, 1);
    for (uint32_t i = 0; i < count; ++i) {
      // The first number changes with the replica and the others are the same for each. They are
      // picked from the array in the order of the fields: one before the texts, four after them
      // and one near the end.
      const uint32_t numbers[] = {i + 1, 500, 2, 12, 3, 7};
      const ZrString database("orders"), closed("<closed>"), log("/db/orders/versioning"), mode("logging"),
          primary("primary");
      const int32_t reserved = 0;
      codec->PutData(&numbers[0], kZrTypeDWord, 1);
      codec->PutData(&database, kZrTypeString, 1);
      codec->PutData(&closed, kZrTypeString, 1);
      codec->PutData(&log, kZrTypeString, 1);
      // The order of these calls is the layout of a replica: one number, three texts, four
      // numbers, two texts, one number and the closing field, 12 together.
      for (int n = 1; n <= 4; ++n) codec->PutData(&numbers[n], kZrTypeDWord, 1);
      codec->PutData(&mode, kZrTypeString, 1);
      codec->PutData(&primary, kZrTypeString, 1);
      codec->PutData(&numbers[5], kZrTypeDWord, 1);
      codec->PutData(&reserved, kZrTypeInt, 1);
    }
    MemFile* file = job->GetData();
    // The size of the file includes the room left for the header. The result is kept signed, so
    // that a file shorter than the header gives a negative number and then an empty seed instead
    // of a huge length.
    const int32_t body = file->GetSize() - static_cast<int32_t>(zrjobheader::kHeaderSize);
    std::string seed(static_cast<size_t>(body > 0 ? body : 0), '\0');
    if (body > 0) file->Get(reinterpret_cast<unsigned char*>(&seed[0]), static_cast<int32_t>(zrjobheader::kHeaderSize), body);
    Seed("listreplica", "records" + std::to_string(count), seed);
    delete codec;
  }
}

// The selector byte, then a body: DescribeClass's class id and name, or a
// name a maintenance request gives.
void MaintenanceRequestSeeds() {
  static ZrTypeMgr manager(5);
  struct Body {
    const char* name;
    uint8_t selector;
    ZrClassId id;
    const char* text;
  };
  // The first two rows are read with selector 0 and use their class id. The rows with selector 1
  // give names of three kinds: below the base, climbing out of it, and absolute.
  const Body bodies[] = {{"describe", 0, ZrClassId(60, 1), "Order"},   {"translate", 0, ZrClassId(0, 1), "d_Order"},
                         {"relative", 1, ZrClassId(), "sub/db"},        {"parent", 1, ZrClassId(), "a/../../db"},
                         {"absolute", 1, ZrClassId(), "/var/db/orders"}};
  for (const Body& body : bodies) {
    SeedPartner partner(0x956);
    auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
    job->StartWriting(zrjobheader::kHeaderSize);
    auto* codec = new ZrZarnComJob(job, &manager, &partner);
    ZrString text(body.text);
    // The class id is written for selector 0 alone. The variable serves as the state of both
    // steps: the name follows if nothing failed, and a seed is saved if the name went well too.
    int written = body.selector == 0 ? codec->PutData(&body.id, kZrTypeClassId, 1) : 0;
    if (written == 0) written = codec->PutData(&text, kZrTypeString, 1);
    if (written == 0) {
      MemFile* file = job->GetData();
      const int32_t length = file->GetSize() - static_cast<int32_t>(zrjobheader::kHeaderSize);
      // Here the selector leads and the body follows, unlike the job seeds that carry it at the
      // end.
      std::string seed(1, static_cast<char>(body.selector));
      std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
      if (length > 0) file->Get(reinterpret_cast<unsigned char*>(&bytes[0]), zrjobheader::kHeaderSize, length);
      Seed("maintenance_request", body.name, seed + bytes);
    }
    delete codec;
  }
}

// ---- Stored class descriptions: every kernel description, as the
// description of persistent classes writes it, behind the kind byte that
// reads it back with that description.
void ClassDescSeeds() {
  static DescDict dict;
  if (!dict.ready) return;
  // The size of the table means that nothing was found. The loop looks for the description with
  // class number 2 and version 1, which describes the others, and the function ends if there is
  // none.
  size_t reader = dict.kinds.size();
  for (size_t k = 0; k < dict.kinds.size(); ++k)
    if (dict.kinds[k]->GetClassId().number == 2 && dict.kinds[k]->GetClassId().version == 1) reader = k;
  if (reader == dict.kinds.size()) return;
  ZrMetaPersClass* kind = dict.kinds[reader];
  for (size_t k = 0; k < dict.kinds.size(); ++k) {
    BufResource resource(&dict, 0);
    // The object numbers start at 1 for the first description, so number 0 isn't used for an
    // object.
    ZrObjId id(0, static_cast<unsigned long>(k + 1), 0);
    unsigned short exists = 0;
    // The buffer is sized by the describing class, not by the class described. Each description is
    // here an ordinary object that this one class can store.
    ZrPersClassBuffer written(&resource, id, kind->GetVariableCount(), kind->GetFixedTotal(), exists, FLAT);
    ZrBufInfo* info = written.GetBufInfo();
    // A description that can't be stored is passed over. The order of the tests matters, since the
    // image is taken through info, which must not be null.
    if (info == nullptr || kind->StoreData(kind->GetObjectAddress(dict.kinds[k]), &written, 0) < 0) continue;
    const unsigned char* image = info->ImageAt(0, info->dataLength);
    if (image == nullptr) continue;
    // The byte in front is the table position of the describing class. It is the same for all
    // seeds of this loop, because the same class reads them all back.
    std::string bytes(1, static_cast<char>(reader));
    bytes.append(reinterpret_cast<const char*>(image), info->dataLength);
    Seed("classdesc", std::string(dict.kinds[k]->GetName().StrGet()) + "-v" +
                          std::to_string(dict.kinds[k]->GetClassId().version), bytes);
  }
  // A class entry naming itself as its inner entry and a compound holding
  // itself, under the object id the target reads into.
  for (size_t k = 0; k < dict.kinds.size(); ++k) {
    // The class number alone decides, so versions of a class aren't told apart here. All other
    // descriptions are skipped.
    const int16_t number = dict.kinds[k]->GetClassId().number;
    if (number != ZrIdxClassEntry::ClassIdentifier.GetLocalClassId().number &&
        number != ZrIdxCompoundEntry::ClassIdentifier.GetLocalClassId().number)
      continue;
    // From here on kind is the class of the entry itself and no longer the describing class. The
    // seed accordingly begins with k and not with reader.
    kind = dict.kinds[k];
    BufResource resource(&dict, 0);
    // The entry gets the same object id that the target uses when it reads. That makes a reference
    // to this id inside the image a reference to the object being read.
    ZrObjId id(0, 1, 0);
    ZrPtr2SurrTuple* tuple = ZrNoSurrTuple;
    void* instance = kind->Make(&dict, &id, tuple, nullptr);
    // The instance is turned into its ZrObject part before the dynamic_cast, since the raw pointer
    // has no type to test. A failed Make and an object of another class both end as a null entry.
    auto* entry = instance != nullptr ? dynamic_cast<ZrIdxEntry*>(static_cast<ZrObject*>(kind->GetZrObjectAddress(instance))) : nullptr;
    if (entry == nullptr) continue;
    // The cast functions tell the two kinds of entry apart. A class entry gets itself as its inner
    // entry, a compound is appended to itself, so following the structure leads back to its start.
    if (ZrIdxClassEntry* holder = entry->cast2ZrIdxClassEntry()) {
      holder->SetMemberName(ZrString("next"));
      holder->SetSubEntry(entry);
    } else if (ZrIdxCompoundEntry* compound = entry->cast2ZrIdxCompoundEntry()) {
      compound->Append(entry);
    }
    entry->Remember();
    unsigned short exists = 0;
    ZrPersClassBuffer written(&resource, id, kind->GetVariableCount(), kind->GetFixedTotal(), exists, FLAT);
    ZrBufInfo* info = written.GetBufInfo();
    if (info != nullptr && kind->StoreData(kind->GetObjectAddress(entry), &written, 0) >= 0) {
      if (const unsigned char* image = info->ImageAt(0, info->dataLength)) {
        std::string bytes(1, static_cast<char>(k));
        bytes.append(reinterpret_cast<const char*>(image), info->dataLength);
        Seed("classdesc", std::string(kind->GetName().StrGet()) + "-in-itself", bytes);
      }
    }
    delete entry;
  }
}

int main(int argc, char** argv) {
  // Exactly one argument is expected. Otherwise nothing is created and the exit code is 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  root = argv[1];
  fs::create_directories(root);
  ConfigSeeds();
  ServerConfigSeeds();
  RegistryValueSeeds();
  QuerySeeds();
  QueryStreamSeeds();
  MemberNameSeeds();
  AccessPathSeeds();
  ClassMapSeeds();
  BinaryLogSeeds();
  EventLogSeeds();
  BlockStoreSeeds();
  // Must stay behind BlockStoreSeeds, whose files it reads. Run before it, it would find nothing
  // in a new directory and leave out the block store part of its seeds.
  UtilitySeeds();
  RecoverySeeds();
  CompressSeeds();
  PasswordSeeds();
  TypeImageSeeds();
  TypeTextSeeds();
  RemoteJobSeeds();
  ReplicationRequestSeeds();
  ServerOperationStreamSeeds();
  AdminOperationSeeds();
  RemoteEventSeeds();
  RemoteReplySeeds();
  RefCollectionSeeds();
  ListReplicaSeeds();
  BucketRequestSeeds();
  FormatSeeds();
  LockFileSeeds();
  RootRecordSeeds();
  IndexListSeeds();
  BaseDirectorySeeds();
  TextSearchSeeds();
  IndexFileSeeds();
  AgentDirectorySeeds();
  AuthBlobSeeds();
  BackupSeeds();
  MaintenanceRequestSeeds();
  ClassDescSeeds();
  // The exit code is 0 even when single seeds were left out, since the seed functions return
  // nothing. Which seeds were made can be seen from the folders.
  return 0;
}
