// ParseQuery: the textual front end of the kernel's member-by-member query
// interface. A condition text in prefix notation (comparisons, set
// conditions and counts, boolean operators, sub-queries over references,
// a cast and sort orders) becomes calls on a ZrGenericQuery of a class.
#ifndef ZRPARSEQUERY_H
#define ZRPARSEQUERY_H

#include "zrstring.h"

class ZrBase;
class ZrQuery;

// The grammar that "help" and a null text place in the error text.
extern const char* const ZrParseQueryGrammar;

// > 0: the characters of text consumed, the query built in *query (made
// when null). 0: "help" or a null text (grammar in error, *query null), an
// empty text with a null query (a new empty query), or unusable arguments
// ("Invalid parameter"). < 0: minus the position where the error was
// noticed, the message in error; a query made before stays in *query.
int ParseQuery(const char* text, ZrBase* base, const char* className, ZrQuery** query, ZrString& error);

#endif
