// The two mappings of the storage library's errors: BsErr turns the last
// operating-system error (errno) into a storage code through one table, and
// ZrSecMapErrorCodes turns storage codes into the system's codes before they
// leave the library.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "bks.h"
#include "port/bksport.h"
#include "zrevent.h"
#include "zrsyslog.h"

namespace {

struct ErrnoRow {
  int error;
  int code;
};

const ErrnoRow kErrnoTable[] = {
    {ENOENT, BKS_NOT_FOUND},        {ENAMETOOLONG, BKS_NOT_FOUND},
    {ELOOP, BKS_NOT_FOUND},         {ENOTDIR, BKS_NOT_DIRECTORY},
    {EMFILE, BKS_TOO_MANY_FILES},   {ENFILE, BKS_TOO_MANY_FILES},
    {EACCES, BKS_ACCESS_DENIED},    {EPERM, BKS_ACCESS_DENIED},
    {EISDIR, BKS_ACCESS_DENIED},    {EBADF, BKS_INVALID_HANDLE},
    {EINVAL, BKS_INVALID_ACCESS},   {EIO, BKS_DEVICE_FAILURE},
    {ENXIO, BKS_DEVICE_FAILURE},    {ENODEV, BKS_DEVICE_FAILURE},
    {EBUSY, BKS_DEVICE_FAILURE},    {EROFS, BKS_WRITE_PROTECTED},
    {ENOSPC, BKS_DISK_FULL},        {EDQUOT, BKS_DISK_FULL},
    {ENOTEMPTY, BKS_DIR_NOT_EMPTY}, {ENOMEM, BKS_NO_MEMORY},
    {EEXIST, BKS_FILE_EXISTS},
};

struct CodeRow {
  int code;
  int system;
};

const CodeRow kCodeTable[] = {
    {-301, -2035}, {-302, -2031}, {-303, -2031}, {-304, -2031}, {-305, -2040},
    {-306, -2032}, {-307, -2032}, {-308, -2032}, {-309, -2032}, {-314, -2032},
    {-316, -2032}, {-318, -2032}, {-321, -2032}, {-332, -2032}, {-312, -2033},
    {-313, -2034}, {-317, -2212}, {-338, -2212}, {-322, -2030}, {-324, -2017},
    {-325, -2099}, {-326, -2099}, {-331, -2099}, {-333, -2038}, {-336, -2611},
    {-337, -2620}, {-340, -2620}, {-341, -2620}, {-342, -2620}, {-339, -2601},
    {-350, -2609}, {-351, -2604}, {-352, -2605}, {-353, -2606}, {-354, -2607},
    {-355, -2608}, {-356, -2610}, {-392, -2642}, {-2018, -2017}, {313, 2034},
};

// The table's rows by code over the storage codes' range, and the few rows
// outside it, so that the codes passing through unmapped (successes, system
// codes) cost no walk of the whole table.
const int kLowestStorageCode = -399;
const int kHighestStorageCode = -300;
const size_t kRows = sizeof kCodeTable / sizeof kCodeTable[0];

struct RowsByCode {
  int8_t row[kHighestStorageCode - kLowestStorageCode + 1];
  int8_t others[kRows];
  size_t otherCount = 0;
  RowsByCode() {
    for (int8_t& r : row) r = -1;
    for (size_t n = 0; n < kRows; ++n) {
      const int code = kCodeTable[n].code;
      if (code >= kLowestStorageCode && code <= kHighestStorageCode)
        row[code - kLowestStorageCode] = static_cast<int8_t>(n);
      else
        others[otherCount++] = static_cast<int8_t>(n);
    }
  }
};

const CodeRow* FindRow(int code) {
  static const RowsByCode byCode;
  if (code >= kLowestStorageCode && code <= kHighestStorageCode) {
    const int8_t n = byCode.row[code - kLowestStorageCode];
    return n < 0 ? nullptr : &kCodeTable[n];
  }
  for (size_t n = 0; n < byCode.otherCount; ++n) {
    if (kCodeTable[byCode.others[n]].code == code) return &kCodeTable[byCode.others[n]];
  }
  return nullptr;
}

// The trace of the mapping: debug events of the family secErrMapped.
const uint32_t kDebugKind = 8;
const uint32_t kFamilySecErrMapped = 0x1000B;

// Reports one mapping, when some listener asked for the trace.
void TraceMapping(int from, int to) {
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  if (dispatcher == nullptr || !dispatcher->TypeRequested(kDebugKind, kFamilySecErrMapped)) return;
  ZrSimpleEvent event(0, kDebugKind, kFamilySecErrMapped);
  event << "ZrSecMapErrorCodes mapped " << from << " to " << to << endl;
  dispatcher->Dispatch(&event);
}

}  // namespace

int BsErr(uint32_t* osError) {
  int error = bksport::LastError();
  if (osError != nullptr) *osError = static_cast<uint32_t>(error);
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.code;
  }
  ZrSystemLog()->Log(4, "SEC: unhandled error 0x%x (%d)", static_cast<unsigned>(error), error);
  return -error;
}

int ZrSecMapErrorCodes(int code) {
  const CodeRow* row = FindRow(code);
  if (row == nullptr) return code;
  TraceMapping(code, row->system);
  return row->system;
}
