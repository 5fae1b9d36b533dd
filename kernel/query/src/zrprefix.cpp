// The conversion of an infix stream into a prefix query: the token reader
// over the source query of the top stack frame, a shift-reduce parser that
// keeps the grammar, the precedence (NOT, then AND and NAND, then OR, XOR,
// NOR and NXOR, all left-associative) and the 150-entry stack of the
// original automaton, and the writing of each parsed tree operator first.
#include "zrprefix.h"

#include <new>
#include <vector>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrgenquery.h"
#include "zrqtree.h"
#include "zrquerycodes.h"

namespace {

// One query being converted.
struct Frame {
  ZrQuery* source;
  ZrQuery* target;
  ZrPrefSubQuery* node;
};

// The process-wide conversion state; callers serialise on section 4.
std::vector<Frame>* stack = nullptr;
std::vector<ZrQuery*>* list = nullptr;

bool Push(const Frame& frame) {
  if (stack == nullptr) stack = new (std::nothrow) std::vector<Frame>;
  if (stack == nullptr) return false;
  try {
    stack->push_back(frame);
  } catch (...) {
    return false;
  }
  return true;
}

bool Register(ZrQuery* query) {
  if (list == nullptr) list = new (std::nothrow) std::vector<ZrQuery*>;
  if (list == nullptr) return false;
  try {
    list->push_back(query);
  } catch (...) {
    return false;
  }
  return true;
}

Frame* Top() { return stack != nullptr && !stack->empty() ? &stack->back() : nullptr; }

bool OnStack(const ZrQuery* query) {
  if (stack == nullptr) return false;
  for (const Frame& frame : *stack)
    if (frame.source == query) return true;
  return false;
}

// ---- Tokens.
enum Token {
  kEnd,        // end of the main stream
  kBad,        // a read error, an unknown id or operator, a cycle: the parse fails
  kEndSub,     // end of a sub-query's stream
  kOperand,
  kConstant,
  kBeginSub,
  kAnd, kOr, kXor, kNot, kNand, kNor, kNxor,
  kOpen, kClose
};

struct Lexeme {
  Token token = kEnd;
  ZrPrefContent* content = nullptr;  // operands, constants and sub-queries
};

// A token that fails the parse; the content made for it goes.
Lexeme Bad(ZrPrefContent* content) {
  delete content;
  Lexeme lexeme;
  lexeme.token = kBad;
  return lexeme;
}

Lexeme Operand(Token token, ZrPrefContent* content) {
  Lexeme lexeme;
  lexeme.token = token;
  lexeme.content = content;
  return lexeme;
}

Lexeme ReadToken(ZrBase* base) {
  Lexeme lexeme;
  Frame* frame = Top();
  if (frame == nullptr) return lexeme;
  if (frame->source == nullptr) {
    lexeme.token = kEndSub;
    return lexeme;
  }
  ZrQuery* source = frame->source;
  ZrOpId op = ZrOpEnd;
  if (source->NextOperation(op) != 0) return Bad(nullptr);
  switch (op) {
    case ZrOpEnd:
      // An id 0 stored in the stream is no end: the bytes after it would be lost.
      if (!source->AtEnd()) return Bad(nullptr);
      lexeme.token = stack->size() > 1 ? kEndSub : kEnd;
      return lexeme;
    case ZrOpMember:
    case ZrOpArgument: {
      auto* memb = new (std::nothrow) ZrPrefMemb;
      if (memb == nullptr || source->GetRawOperand(memb->bytes, memb->length) != 0) return Bad(memb);
      memb->id = op;
      return Operand(kOperand, memb);
    }
    case ZrOpSortMember: {
      auto* sort = new (std::nothrow) ZrPrefSortMemb;
      if (sort == nullptr || source->GetSortMember(sort->classId, sort->member, sort->type, sort->count, sort->order,
                                                   sort->lengthUsed, sort->maxLength, sort->options) != 0)
        return Bad(sort);
      return Operand(kOperand, sort);
    }
    case ZrOpSubQuery: {
      auto* node = new (std::nothrow) ZrPrefSubQuery;
      ZrQuery* sub = nullptr;
      if (node == nullptr || source->GetSubQuery(node->subClass, node->classId, node->member, sub,
                                                 node->quantCount, node->word) != 0 ||
          OnStack(sub))
        return Bad(node);
      ZrQuery* target = nullptr;
      if (sub != nullptr) {
        sub->Rewind();
        target = new (std::nothrow) ZrGenericQuery(base, &node->subClass, ZrPrefixQuery, 0);
        if (target == nullptr || !Register(target)) {
          delete target;
          return Bad(node);
        }
      }
      node->query = target;
      if (!Push(Frame{sub, target, node})) return Bad(node);
      return Operand(kBeginSub, node);
    }
    case ZrOpBoolOp: {
      unsigned char byte = 0;
      if (source->GetBoolOp(byte) != 0) return Bad(nullptr);
      switch (byte) {
        case kZrQueryAnd: lexeme.token = kAnd; break;
        case kZrQueryOr: lexeme.token = kOr; break;
        case kZrQueryXor: lexeme.token = kXor; break;
        case kZrQueryNot: lexeme.token = kNot; break;
        case kZrQueryNand: lexeme.token = kNand; break;
        case kZrQueryNor: lexeme.token = kNor; break;
        case kZrQueryNxor: lexeme.token = kNxor; break;
        default: lexeme.token = kBad; break;
      }
      return lexeme;
    }
    case ZrOpOpen: lexeme.token = kOpen; return lexeme;
    case ZrOpClose: lexeme.token = kClose; return lexeme;
    case ZrOpConstant: {
      auto* constant = new (std::nothrow) ZrPrefConst;
      if (constant == nullptr || source->GetConstant(constant->value) != 0) return Bad(constant);
      return Operand(kConstant, constant);
    }
    default:
      return Bad(nullptr);
  }
}

bool IsBinary(Token t) { return t == kAnd || t == kOr || t == kXor || t == kNand || t == kNor || t == kNxor; }
int Precedence(Token t) { return (t == kAnd || t == kNand) ? 2 : 1; }
unsigned char OperatorOf(Token t) {
  switch (t) {
    case kAnd: return kZrQueryAnd;
    case kOr: return kZrQueryOr;
    case kXor: return kZrQueryXor;
    case kNand: return kZrQueryNand;
    case kNor: return kZrQueryNor;
    case kNxor: return kZrQueryNxor;
    default: return kZrQueryNot;
  }
}

// ---- The parser. Its stack holds the bottom entry and one entry per
// shifted or reduced symbol, as the states of the original automaton did.
enum Symbol { kBottom, kTerminal, kTerm, kExpr };

struct Entry {
  Symbol symbol;
  Token token;       // terminals
  ZrPrefTree* tree;  // terms and expressions (owned)
  ZrPrefSubQuery* sub;  // a begin-sub-query terminal (owned until its leaf is made)
};

class Parser {
 public:
  explicit Parser(ZrBase* base) : base_(base) {}
  ~Parser() {
    for (Entry& entry : entries_) {
      delete entry.tree;
      delete entry.sub;
    }
  }
  int Run();

