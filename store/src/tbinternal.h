// What the two halves of the physical-file layer share: the part list of a
// logical file, reading and writing a part's header, the naming rule of the
// next part and its check, and the values a handle takes from its headers.
#ifndef TBINTERNAL_H
#define TBINTERNAL_H

#include "tbfile.h"

namespace tb {

// Header blocks of every part: H = max(512, block size) / block size.
inline uint32_t HeaderBlocks(const tbh_t* tbh) { return tbh->headerBlocksLess1 + 1u; }

// The share field used for every part of a file opened with `mode`: the
// caller's, else exclusive with TB_EXCLUSIVE, else others may read.
int32_t ShareOf(int32_t mode);

int ReadHeader(int handle, TbHeader& header);
int WriteHeader(int handle, const TbHeader& header);

// The name of the part after the one at `path`, by the naming rule, skipping
// names that exist; -350 past 999.
int NextPartPath(const char* path, char* out);
// True when `name` may follow the part at `path`: its base name with an
// extension the naming rule gives for a larger number up to 999.
bool IsNextPartName(const char* path, const char* name);

tbh_t* NewHandle();
// Appends a part opened as `handle` with the header read from it.
int AddPart(tbh_t* tbh, int handle, const char* path, const TbHeader& header);
// Takes block size, layout, flags, limit and version from part 0's header.
void TakeHeaderValues(tbh_t* tbh, const TbHeader& header);
// Opens the parts that the last open part names, up to the end of the chain.
int OpenChain(tbh_t* tbh);
// Closes every part still open; the first error.
int CloseParts(tbh_t* tbh);
// Frees a handle whose parts are all closed.
void FreeHandle(tbh_t*& tbh);

// A boolean key of section "debug", read into `cache` (-1 unread) once.
bool DebugSwitch(const char* key, unsigned short defaultValue, int& cache);

// Sums the parts' block counts from their file sizes into the cache.
uint32_t RecomputeTotal(tbh_t* tbh);

}  // namespace tb

#endif
