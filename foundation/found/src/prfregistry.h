// Registry access of the performance counters: the Perflib key with its
// language lists and the service's Performance key, read and written
// through the file-backed registry as typed values.
#ifndef PRFREGISTRY_H
#define PRFREGISTRY_H

#include <cstdint>
#include <string>
#include <vector>

#include "zrreglayer.h"

namespace prf {

extern const char kPerflibKey[];
// "SYSTEM\\CurrentControlSet\\Services\\<object name>\\Performance".
std::string ServiceKeyPath(const char16_t* objectName);

// A REG_DWORD value; false when missing or of another type or size.
bool ReadDword(const zrport::registry::Key& key, const char* name, uint32_t& value);
bool WriteDword(const zrport::registry::Key& key, const char* name, uint32_t value);

// A REG_MULTI_SZ value of UTF-16LE strings; a missing value is the empty
// list. false when the value is of another type.
bool ReadMultiString(const zrport::registry::Key& key, const char* name,
                     std::vector<std::u16string>& strings);
bool WriteMultiString(const zrport::registry::Key& key, const char* name,
                      const std::vector<std::u16string>& strings);

std::u16string Widened(const std::string& text);
std::string Narrowed(const std::u16string& text);

}  // namespace prf

#endif
