// Access to the catalog of return-code texts (zrerrtab.cpp).
#ifndef ZRERRTAB_H
#define ZRERRTAB_H

#include <cstddef>

struct ZrCatalogEntry {
  int code;
  const char* text;
};

// The catalog text of a listed code, null for an unlisted one.
const char* ZrCatalogText(int code);
size_t ZrCatalogSize();
const ZrCatalogEntry& ZrCatalogAt(size_t index);

#endif
