// The trace text of condition trees: each element on its own line, drawn
// sideways (left operands above their operator, right operands and
// sub-trees below), indented by depth with branch markers, and followed by
// what the plan made of it (index, estimate, plan element). Operand links
// that do not point back to their operator are flagged "!^? "; operators
// deeper than the depth limit print only " TRUNCATED @ 250 ".
#include <cstdio>

#include "zrmember.h"
#include "zrmetatype.h"
#include "zrqplan.h"
#include "zrqtree.h"
#include "zrtypemgr.h"

namespace {

// The low bits of `flags` carry the depth and a byte further up carries the level, so one word
// passes both down the tree together with the switches.
uint32_t DepthOf(uint32_t flags) { return flags & kZrPrintDepth; }
uint32_t LevelOf(uint32_t flags) { return (flags >> kZrPrintLevelShift) & 0xFF; }
// The same flags one level deeper, with the caller's indentation undone.
uint32_t Deeper(uint32_t flags) {
  // The depth stops at the largest value its bits can hold, so a step deeper cannot carry into the
  // neighbouring flag bits.
  const uint32_t depth = DepthOf(flags) < kZrPrintDepth ? DepthOf(flags) + 1 : kZrPrintDepth;
  return (flags & ~(kZrPrintDepth | kZrPrintNoIndent)) | depth;
}

// A string without a buffer becomes empty text, because appending a null character pointer to
// std::string is undefined.
std::string Text(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

// `format` must hold exactly one pointer conversion. Text longer than the buffer is cut, not
// written past its end.
std::string Format(const char* format, const void* address) {
  char text[64];
  std::snprintf(text, sizeof text, format, address);
  return text;
}

// The relation letters of compare bits: "<" less, ">" greater, "=" equal.
std::string RelationLetters(unsigned bits) {
  // The order of the tests gives the usual spelling: bits 5 print ">=", bits 3 print "<=" and bits
  // 6 print "<>". With none of the three bits set the result is empty.
  std::string out;
  if ((bits & 2) != 0) out += "<";
  if ((bits & 4) != 0) out += ">";
  if ((bits & 1) != 0) out += "=";
  return out;
}

// "!^? " before an element whose parent link does not point back to
// `owner`; at level 10 and above with the address it points to.
void FlagBrokenLink(std::string& out, const ZrQTElem* element, const ZrQTElem* owner, uint32_t flags) {
  // A null element has no link to check and is passed over in silence.
  if (element == nullptr || element->parent == owner) return;
  if (LevelOf(flags) < 10) out += "!^? ";
  else out += Format("!^? -> %p ", static_cast<const void*>(element->parent));
}

void Indent(std::string& out, uint32_t steps) {
  for (uint32_t i = 0; i < steps; ++i) out += "  ";
}

}  // namespace

// ---------------------------------------------------------------- indentation and suffix

void ZrQTElem::PrintIndent(std::string& out, uint32_t flags) const {
  // Depth 0 writes nothing. From depth 1 on, the marker takes the last two columns, so depth 3
  // gives four spaces and then the marker, and the text starts at column 2 * depth.
  const uint32_t depth = DepthOf(flags);
  if (depth > 1) Indent(out, depth - 1);
  if (depth == 0) return;
  const char* marker = "  ";
  // The marker is found by asking the parent which of its links holds this element. An element
  // that its parent does not hold keeps the two blanks, so the columns stay aligned.
  if ((flags & kZrPrintNoBranch) == 0 && parent != nullptr) {
    if (const ZrBoolOpElem* op = parent->cast2ZrBoolOpElem()) {
      if (op->left == this) marker = "/-";
      else if (op->right == this) marker = "\\-";
    } else if (const ZrSubClassElem* sub = parent->cast2ZrSubClassElem()) {
      if (sub->subTree == this) marker = "\\-";
    }
  }
  out += marker;
}

void ZrQTElem::PrintSuffix(std::string& out, uint32_t flags) const {
  const uint32_t level = LevelOf(flags);
  const bool links = (flags & kZrPrintLinks) != 0;
  // An element flagged as both nothing and indexed shows only "FALSE:", since that test comes
  // first.
  const char* prefix = (this->flags & kZrElemNothing) != 0 ? "FALSE:" : (this->flags & kZrElemIndexed) != 0 ? "I:" : "";
  if (level > 40) out += Format("(&:%p)", static_cast<const void*>(this));
  // Below level 10, with links wanted, the plan element replaces the key part and the estimate, as
  // in "(-|QPNode-7)(ST-)". From level 10 on both are printed, as in "(val=0.5-|QPNode-7)(ST-)".
  if (planElem != nullptr && links && level < 10) {
    out += "(";
  } else {
    char text[96];
    if (keyPart >= 0) {
      std::snprintf(text, sizeof text, "[%hd] ", keyPart);
      out += text;
    }
    std::snprintf(text, sizeof text, "(%sval=%g", prefix, static_cast<double>(estimate));
    out += text;
  }
  if (planElem != nullptr && (links || level > 9)) {
    out += planElem->weight < 2 ? "-|" : "->";
    out += planElem->cast2ZrQPTask() != nullptr ? "QPTask-" : "QPNode-";
    out += std::to_string(planElem->number);
    // A sub-class element also names the task that runs its sub-tree, provided GetValidSubTask
    // returns one.
    if (const ZrSubClassElem* sub = const_cast<ZrQTElem*>(this)->cast2ZrSubClassElem())
      if (ZrQPTask* task = sub->GetValidSubTask()) out += "->>-QPTask-" + std::to_string(task->number);
  }
  out += ")";
  out += (this->flags & kZrElemSortTree) != 0 ? "(ST+)" : "(ST-)";
}

// Works in two ways: with kZrPrintNameOnly it appends just the member's name, which callers
// collect in a string of their own. Otherwise it appends the negation, the quantifier and the plan
// suffix.
void ZrMemberElem::PrintMember(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNameOnly) != 0) {
    ZrMember* named = member;
    if (named == nullptr && meta != nullptr && memberNumber < meta->GetNumMember() &&
        meta->GetMember(named, memberNumber, ZrSTART) < 0)
      named = nullptr;
    out += named != nullptr ? Text(named->GetName()) : std::string("???");
    return;
  }
  if (negated != 0) out += "NOT ";
  if (quantMode != 0) {
    // ">= 1" is written as EXIST and "= 0xFFFFFFFF" as FORALL. Other pairs show relation and
    // count, so mode 4 with count 3 prints "{> 3}".
    if (quantMode == 5 && quantCount == 1) {
      out += "{EXIST}";
    } else if (quantMode == 1 && quantCount == 0xFFFFFFFFu) {
      out += "{FORALL}";
    } else {
      out += "{" + RelationLetters(quantMode) + " " + std::to_string(quantCount) + "}";
    }
  }
  PrintSuffix(out, flags);
}

