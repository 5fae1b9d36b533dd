// The value calculator of constant OQL expressions (see zroqlcalc.h):
// loading by type character, unification of the value classes, the
// arithmetic, comparisons and logical operations by common class. Integer
// division and remainder never trap: a zero divisor answers -3041 and the
// one quotient a processor cannot represent (the smallest integer divided
// by -1) answers -3042.
#include "zroqlcalc.h"

#include <cstring>
#include <limits>
#include <new>

#include "zroqlhandle.h"
#include "zrtypemgr.h"

namespace {

constexpr int kCalcError = -3042;
constexpr int kDivisionByZero = -3041;
constexpr char kNoBasicType = 100;

// Copies the bytes instead of casting the pointer, so the value need not be aligned for T.
template <typename T>
T Read(const void* value) {
  T v{};
  std::memcpy(&v, value, sizeof v);
  return v;
}

// Remainder and quotient of integers without the processor's trap cases.
template <typename T>
int Divide(T a, T b, bool remainder, T& out) {
  // Both tests must come before the operation. For 32 bits, -2147483648 / -1 would be 2147483648,
  // one more than the largest value; the remainder of this pair is refused as well. Otherwise C++
  // rules apply and the quotient is cut toward zero: -7 / 3 gives -2 with remainder -1.
  if (b == 0) return kDivisionByZero;
  if (b == -1 && a == std::numeric_limits<T>::min()) return kCalcError;
  out = remainder ? a % b : a / b;
  return 0;
}

// The numbers must keep step with the Compare values that Comparison passes in: equal, not equal,
// less, less or equal, greater, and greater or equal as the default.
template <typename T>
bool Compared(T a, T b, int op) {
  switch (op) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a < b;
    case 3: return a <= b;
    case 4: return a > b;
    default: return a >= b;
  }
}

// Wrapping 32-bit and 64-bit arithmetic (as the processor computes it).
template <typename T, typename U>
T Wrap(T a, T b, int op) {
  // Signed overflow is undefined in C++, so the work is done in the unsigned type: 2147483647 + 1
  // comes out as -2147483648. Here op is 0 for plus, 1 for minus and otherwise times; division and
  // remainder go to Divide instead.
  U x = static_cast<U>(a), y = static_cast<U>(b);
  U r = op == 0 ? x + y : op == 1 ? x - y : x * y;
  return static_cast<T>(r);
}

}  // namespace

ZrOqlCalculator::ZrOqlCalculator(ZrBase* base) : base_(base) {}

void ZrOqlCalculator::Load(Operand& operand, const void* value, char type) {
  // Starting from a fresh operand clears whatever the last calculation left. A null value or a
  // type without a case below keeps the class of a fresh Operand.
  operand = Operand();
  operand.value = value;
  operand.type = type;
  if (value == nullptr) return;
  switch (type) {
    case kZrTypeChar: operand.asLong = Read<int8_t>(value); operand.cls = kLong; break;
    case kZrTypeShort: operand.asLong = Read<int16_t>(value); operand.cls = kLong; break;
    case kZrTypeLong: case kZrTypeDWord: case kZrTypeInt: case kZrTypeUnsigned:
      operand.asLong = Read<int32_t>(value);
      operand.cls = kLong;
      break;
    // Word and byte are read unsigned, short and char signed: the two bytes FF FF give 65535 as a
    // word but -1 as a short.
    case kZrTypeWord: operand.asLong = Read<uint16_t>(value); operand.cls = kLong; break;
    case kZrTypeByte: operand.asLong = Read<uint8_t>(value); operand.cls = kLong; break;
    case kZrTypeBoolean: operand.asLong = Read<uint8_t>(value) == 1 ? 1 : 0; operand.cls = kLong; break;
    case kZrTypeInt64: operand.asInt64 = Read<int64_t>(value); operand.cls = kInt64; break;
    case kZrTypeDouble: operand.asDouble = Read<double>(value); operand.cls = kDouble; break;
    case kZrTypeFloat: operand.asDouble = Read<float>(value); operand.cls = kDouble; break;
    default: break;
  }
}

