// The root of what the kernel hands to an application's callbacks: a watch
// note, an information, a database broadcast or a class-version question.
// GetID tells the kind apart, so that one callback can serve several.
#ifndef ZRNOTE_H
#define ZRNOTE_H

// The kinds GetID answers.
const int ZR_NOTE_OBJECT = 1;       // ZrObjectNote
const int ZR_NOTE_INFORMATION = 2;  // ZrInformation
const int ZR_NOTE_VERSION = 3;      // ZrVersionInfo
const int ZR_NOTE_BROADCAST = 4;    // ZrDBBroadcast

class ZrNote {
 public:
  virtual ~ZrNote();
  virtual int GetID() const = 0;

 protected:
  ZrNote() = default;
  ZrNote(const ZrNote&) = default;
  ZrNote& operator=(const ZrNote&) = default;
};

#endif