 private:
  bool Shift(const Entry& entry) {
    if (static_cast<int>(entries_.size()) >= kZrPrefixStackLimit) return false;
    entries_.push_back(entry);
    return true;
  }
  Entry& At(size_t fromTop) { return entries_[entries_.size() - 1 - fromTop]; }
  bool TopIs(Symbol symbol, size_t fromTop = 0) {
    return entries_.size() > fromTop && At(fromTop).symbol == symbol;
  }
  bool TopIsToken(Token token, size_t fromTop = 0) { return TopIs(kTerminal, fromTop) && At(fromTop).token == token; }
  // The term on top: NOT term gives a term (repeated), then term gives
  // an expression.
  void ReduceTerm();
  // Reduces expr op expr while the operator below binds at least as
  // tightly as `next` (all, for a closing token).
  void ReduceBinary(int precedence);
  bool ExpectsOperand() { return !TopIs(kExpr); }
  ZrPrefTree* Leaf(ZrPrefContent* content) {
    auto* tree = new (std::nothrow) ZrPrefTree;
    if (tree == nullptr) {
      delete content;
      return nullptr;
    }
    tree->content = content;
    return tree;
  }
  // Writes the tree into the top frame's target and destroys it.
  static void WriteInto(ZrPrefTree* tree) {
    Frame* frame = Top();
    if (frame != nullptr && frame->target != nullptr && tree != nullptr) tree->Write(frame->target);
    delete tree;
  }
  int SubQueryEnd();

