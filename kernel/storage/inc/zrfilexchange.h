// The exchange of a database's data file for the new file a reorganisation
// or conversion wrote, safe against a crash at any point: the existing file
// moves to a side file in its directory (its base name with the extension
// "old"), the new file takes the data file's name, the directory is synced
// and only then the side file is erased. An open finishes an exchange that
// a crash interrupted, so that the database always has one data file, the
// new one once the exchange had begun.
#ifndef ZRFILEXCHANGE_H
#define ZRFILEXCHANGE_H

#include <string>

#define ZR_SIDE_FILE_EXTENSION "old"

// The side file of a data file: "dir/objects.dat" gives "dir/objects.old",
// a name without extension gets ".old" appended.
std::string ZrSideFileName(const std::string& dataFile);

// The new file a reorganisation writes beside a data file: "dir/objects.dat"
// gives "dir/objects.reo".
std::string ZrReorgFileName(const std::string& dataFile);

// Replaces `dataFile` with `newFile`: 0, or the failing step's negative
// code (-2212 when a rename fails; the data file is back under its name
// when the second rename fails). A new file that grew past its size limit
// into further parts is refused before anything is renamed (-2610) and
// goes with its parts: they carry names of its own, which the data file's
// name does not find.
#define ERR_ZR_MULTI_FILE (-2610)
int ZrExchangeDataFile(const std::string& dataFile, const std::string& newFile);

// Erases a new file of a reorganisation that does not replace the data
// file, with every part it grew into.
void ZrEraseNewDataFile(const std::string& newFile);

// Finishes an interrupted exchange of `dataFile`: a side file is erased
// when the data file is there; when the data file is missing, the new file
// of the reorganisation takes its name (and the side file is erased) while
// it is there, else the side file is renamed back. 1 when
// something was done, 0 when there was no side file, or a negative code.
int ZrFinishDataFileExchange(const std::string& dataFile);

// The points of an exchange at which a test may stop the process: after
// the side rename (1), after the new file's rename (2), before the side
// file's erase (3). Null switches the hook off.
void ZrSetFileExchangeHook(void (*hook)(int step));

#endif
