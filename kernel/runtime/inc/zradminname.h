// The login name of the built-in administrator: the process setting
// "administratorName", "KELVOSU" without it. The user made when
// authorisation is enabled and the check of the repair rights read it.
#ifndef ZRADMINNAME_H
#define ZRADMINNAME_H

#include <string>

std::string ZrAdministratorName();

#endif
