// The module of a replication agent: the agent keys of the configuration
// name the modules that implement them.
#ifndef ZRAGENTNAME_H
#define ZRAGENTNAME_H

class DllNameClass;
class ZrString;

// "traceAgent" gives the module code trace, "backupAgent" incback,
// "replicatorAgent" replica; any other text is taken as the module code.
// The finished file name goes into `module`; it is empty for a text that is
// not 1 to 32 letters, digits and '_', so that nothing is loaded for it.
void MapAgentName(const ZrString& agentKey, DllNameClass& module);

#endif