int ZrOqlCalculator::Unify() {
  // Equal classes pass unchanged, even if they are not numeric; the operation itself then answers
  // kCalcError.
  if (left_.cls == right_.cls) {
    commonClass_ = left_.cls;
  } else if (left_.cls == kLong && right_.cls == kInt64) {
    // The 32-bit side is widened, which loses nothing. There is no such step between integers and
    // doubles, so 1 + 2.5 ends in kCalcError below.
    left_.asInt64 = left_.asLong;
    left_.cls = kInt64;
    commonClass_ = kInt64;
  } else if (left_.cls == kInt64 && right_.cls == kLong) {
    right_.asInt64 = right_.asLong;
    right_.cls = kInt64;
    commonClass_ = kInt64;
  } else {
    error_ = kCalcError;
    return error_;
  }
  // Set only on success. The operations test it and compute nothing without it.
  ready_ = 1;
  return 0;
}

int ZrOqlCalculator::PrepareValues(const void* left, char leftType, const void* right, char rightType) {
  // Clears an earlier failure first, so one bad expression does not spoil the next one.
  error_ = 0;
  ready_ = 0;
  if (left == nullptr || right == nullptr) {
    error_ = kCalcError;
    return error_;
  }
  Load(left_, left, leftType);
  Load(right_, right, rightType);
  return Unify();
}

// The handles are tested before they are asked for value and type; a handle without a value is
// caught later, in PrepareValues.
int ZrOqlCalculator::Prepare(ZrOqlHandle* left, ZrOqlHandle* right) {
  if (left == nullptr || right == nullptr) {
    error_ = kCalcError;
    ready_ = 0;
    return error_;
  }
  return PrepareValues(left->GetVoidPtr(), left->GetTypeId(), right->GetVoidPtr(), right->GetTypeId());
}

int ZrOqlCalculator::PrepareUnary(ZrOqlHandle* value) {
  // Static, because the operand keeps the pointer to its value after this method has returned.
  static const int32_t zeroLong = 0;
  static const int64_t zeroInt64 = 0;
  static const double zeroDouble = 0;
  error_ = 0;
  ready_ = 0;
  if (value == nullptr || value->GetVoidPtr() == nullptr) {
    error_ = kCalcError;
    return error_;
  }
  Load(left_, value->GetVoidPtr(), value->GetTypeId());
  // The zero is chosen in the class of the value, so Unify finds equal classes and has nothing to
  // widen.
  switch (left_.cls) {
    case kLong: Load(right_, &zeroLong, kZrTypeLong); break;
    case kInt64: Load(right_, &zeroInt64, kZrTypeInt64); break;
    case kDouble: Load(right_, &zeroDouble, kZrTypeDouble); break;
    default: Load(right_, nullptr, kNoBasicType); break;
  }
  return Unify();
}

// Call it after the preparation: by then both operands have the same class, so commonClass_ stays
// right when they change places.
void ZrOqlCalculator::Swap() {
  Operand t = left_;
  left_ = right_;
  right_ = t;
}

// Clearing ready_ means that a failed operation cannot be followed by another until the operands
// are prepared again.
ZrOqlHandle* ZrOqlCalculator::Fail(int code) {
  error_ = code;
  ready_ = 0;
  return nullptr;
}

// The bytes passed in are members of the calculator, and both the handle and Result() point at
// them. They hold until the next result of the same kind is stored, and no longer than the
// calculator lives.
ZrOqlHandle* ZrOqlCalculator::Deliver(const void* bytes, char type, int32_t length) {
  result_ = bytes;
  resultType_ = type;
  resultLength_ = length;
  auto* handle = new (std::nothrow) ZrOqlBaseTypeHandle(const_cast<void*>(bytes), type, base_, nullptr, 0);
  if (handle == nullptr) return Fail(-3099);
  return handle;
}

