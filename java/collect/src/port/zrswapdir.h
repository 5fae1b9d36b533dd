// The door of the swap space to the file system: a private directory
// (mode 0700, made with mkdtemp) for the swap database's fixed names, and
// its removal with everything in it.
#ifndef ZRSWAPDIR_H
#define ZRSWAPDIR_H

#include <string>

namespace zrport {

// Makes "<parent>/zrgc-XXXXXX". The parent is $TMP, else $TEMP (then
// `variable` names the one used), else $TMPDIR, else /tmp (`variable`
// empty). False with `error` set to errno when the directory cannot be made.
bool MakeSwapDirectory(std::string& directory, std::string& parent, std::string& variable, int& error);

// Removes the directory and everything below it (no links followed).
void RemoveSwapDirectory(const std::string& directory);

}  // namespace zrport

#endif