// ---------------------------------------------------------------- elements

void ZrTrueElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  out += "TRUE\n";
}

void ZrFalseElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  out += "FALSE\n";
}

void ZrBoolOpElem::PrintText(std::string& out, uint32_t flags) const {
  // Tested before an operand is visited, so a chain of operators beyond the limit ends here and
  // does not go on using stack. The text brings no line end of its own.
  if (DepthOf(flags) > kZrPrintDepthLimit) {
    out += " TRUNCATED @ 250 ";
    return;
  }
  // Operands draw their branch markers even when this operator was told to leave out its own.
  const uint32_t operands = Deeper(flags) & ~kZrPrintNoBranch;
  // For "A AND B" at depth 0 this gives A's line starting with "/-", then AND at the margin, then
  // B's line starting with "\-".
  if (left != nullptr) {
    FlagBrokenLink(out, left, this, flags);
    left->PrintText(out, operands);
  }
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  switch (kind) {
    case kZrKindAnd: out += "AND"; break;
    case kZrKindOr: out += "OR"; break;
    case kZrKindXor: out += "XOR"; break;
    default: out += "NXOR"; break;
  }
  PrintSuffix(out, flags);
  out += ";\n";
  if (right != nullptr) {
    FlagBrokenLink(out, right, this, flags);
    right->PrintText(out, operands);
  }
}

void ZrTypeElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  out += "TYPE ";
  std::string name;
  PrintMember(name, kZrPrintNameOnly);
  std::string value;
  const char* quote = "\"";
  if (types != nullptr) {
    // Values of fixed types stand in single quotes, the others in double quotes.
    if (types->IsFixed(type) != 0) quote = "'";
    if (loaded != nullptr) {
      ZrString printed;
      // A count of 0 still prints one value.
      types->PrintToZrString(type, printed, loaded, nullptr, count != 0 ? count : 1);
      value = Text(printed);
    }
  }
  // Both texts are cut only in this local copy, which bounds the length of the trace line; the
  // element keeps its full value.
  if (value.size() > 465) value.resize(465);
  if (name.size() > 20) name.resize(20);
  out += "{'" + name + "' " + RelationLetters(op) + " " + quote + value + quote + "}";
  PrintMember(out, flags);
  out += ";\n";
}

void ZrSortElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  std::string name;
  PrintMember(name, kZrPrintNameOnly);
  char typeName[64] = "";
  // A type whose name is not found prints as an empty name, whatever the failed call left in the
  // buffer.
  if (types != nullptr && types->NameGet(type, typeName) == nullptr) typeName[0] = 0;
  // Positions count from 0 in the element but from 1 in the text, so position 0 prints "1.SORT(".
  out += std::to_string(position + 1u) + ".SORT(" + (order == ZrAscending ? "ASC" : "DESC") + ") on '" + name +
         "' of " + typeName + "; ";
  PrintSuffix(out, flags);
  out += ";\n";
}

void ZrFullTextElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  out += "FULLTEXT ";
  PrintMember(out, flags);
  std::string name;
  PrintMember(name, kZrPrintNameOnly);
  out += "{'" + name + "' =<FT> \"" + Text(text) + "\"}";
  PrintMember(out, flags);
  out += ";\n";
}

void ZrSubClassElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  const uint32_t level = LevelOf(flags);
  out += "SUBCLASS ";
  if (level > 3) {
    out += "[";
    // Remembers whether something already stands inside the bracket, so that a separator comes
    // only between two parts: "[Set-Emb]" at level 4, "[Set-Emb>>Name]" at level 6, but "[Emb]"
    // alone.
    bool letter = false;
    if ((this->flags & kZrElemOnDemand) != 0) {
      out += "Ond";
      letter = true;
    }
    if ((this->flags & kZrElemSet) != 0) {
      out += "Set";
      letter = true;
    }
    if ((this->flags & kZrElemEmbedded) != 0) {
      if (letter) out += "-";
      out += "Emb";
      letter = true;
    }
    if (level > 5) {
      if (letter) out += ">>";
      out += subMeta != nullptr ? Text(subMeta->GetName()) : std::string("???");
    }
    out += "]";
  }
  std::string name;
  PrintMember(name, kZrPrintNameOnly);
  out += " '" + name + "' ";
  PrintMember(out, flags);
  out += ";\n";
  ZrQPTask* task = GetValidSubTask();
  // With links wanted, a planned sub-tree is shown only as a reference to its task and is not
  // printed again here.
  if ((flags & kZrPrintLinks) != 0 && task != nullptr) {
    Indent(out, DepthOf(flags) + 1);
    out += "-> QPTask-" + std::to_string(task->number) + "\n";
  } else if (subTree != nullptr) {
    FlagBrokenLink(out, subTree, this, flags);
    subTree->PrintText(out, Deeper(flags));
  } else {
    // One step more than the depth puts NIL in the column where the text of a sub-tree would
    // begin.
    Indent(out, DepthOf(flags) + 1);
    out += "NIL\n";
  }
}

void ZrCompoundElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  out += "COMPOUND ";
  PrintMember(out, flags);
  out += ";\n";
  for (const ZrQTElem* component : components) {
    if (component == nullptr) continue;
    const uint32_t deeper = Deeper(flags);
    // The indentation is written here and switched off for the component itself, because the key
    // part number has to stand between the branch marker and the component's text.
    component->PrintIndent(out, deeper);
    out += std::to_string(component->keyPart) + ":";
    FlagBrokenLink(out, component, this, flags);
    component->PrintText(out, deeper | kZrPrintNoIndent);
  }
}

void ZrLeakElem::PrintText(std::string& out, uint32_t flags) const {
  if ((flags & kZrPrintNoIndent) == 0) PrintIndent(out, flags);
  out += "LEAK ";
  PrintMember(out, flags);
  out += ";\n";
}