ZrOqlHandle* ZrOqlCalculator::Arithmetic(Arith op) {
  // After a failed preparation this returns null and leaves the code in error_ for the caller to
  // read.
  if (ready_ == 0 || error_ != 0) return nullptr;
  switch (commonClass_) {
    case kLong: {
      int32_t a = left_.asLong, b = right_.asLong, r = 0;
      if (op == kDiv || op == kMod) {
        int rc = Divide<int32_t>(a, b, op == kMod, r);
        if (rc != 0) return Fail(rc);
      } else {
        r = Wrap<int32_t, uint32_t>(a, b, op);
      }
      // Stored in a member because the handle carries only a pointer; the local r would be gone on
      // return.
      longResult_ = r;
      return Deliver(&longResult_, kZrTypeLong, 4);
    }
    case kInt64: {
      int64_t a = left_.asInt64, b = right_.asInt64, r = 0;
      if (op == kDiv || op == kMod) {
        int rc = Divide<int64_t>(a, b, op == kMod, r);
        if (rc != 0) return Fail(rc);
      } else {
        r = Wrap<int64_t, uint64_t>(a, b, op);
      }
      int64Result_ = r;
      return Deliver(&int64Result_, kZrTypeInt64, 8);
    }
    case kDouble: {
      double a = left_.asDouble, b = right_.asDouble;
      switch (op) {
        case kPlus: doubleResult_ = a + b; break;
        case kMinus: doubleResult_ = a - b; break;
        case kMult: doubleResult_ = a * b; break;
        // There is no test for zero here: in IEEE arithmetic 1.0 / 0.0 gives infinity, so -3041
        // arises for integers only.
        case kDiv: doubleResult_ = a / b; break;
        // The remainder is defined here for integers only.
        case kMod: return Fail(kCalcError);
      }
      return Deliver(&doubleResult_, kZrTypeDouble, 8);
    }
    default:
      return Fail(kCalcError);
  }
}

// Whatever the class of the operands, the result is a Boolean of one byte. The operands are not
// changed, so after a success another operation can follow without a new preparation.
ZrOqlHandle* ZrOqlCalculator::Comparison(Compare op) {
  if (ready_ == 0 || error_ != 0) return nullptr;
  bool r = false;
  switch (commonClass_) {
    case kLong: r = Compared(left_.asLong, right_.asLong, op); break;
    case kInt64: r = Compared(left_.asInt64, right_.asInt64, op); break;
    case kDouble: r = Compared(left_.asDouble, right_.asDouble, op); break;
    default: return Fail(kCalcError);
  }
  booleanResult_ = r ? 1 : 0;
  return Deliver(&booleanResult_, kZrTypeBoolean, 1);
}

ZrOqlHandle* ZrOqlCalculator::Logical(bool both) {
  if (ready_ == 0 || error_ != 0) return nullptr;
  if (commonClass_ == kNotNumeric) return Fail(kCalcError);
  // Prepared 64-bit or double operands give null while Error() stays 0, so a caller must test the
  // handle and not only the error code.
  if (commonClass_ != kLong) return nullptr;
  // Any nonzero number counts as true, so 5 and 1 gives 1.
  bool l = left_.asLong != 0, r = right_.asLong != 0;
  booleanResult_ = (both ? l && r : l || r) ? 1 : 0;
  return Deliver(&booleanResult_, kZrTypeBoolean, 1);
}

// These entries take the operands from the last preparation, so one of the Prepare methods must
// have succeeded before.
ZrOqlHandle* ZrOqlCalculator::Plus() { return Arithmetic(kPlus); }
ZrOqlHandle* ZrOqlCalculator::Minus() { return Arithmetic(kMinus); }
ZrOqlHandle* ZrOqlCalculator::Mult() { return Arithmetic(kMult); }
ZrOqlHandle* ZrOqlCalculator::Div() { return Arithmetic(kDiv); }
ZrOqlHandle* ZrOqlCalculator::Mod() { return Arithmetic(kMod); }
ZrOqlHandle* ZrOqlCalculator::Equal() { return Comparison(kEq); }
ZrOqlHandle* ZrOqlCalculator::NotEqual() { return Comparison(kNe); }
ZrOqlHandle* ZrOqlCalculator::Less() { return Comparison(kLt); }
ZrOqlHandle* ZrOqlCalculator::LessEqual() { return Comparison(kLe); }
ZrOqlHandle* ZrOqlCalculator::Greater() { return Comparison(kGt); }
ZrOqlHandle* ZrOqlCalculator::GreaterEqual() { return Comparison(kGe); }
ZrOqlHandle* ZrOqlCalculator::And() { return Logical(true); }
ZrOqlHandle* ZrOqlCalculator::Or() { return Logical(false); }
