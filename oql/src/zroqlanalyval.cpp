// The analyser's value rules: literals (their value bytes belong to the
// node's symbol), constructors without arguments that the checker made
// constant, and arithmetic, folded by the value calculator into the node's
// constant value. A result whose type differs from the node's static type
// retypes the node: an integer result as ZrInt64 (a 32-bit result widened),
// a double result as double.
#include <cstring>
#include <new>

#include "zroqlanalyint.h"
#include "zroqlanalyser.h"
#include "zroqlcalc.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zrquerycreator.h"
#include "zrtypemgr.h"

// Does nothing, successfully, outside ConditionMode or for a node not marked as a value operand,
// so the value rules can call it without testing first. PreEvaluate uses another mode, so its
// trial pushes no values.
int ZrOqlAnalyser::PushIfOperand(ZrOqlTreeNode* node) {
  if (mode_ != ConditionMode || node->valueOperand == 0) return 0;
  return creator_->PushValue(node->Symbol() != nullptr ? node->Symbol()->GetValue() : nullptr, node->Type());
}

ZrOqlHandle* ZrOqlAnalyser::SetConstant(ZrOqlTreeNode* node, const void* bytes, int32_t length, char type,
                                        const char* name) {
  // The value goes to the node's symbol, which the node must have, and the handle points at the
  // value's bytes. The handle must therefore not be used after those bytes are gone. Null means
  // that memory ran out, either for the value or for the handle.
  auto* value = new (std::nothrow) ZrOqlDirectValue(bytes, length);
  if (value == nullptr || value->Data() == nullptr) {
    delete value;
    return nullptr;
  }
  node->Symbol()->SetValue(value);
  return new (std::nothrow) ZrOqlBaseTypeHandle(const_cast<void*>(value->Data()), type, base_, name, 0);
}

int ZrOqlAnalyser::Literal(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  ZrSymbol* symbol = node->Symbol();
  // true and false carry their truth value as a ZrBoolean byte.
  if (symbol->GetValue() == nullptr && (node->Kind() == kNodeTrue || node->Kind() == kNodeFalse)) {
    unsigned char truth = node->Kind() == kNodeTrue ? 1 : 0;
    symbol->SetValue(new (std::nothrow) ZrOqlDirectValue(&truth, 1));
  }
  // The push comes before the handle is built, so a literal whose type is not basic is still
  // pushed; it then returns 0 and leaves the slot alone.
  int rc = PushIfOperand(node);
  if (rc < 0) return Fail(rc, "handling basic type");
  ZrOqlType* type = node->Type();
  if (type == nullptr || type->AsBasic() == nullptr) return 0;
  char id = oqlanaly::TypeChar(type);
  // The type character 100 marks a type without a basic counterpart; the calculator calls the same
  // value kNoBasicType.
  if (id == 100) return Fail(-3002, "handling basic type");
  ZrOqlValue* value = symbol->GetValue();
  delete slot;
  slot = new (std::nothrow) ZrOqlBaseTypeHandle(value != nullptr ? const_cast<void*>(value->Data()) : nullptr, id,
                                                base_, symbol->GetName(), 0);
  return slot != nullptr ? 0 : Fail(kZrOqlNoMemory, "handling basic type");
}

int ZrOqlAnalyser::Constructor(ZrOqlHandle*& slot) {
  // A constructor that already carries a value is treated like a literal. Without one it is
  // reported as an unsupported node.
  if (node_->Symbol() != nullptr && node_->Symbol()->GetValue() != nullptr) return Literal(slot);
  return Fail(-3001, ZrOqlNodeDescription(node_->Kind()));
}

