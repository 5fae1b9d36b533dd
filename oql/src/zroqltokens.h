// The token numbers of the query language as the parser tables use them;
// 0 is end of input. 258 to 260, 267 to 269, 271 and 306 are declared but
// never produced.
#ifndef ZROQLTOKENS_H
#define ZROQLTOKENS_H

// Numbers the scanner's tokens for the parser tables, with 0 as end of input and the real tokens
// from 261 up, above the range of single character codes. Each value is written out, so adding or
// moving an entry shifts no other; the numbers must agree with the tables. The plain int base lets
// a number pass as the int that the scanner's Next returns.
enum ZrOqlTokenNumber : int {
  kTokEnd = 0,
  kTokSelect = 261, kTokFrom = 262, kTokWhere = 263, kTokGroupBy = 264, kTokHaving = 265,
  kTokOrderBy = 266, kTokComma = 270, kTokRange = 272, kTokColon = 273, kTokOr = 274, kTokAnd = 275,
  kTokExists = 276, kTokForAll = 277, kTokAll = 278, kTokEqual = 279, kTokNotEqual = 280,
  kTokLike = 281, kTokEqualOpt = 282, kTokNotEqualOpt = 283, kTokLikeOpt = 284, kTokLess = 285,
  // The comparisons come in plain, Some, Any, All and Opt forms, each a token of its own.
  kTokGreater = 286, kTokLessEqual = 287, kTokGreaterEqual = 288, kTokLessSome = 289,
  kTokLessAny = 290, kTokLessAll = 291, kTokLessOpt = 292, kTokGreaterOpt = 293,
  kTokLessEqualOpt = 294, kTokGreaterEqualOpt = 295, kTokPlus = 296, kTokMinus = 297,
  kTokUnion = 298, kTokExcept = 299, kTokStar = 300, kTokSlash = 301, kTokMod = 302,
  kTokIntersect = 303, kTokIn = 304, kTokNot = 305, kTokDot = 307, kTokLParen = 308,
  kTokRParen = 309, kTokLBracket = 310, kTokRBracket = 311, kTokDefine = 312, kTokAs = 313,
  kTokCount = 314, kTokSum = 315, kTokMin = 316, kTokMax = 317, kTokAvg = 318, kTokElement = 319,
  kTokFirst = 320, kTokLast = 321, kTokDistinct = 322, kTokListToSet = 323, kTokFlatten = 324,
  kTokAbs = 325, kTokSet = 326, kTokBag = 327, kTokList = 328, kTokArray = 329, kTokStruct = 330,
  kTokNil = 331, kTokTrue = 332, kTokFalse = 333, kTokIdent = 334, kTokChar = 335,
  kTokFloat = 336, kTokInteger = 337, kTokString = 338, kTokParam = 339, kTokExtent = 340,
  kTokSemicolon = 341, kTokThis = 342, kTokAsc = 343, kTokDesc = 344, kTokUnique = 345,
  kTokFor = 346
};

#endif