  ZrBase* base_;
  std::vector<Entry> entries_{Entry{kBottom, kEnd, nullptr, nullptr}};
  int error_ = 0;
};

void Parser::ReduceTerm() {
  while (TopIs(kTerm) && TopIsToken(kNot, 1)) {
    auto* node = new (std::nothrow) ZrPrefTree;
    if (node == nullptr) {
      error_ = ERR_ZR_OUT_OF_MEMORY;
      return;
    }
    node->op = kZrQueryNot;
    node->left = At(0).tree;
    entries_.pop_back();
    At(0) = Entry{kTerm, kEnd, node, nullptr};
  }
  if (TopIs(kTerm)) At(0).symbol = kExpr;
}

void Parser::ReduceBinary(int precedence) {
  while (TopIs(kExpr) && entries_.size() >= 4 && At(1).symbol == kTerminal && IsBinary(At(1).token) &&
         TopIs(kExpr, 2) && Precedence(At(1).token) >= precedence) {
    auto* node = new (std::nothrow) ZrPrefTree;
    if (node == nullptr) {
      error_ = ERR_ZR_OUT_OF_MEMORY;
      return;
    }
    node->op = OperatorOf(At(1).token);
    node->right = At(0).tree;
    node->left = At(2).tree;
    entries_.pop_back();
    entries_.pop_back();
    At(0).tree = node;
  }
}

int Parser::SubQueryEnd() {
  // begin-sub-query expr end (13) or begin-sub-query end (14).
  ZrPrefTree* inner = nullptr;
  if (TopIs(kExpr) && TopIsToken(kBeginSub, 1)) {
    if (static_cast<int>(entries_.size()) >= kZrPrefixStackLimit) return ERR_ZR_QUERY_SYNTAX;
    inner = At(0).tree;
    entries_.pop_back();
  } else if (!TopIsToken(kBeginSub)) {
    return ERR_ZR_QUERY_SYNTAX;
  } else if (static_cast<int>(entries_.size()) >= kZrPrefixStackLimit) {
    return ERR_ZR_QUERY_SYNTAX;
  }
  WriteInto(inner);
  ZrPrefSubQuery* node = At(0).sub;
  At(0).sub = nullptr;
  stack->pop_back();
  ZrPrefTree* leaf = Leaf(node);
  if (leaf == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  At(0) = Entry{kTerm, kEnd, leaf, nullptr};
  ReduceTerm();
  return error_;
}

int Parser::Run() {
  for (;;) {
    if (error_ != 0) return error_;
    Lexeme lexeme = ReadToken(base_);
    const Token t = lexeme.token;
    if (t == kBad) return ERR_ZR_QUERY_SYNTAX;
    if (ExpectsOperand()) {
      switch (t) {
        case kOperand:
        case kConstant: {
          ZrPrefTree* leaf = Leaf(lexeme.content);
          if (leaf == nullptr) return ERR_ZR_OUT_OF_MEMORY;
          if (!Shift(Entry{kTerm, t, leaf, nullptr})) {
            delete leaf;
            return ERR_ZR_QUERY_SYNTAX;
          }
          ReduceTerm();
          break;
        }
        case kNot:
        case kOpen:
          if (!Shift(Entry{kTerminal, t, nullptr, nullptr})) return ERR_ZR_QUERY_SYNTAX;
          break;
        case kBeginSub:
          if (!Shift(Entry{kTerminal, t, nullptr, static_cast<ZrPrefSubQuery*>(lexeme.content)})) {
            // The frame pushed by the reader belongs to this node.
            stack->pop_back();
            delete lexeme.content;
            return ERR_ZR_QUERY_SYNTAX;
          }
          break;
        case kEndSub: {
          int result = SubQueryEnd();
          if (result != 0) return result;
          break;
        }
        default:
          delete lexeme.content;
          return ERR_ZR_QUERY_SYNTAX;
      }
      continue;
    }
    // An expression is on top.
    if (IsBinary(t)) {
      ReduceBinary(Precedence(t));
      if (!Shift(Entry{kTerminal, t, nullptr, nullptr})) return ERR_ZR_QUERY_SYNTAX;
      continue;
    }
    switch (t) {
      case kClose: {
        ReduceBinary(0);
        if (!TopIsToken(kOpen, 1)) return ERR_ZR_QUERY_SYNTAX;
        if (static_cast<int>(entries_.size()) >= kZrPrefixStackLimit) return ERR_ZR_QUERY_SYNTAX;
        ZrPrefTree* inner = At(0).tree;
        entries_.pop_back();
        entries_.pop_back();  // the open bracket
        if (TopIsToken(kNot)) {
          // NOT ( expr ) (10)
          auto* node = new (std::nothrow) ZrPrefTree;
          if (node == nullptr) {
            delete inner;
            return ERR_ZR_OUT_OF_MEMORY;
          }
          node->op = kZrQueryNot;
          node->left = inner;
          entries_.pop_back();
          inner = node;
        }
        entries_.push_back(Entry{kExpr, kEnd, inner, nullptr});
        break;
      }
      case kEndSub: {
        ReduceBinary(0);
        int result = SubQueryEnd();
        if (result != 0) return result;
        break;
      }
      case kEnd: {
        ReduceBinary(0);
        if (!(TopIs(kExpr) && entries_.size() == 2)) return ERR_ZR_QUERY_SYNTAX;
        ZrPrefTree* tree = At(0).tree;
        entries_.pop_back();
        WriteInto(tree);
        return 0;
      }
      default:
        delete lexeme.content;
        if (t == kBeginSub) {
          // The reader pushed the sub-query's frame for a node that is refused.
          stack->pop_back();
        }
        return ERR_ZR_QUERY_SYNTAX;
    }
  }
}

}  // namespace

int ZrPrefTree::Write(ZrQuery* target) const {
  if (op == 0) return content != nullptr ? content->Put(target) : 0;
  int result = target->SetBoolOp(op);
  if (result == 0 && left != nullptr) result = left->Write(target);
  if (result == 0 && right != nullptr) result = right->Write(target);
  return result;
}

void ClearQueryQueueStack() {
  delete stack;
  stack = nullptr;
  delete list;
  list = nullptr;
}

void ReleaseQueryConversion() {
  if (list != nullptr) {
    for (ZrQuery* query : *list) {
      query->SetNext(nullptr);
      delete query;
    }
  }
  ClearQueryQueueStack();
}

int QueryConversionDepth() { return stack != nullptr ? static_cast<int>(stack->size()) : 0; }
int QueryConversionListSize() { return list != nullptr ? static_cast<int>(list->size()) : 0; }

int ZrQuery::Convert2Prefix(ZrQuery* target) {
  if (IsPrefix()) return ERR_ZR_ILLEGAL_CALL;
  if (target == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const size_t depth = stack != nullptr ? stack->size() : 0;
  if (!Push(Frame{this, target, nullptr})) return ERR_ZR_OUT_OF_MEMORY;
  if (!Register(target)) {
    stack->pop_back();
    return ERR_ZR_OUT_OF_MEMORY;
  }
  int result;
  {
    Parser parser(base_ != nullptr ? base_ : target->GetBase());
    result = parser.Run();
  }
  // Frames of sub-queries left open by a failed parse go with this one.
  while (stack->size() > depth) stack->pop_back();
  return result;
}

int ZrQuery::ConvertToQTree(ZrBase* base, ZrMetaClass* meta, unsigned short& treeFlags, ZrQTree*& tree) {
  treeFlags = 0;
  tree = nullptr;
  if (base != nullptr) {
    ZrClassDict* dict = base->GetDictionary();
    if (dict != nullptr && dict->IsMasterDict()) {
      if (base_ == nullptr) return ERR_ZR_QUERY_NO_BASE;
      if (base_ != base) return ERR_ZR_QUERY_OTHER_BASE;
    }
  }
  Rewind();
  unsigned short sorts = 0;
  int result;
  if (IsPrefix()) {
    result = BuildQTree(meta, this, 0, sorts, tree, nullptr);
  } else {
    ZrGenericQuery* target = new (std::nothrow) ZrGenericQuery(base_, &GetClassId(), ZrPrefixQuery, 0);
    if (target == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = Convert2Prefix(target);
    if (result == ERR_ZR_OUT_OF_MEMORY && QueryConversionListSize() == 0) delete target;
    if (result == 0)
      result = BuildQTree(meta, target, 0, sorts, tree, nullptr);
    else if (result != ERR_ZR_QUERY_SYNTAX)
      result = ERR_ZR_QUERY_QUEUE_IO;
    ReleaseQueryConversion();
  }
  treeFlags = sorts;
  return result;
}