int ZrOqlAnalyser::Arithmetic(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  const int32_t kind = node->Kind();
  // Adds the context text to a negative code and passes other codes through. A calculator failure
  // is thus recorded twice, first by its code alone and then with this text.
  auto finish = [&](int code) {
    if (code < 0) Fail(code, "handling arithmetic operator");
    return code;
  };
  // 1. The operands.
  ZrOqlTreeNode* left = node->Child(0);
  ZrOqlTreeNode* right = node->Child(1);
  oqlanaly::HandlePair operands;
  int rc = DispatchPair(left, operands.left, right, operands.right);
  if (rc < 0) return finish(rc);
  // These are plain views; the handles stay in operands, so they are not deleted here.
  ZrOqlHandle* leftHandle = operands.left;
  ZrOqlHandle* rightHandle = operands.right;
  // 2. The calculator's operands.
  const void* leftValue = leftHandle != nullptr ? leftHandle->GetVoidPtr() : nullptr;
  const void* rightValue = rightHandle != nullptr ? rightHandle->GetVoidPtr() : nullptr;
  if (leftValue == nullptr) return finish(-3002);
  // A missing right value is accepted only for a unary sign on a 32-bit integer, a 64-bit integer
  // or a double. A binary operator with an operand that is not constant ends in -3002.
  if (rightValue == nullptr) {
    char type = leftHandle->GetTypeId();
    if ((kind != kNodeUnaryMinus && kind != kNodeUnaryPlus) ||
        (type != kZrTypeLong && type != kZrTypeDouble && type != kZrTypeInt64))
      return finish(-3002);
    // PrepareUnary puts the value left and a zero right; Swap turns them round, so that the binary
    // operations serve the signs too: minus 5 is computed as 0 - 5.
    calculator_->PrepareUnary(leftHandle);
    calculator_->Swap();
  } else {
    // The return code is not needed here: after a failed preparation the operation returns null,
    // and the code is read from Error() below.
    calculator_->Prepare(leftHandle, rightHandle);
  }
  // 3. The operation.
  ZrOqlHandle* result = nullptr;
  switch (kind) {
    case kNodeDiv: result = calculator_->Div(); break;
    case kNodeMinus: case kNodeUnaryMinus: result = calculator_->Minus(); break;
    case kNodeMod: result = calculator_->Mod(); break;
    case kNodeMult: result = calculator_->Mult(); break;
    case kNodePlus: case kNodeUnaryPlus: result = calculator_->Plus(); break;
    default:
      Fail(-3040, nullptr);
      return finish(-3040);
  }
  // 4. The node's constant value and type.
  if (result == nullptr) {
    int code = calculator_->Error() != 0 ? calculator_->Error() : -3042;
    Fail(code, nullptr);
    return finish(code);
  }
  // Deleting the handle does not lose the result, whose bytes lie in the calculator itself. They
  // must be used before the next calculation overwrites them.
  delete result;
  char resultType = calculator_->ResultType();
  const void* bytes = calculator_->Result();
  int32_t length = calculator_->ResultLength();
  // Declared out here because bytes may point at it until SetConstant has been called.
  int64_t widened = 0;
  char nodeType = oqlanaly::TypeChar(node->Type());
  if (nodeType == 100) return finish(-3002);
  if (nodeType != resultType) {
    ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
    ZrOqlType* retyped = nullptr;
    // For example, a 32-bit result of 7 on a node of another type becomes an 8-byte 7, and the
    // node becomes a ZrInt64. If the node itself is of the 32-bit type, this block is skipped and
    // the result stays 4 bytes long.
    if (resultType == kZrTypeLong) {
      int32_t narrow = 0;
      std::memcpy(&narrow, bytes, sizeof narrow);
      widened = narrow;
      bytes = &widened;
      length = 8;
      resultType = kZrTypeInt64;
    } else if (resultType != kZrTypeDouble && resultType != kZrTypeInt64) {
      return finish(-3002);
    }
    if (statics == nullptr || statics->FromTypeId(resultType, retyped) != 0 || retyped == nullptr)
      return finish(-3002);
    // The type changes before PushIfOperand runs, so the value is pushed with the type that
    // matches its bytes.
    node->SetType(retyped);
  }
  delete slot;
  slot = SetConstant(node, bytes, length, resultType, nullptr);
  if (slot == nullptr) return finish(kZrOqlNoMemory);
  // 5. The value of a comparison's value side.
  return finish(PushIfOperand(node));
}
