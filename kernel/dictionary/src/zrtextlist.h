// Comma-separated lists of configuration values ("usedPatterns",
// "useIndexes", "members", ...): the items in order, empty ones included.
#ifndef ZRTEXTLIST_H
#define ZRTEXTLIST_H

#include <string>
#include <vector>

inline std::vector<std::string> ZrSplitList(const std::string& text, char separator = ',') {
  std::vector<std::string> items;
  size_t at = 0;
  for (;;) {
    size_t end = text.find(separator, at);
    items.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return items;
    at = end + 1;
  }
}

#endif
