// The door of the launcher to the operating system: starting a program
// found along PATH with an argument vector and waiting for it.
#ifndef ZRSPAWN_H
#define ZRSPAWN_H

#include <string>
#include <vector>

namespace zrport {

// Starts `program` (searched along PATH) with the arguments (the first is
// the program's own name) and waits for it. Answers the exit status (a
// process ended by a signal answers 128 + the signal), or -1 with `error`
// set to the errno of a failed start.
int SpawnAndWait(const std::string& program, const std::vector<std::string>& arguments, int& error);

}  // namespace zrport

#endif
