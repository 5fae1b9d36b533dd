// ZrOqlCalculator: the evaluator of constant OQL expressions. The analyser
// folds literals, parameters and the arithmetic and comparisons built from
// them before a query runs; the kernel query only ever compares a member
// with a value. Operands are brought to one of three value classes (32-bit
// integer, 64-bit integer, double); doubles and integers never mix.
#ifndef ZROQLCALC_H
#define ZROQLCALC_H

#include <cstdint>



class ZrBase;
class ZrOqlHandle;

class ZrOqlCalculator {
 public:
  // Value classes of an operand.
  enum { kNotNumeric = 0, kLong = 1, kInt64 = 2, kDouble = 3 };

  explicit ZrOqlCalculator(ZrBase* base);
  ZrOqlCalculator(const ZrOqlCalculator&) = delete;
  ZrOqlCalculator& operator=(const ZrOqlCalculator&) = delete;

  // Loads both operands (value bytes and type character of each handle)
  // and unifies them; -3042 for a missing operand or classes that do not
  // unify. 0 or the code, which Error() also answers.
  int Prepare(ZrOqlHandle* left, ZrOqlHandle* right);
  // The same for raw operands.
  int PrepareValues(const void* left, char leftType, const void* right, char rightType);
  // The value as left operand and a zero of its class as right operand.
  int PrepareUnary(ZrOqlHandle* value);
  // Exchanges the two operands.
  void Swap();

  // Each answers a basic value handle of the result (not owning: the bytes
  // stay the calculator's until its next operation), or null when the
  // calculator is not ready or the operation failed (Error() tells why).
  ZrOqlHandle* Plus();
  ZrOqlHandle* Minus();
  ZrOqlHandle* Mult();
  ZrOqlHandle* Div();
  ZrOqlHandle* Mod();
  ZrOqlHandle* Equal();
  ZrOqlHandle* NotEqual();
  ZrOqlHandle* Less();
  ZrOqlHandle* LessEqual();
  ZrOqlHandle* Greater();
  ZrOqlHandle* GreaterEqual();
  ZrOqlHandle* And();
  ZrOqlHandle* Or();

  int Error() const { return error_; }
  int Ready() const { return ready_; }
  int32_t CommonClass() const { return commonClass_; }
  const void* Result() const { return result_; }
  char ResultType() const { return resultType_; }
  int32_t ResultLength() const { return resultLength_; }

 private:
  enum Arith { kPlus, kMinus, kMult, kDiv, kMod };
  enum Compare { kEq, kNe, kLt, kLe, kGt, kGe };
  struct Operand {
    int32_t asLong = 0;
    int64_t asInt64 = 0;  // a ZrInt64 value
    double asDouble = 0;
    const void* value = nullptr;
    char type = 100;
    int32_t cls = kNotNumeric;
  };
  static void Load(Operand& operand, const void* value, char type);
  int Unify();
  ZrOqlHandle* Arithmetic(Arith op);
  ZrOqlHandle* Comparison(Compare op);
  ZrOqlHandle* Logical(bool both);
  ZrOqlHandle* Deliver(const void* bytes, char type, int32_t length);
  ZrOqlHandle* Fail(int code);

  ZrBase* base_;
  int error_ = 0;
  int ready_ = 0;
  Operand left_;
  Operand right_;
  int32_t commonClass_ = kNotNumeric;
  int32_t longResult_ = 0;
  int64_t int64Result_ = 0;
  double doubleResult_ = 0;
  unsigned char booleanResult_ = 0;
  const void* result_ = nullptr;
  char resultType_ = 100;
  int32_t resultLength_ = 0;
};

#endif
