// Stands in for the outside debugging library: it only has to load.
extern "C" int ZarnDebugLibraryMarker() { return 1; }
