/* The OQL grammar: an LALR(1) parser generated at build time. Its state
   and value stacks start at 200 entries and double up to 10000, so deep
   nesting ends in "parser stack overflow" rather than in the thread's
   stack. Every action builds its node through the statement's tree; a node
   deeper than the stack may nest (a long left-grouped chain, which keeps
   the stack shallow) ends the parse in the same overflow, so that no walk
   over the tree goes deeper. */
%code requires {
#include "zroqltree.h"
struct ZrOqlParseContext;
#define ZROQLSTYPE_IS_TRIVIAL 1
#define YYSTYPE_IS_TRIVIAL 1
}

%code {
#include "zroqlparsecontext.h"
#define YYINITDEPTH 200
#define YYMAXDEPTH ZrOqlTree::kMaxDepth
// After an action that made a node: a node too deep ends the parse as the
// stack's overflow does (answer 2, "parser stack overflow").
#define LIMIT_DEPTH(node) \
  do { \
    if ((node) != nullptr && (node)->Depth() > ZrOqlTree::kMaxDepth) YYNOMEM; \
  } while (0)
static int zroqllex(ZROQLSTYPE* value, ZrOqlParseContext* parser) { return parser->Lex(value); }
static void zroqlerror(ZrOqlParseContext* parser, const char* message) { parser->Error(message); }
}

%define api.prefix {zroql}
%define api.pure full
%param {ZrOqlParseContext* parser}

%union {
  ZrOqlTreeNode* node;
  int number;
}

%token SELECT 261 FROM 262 WHERE 263 GROUPBY 264 HAVING 265 ORDERBY 266
%token T258 258 T259 259 T260 260 T267 267 T268 268 T269 269 T271 271 T306 306
%token COMMA 270 RANGE 272 COLON 273 OR 274 AND 275 EXISTS 276 FORALL 277 ALL 278
%token EQUAL 279 NOTEQUAL 280 LIKE 281 EQUALOPT 282 NOTEQUALOPT 283 LIKEOPT 284
%token LESS 285 GREATER 286 LESSEQUAL 287 GREATEREQUAL 288 LESSSOME 289 LESSANY 290 LESSALL 291
%token LESSOPT 292 GREATEROPT 293 LESSEQUALOPT 294 GREATEREQUALOPT 295
%token PLUS 296 MINUS 297 UNION 298 EXCEPT 299 STAR 300 SLASH 301 MOD 302 INTERSECT 303 IN 304 NOT 305
%token DOT 307 LPAREN 308 RPAREN 309 LBRACKET 310 RBRACKET 311 DEFINE 312 AS 313
%token COUNT 314 SUM 315 MIN 316 MAX 317 AVG 318 ELEMENT 319 FIRST 320 LAST 321 DISTINCT 322
%token LISTTOSET 323 FLATTEN 324 ABS 325 SET 326 BAG 327 LIST 328 ARRAY 329 STRUCT 330
%token <node> NIL 331 TRUE 332 FALSE 333 IDENT 334 CHAR 335 FLOAT 336 INTEGER 337 STRING 338 PARAM 339
%token EXTENT 340 SEMICOLON 341
%token <node> THIS 342
%token ASC 343 DESC 344 UNIQUE 345 FOR 346

%type <node> program statements definition extent_definition query variable_declaration name_or_path
%type <node> iterator where_clause having_clause order_clause sort_keys query_list field select_tail path
%type <node> from_list group_clause projection_list aliased_projection field_list projection option_words
%type <number> direction opt_distinct

%precedence BODY
%left OR
%left AND
%left EQUAL NOTEQUAL LIKE LIKEOPT EQUALOPT NOTEQUALOPT
%left LESS GREATER LESSEQUAL GREATEREQUAL LESSSOME LESSANY LESSALL LESSOPT GREATEROPT LESSEQUALOPT GREATEREQUALOPT
%left PLUS MINUS UNION EXCEPT
%left STAR SLASH MOD INTERSECT
%left IN
%right NOT UNARY
%precedence DOT LBRACKET LPAREN

%start program

%%

program
  : statements { parser->Root($1); $$ = $1; }
  ;

statements
  : definition SEMICOLON statements { $$ = parser->Node(kNodeQueryProg, $1, $3); LIMIT_DEPTH($$); }
  | extent_definition SEMICOLON statements { $$ = parser->Node(kNodeQueryProg, $1, $3); LIMIT_DEPTH($$); }
  | query opt_semicolon { $$ = parser->Node(kNodeQueryProg, $1); LIMIT_DEPTH($$); }
  | query select_tail { $$ = parser->Node(kNodeQueryProg, $1, $2); LIMIT_DEPTH($$); }
  | %empty { $$ = parser->Node(kNodeEmptyQuery); LIMIT_DEPTH($$); }
  ;

opt_semicolon
  : %empty
  | SEMICOLON
  ;

definition
  : DEFINE IDENT AS query { $$ = parser->Node(kNodeDefine, $2, $4); LIMIT_DEPTH($$); }
  ;

extent_definition
  : DEFINE EXTENT IDENT FOR query { $$ = parser->Node(kNodeDefineExtent, $3, $5); LIMIT_DEPTH($$); }
  | DEFINE EXTENT IDENT FOR query FROM IDENT { $$ = parser->Node(kNodeDefineExtent, $3, $5, $7); LIMIT_DEPTH($$); }
  ;

query
  : NIL { $$ = $1; }
  | TRUE { $$ = $1; }
  | FALSE { $$ = $1; }
  | INTEGER { $$ = $1; }
  | FLOAT { $$ = $1; }
  | CHAR { $$ = $1; }
  | STRING { $$ = $1; }
  | PARAM { $$ = $1; }
  | LPAREN query RPAREN { $$ = $2; }
  | query STAR query { $$ = parser->Node(kNodeMult, $1, $3); LIMIT_DEPTH($$); }
  | query SLASH query { $$ = parser->Node(kNodeDiv, $1, $3); LIMIT_DEPTH($$); }
  | query MOD query { $$ = parser->Node(kNodeMod, $1, $3); LIMIT_DEPTH($$); }
  | query PLUS query { $$ = parser->Node(kNodePlus, $1, $3); LIMIT_DEPTH($$); }
  | query MINUS query { $$ = parser->Node(kNodeMinus, $1, $3); LIMIT_DEPTH($$); }
  | MINUS query %prec UNARY { $$ = parser->Node(kNodeUnaryMinus, $2); LIMIT_DEPTH($$); }
  | PLUS query %prec UNARY { $$ = parser->Node(kNodeUnaryPlus, $2); LIMIT_DEPTH($$); }
  | ABS LPAREN query RPAREN { $$ = parser->Node(kNodeAbs, $3); LIMIT_DEPTH($$); }
  | query EQUAL query { $$ = parser->Node(kNodeEqual, $1, $3); LIMIT_DEPTH($$); }
  | query NOTEQUAL query { $$ = parser->Node(kNodeDiff, $1, $3); LIMIT_DEPTH($$); }
  | query EQUALOPT option_words GREATER query %prec EQUALOPT { $$ = parser->Node(kNodeEqual, $1, $5, $3); LIMIT_DEPTH($$); }
  | query NOTEQUALOPT option_words GREATER query %prec NOTEQUALOPT { $$ = parser->Node(kNodeDiff, $1, $5, $3); LIMIT_DEPTH($$); }
  | query LIKE STRING { $$ = parser->Node(kNodeLike, $1, $3); LIMIT_DEPTH($$); }
  | query LIKEOPT option_words GREATER STRING { $$ = parser->Node(kNodeLike, $1, $5, $3); LIMIT_DEPTH($$); }
  | query GREATER query { $$ = parser->Node(kNodeGreaterThen, $1, $3); LIMIT_DEPTH($$); }
  | query LESS query { $$ = parser->Node(kNodeLessThen, $1, $3); LIMIT_DEPTH($$); }
  | query GREATEREQUAL query { $$ = parser->Node(kNodeGreaterEqual, $1, $3); LIMIT_DEPTH($$); }
  | query LESSEQUAL query { $$ = parser->Node(kNodeLessEqual, $1, $3); LIMIT_DEPTH($$); }
  | query NOT LIKE STRING %prec LIKE { $$ = parser->Node(kNodeNotLike, $1, $4); LIMIT_DEPTH($$); }
  | query NOT LIKEOPT option_words GREATER STRING %prec LIKE { $$ = parser->Node(kNodeNotLike, $1, $6, $4); LIMIT_DEPTH($$); }
  | query GREATEROPT option_words GREATER query %prec GREATEROPT { $$ = parser->Node(kNodeGreaterThen, $1, $5, $3); LIMIT_DEPTH($$); }
  | query LESSOPT option_words GREATER query %prec LESSOPT { $$ = parser->Node(kNodeLessThen, $1, $5, $3); LIMIT_DEPTH($$); }
  | query GREATEREQUALOPT option_words GREATER query %prec GREATEREQUALOPT { $$ = parser->Node(kNodeGreaterEqual, $1, $5, $3); LIMIT_DEPTH($$); }
  | query LESSEQUALOPT option_words GREATER query %prec LESSEQUALOPT { $$ = parser->Node(kNodeLessEqual, $1, $5, $3); LIMIT_DEPTH($$); }
  | query LESSANY query { $$ = parser->Node(kNodeAny, $1, $3); LIMIT_DEPTH($$); }
  | query LESSSOME query { $$ = parser->Node(kNodeSome, $1, $3); LIMIT_DEPTH($$); }
  | query LESSALL query { $$ = parser->Node(kNodeAll, $1, $3); LIMIT_DEPTH($$); }
  | NOT query { $$ = parser->Node(kNodeNot, $2); LIMIT_DEPTH($$); }
  | query AND query { $$ = parser->Node(kNodeAnd, $1, $3); LIMIT_DEPTH($$); }
  | query OR query { $$ = parser->Node(kNodeOr, $1, $3); LIMIT_DEPTH($$); }
  | IDENT LPAREN RPAREN { $$ = parser->Node(kNodeCreateNoArg, $1); LIMIT_DEPTH($$); }
  | IDENT LPAREN query_list RPAREN { $$ = parser->Node(kNodeCreate, $1, $3); LIMIT_DEPTH($$); }
  | IDENT LPAREN field_list RPAREN { $$ = parser->Node(kNodeTupleObj, $1, $3); LIMIT_DEPTH($$); }
  | STRUCT LPAREN field_list RPAREN { $$ = parser->Node(kNodeStruct, $3); LIMIT_DEPTH($$); }
  | SET LPAREN RPAREN { $$ = parser->Node(kNodeEmptySet); LIMIT_DEPTH($$); }
  | SET LPAREN query_list RPAREN { $$ = parser->Node(kNodeSet, $3); LIMIT_DEPTH($$); }
  | BAG LPAREN RPAREN { $$ = parser->Node(kNodeEmptyBag); LIMIT_DEPTH($$); }
  | BAG LPAREN query_list RPAREN { $$ = parser->Node(kNodeBag, $3); LIMIT_DEPTH($$); }
  | LIST LPAREN RPAREN { $$ = parser->Node(kNodeEmptyList); LIMIT_DEPTH($$); }
  | LIST LPAREN query_list RPAREN { $$ = parser->Node(kNodeList, $3); LIMIT_DEPTH($$); }
  | LPAREN query_list RPAREN { $$ = parser->Node(kNodeQueryList, $2); LIMIT_DEPTH($$); }
  | LIST LPAREN query RANGE query RPAREN { $$ = parser->Node(kNodeListRange, $3, $5); LIMIT_DEPTH($$); }
  | ARRAY LPAREN RPAREN { $$ = parser->Node(kNodeEmptyArray); LIMIT_DEPTH($$); }
  | ARRAY LPAREN query_list RPAREN { $$ = parser->Node(kNodeArray, $3); LIMIT_DEPTH($$); }
  | name_or_path { $$ = $1; }
  | path LPAREN query_list RPAREN { $$ = parser->Node(kNodeMethodCall, $1, $3); LIMIT_DEPTH($$); }
  | STAR query %prec UNARY { $$ = parser->Node(kNodeDereference, $2); LIMIT_DEPTH($$); }
  | query LBRACKET query RBRACKET { $$ = parser->Node(kNodeIth, $1, $3); LIMIT_DEPTH($$); }
  | query LBRACKET query COLON query RBRACKET { $$ = parser->Node(kNodeSublist, $1, $3, $5); LIMIT_DEPTH($$); }
  | FIRST LPAREN query RPAREN { $$ = parser->Node(kNodeFirst, $3); LIMIT_DEPTH($$); }
  | LAST LPAREN query RPAREN { $$ = parser->Node(kNodeLast, $3); LIMIT_DEPTH($$); }
  | FORALL iterator COLON query %prec BODY { $$ = parser->Node(kNodeForAll, $2, $4); LIMIT_DEPTH($$); }
  | EXISTS iterator COLON query %prec BODY { $$ = parser->Node(kNodeExists, $2, $4); LIMIT_DEPTH($$); }
  | EXISTS LPAREN query RPAREN { $$ = parser->Node(kNodeExists, $3); LIMIT_DEPTH($$); }
  | UNIQUE LPAREN query RPAREN { $$ = parser->Node(kNodeUnique, $3); LIMIT_DEPTH($$); }
  | query IN query { $$ = parser->Node(kNodeIn, $1, $3); LIMIT_DEPTH($$); }
  | COUNT LPAREN query RPAREN { $$ = parser->Node(kNodeCount, $3); LIMIT_DEPTH($$); }
  | COUNT LPAREN STAR RPAREN { $$ = parser->Node(kNodeCount); LIMIT_DEPTH($$); }
  | SUM LPAREN query RPAREN { $$ = parser->Node(kNodeSum, $3); LIMIT_DEPTH($$); }
  | MIN LPAREN query RPAREN { $$ = parser->Node(kNodeMin, $3); LIMIT_DEPTH($$); }
  | MAX LPAREN query RPAREN { $$ = parser->Node(kNodeMax, $3); LIMIT_DEPTH($$); }
  | AVG LPAREN query RPAREN { $$ = parser->Node(kNodeAvg, $3); LIMIT_DEPTH($$); }
  | SELECT opt_distinct projection_list FROM from_list where_clause
      { $$ = parser->Node($2 ? kNodeDsfw : kNodeSfw, $3, $5, $6); LIMIT_DEPTH($$); }
  | SELECT opt_distinct projection_list FROM from_list where_clause select_tail
      { $$ = parser->Node($2 ? kNodeDsfwg : kNodeSfwg, $3, $5, $6, $7); LIMIT_DEPTH($$); }
  | SELECT opt_distinct projection_list FROM from_list
      { $$ = parser->Node($2 ? kNodeDsf : kNodeSf, $3, $5); LIMIT_DEPTH($$); }
  | SELECT opt_distinct projection_list FROM from_list select_tail
      { $$ = parser->Node($2 ? kNodeDsfg : kNodeSfg, $3, $5, $6); LIMIT_DEPTH($$); }
  | where_clause { $$ = $1; }
  | query INTERSECT query { $$ = parser->Node(kNodeIntersect, $1, $3); LIMIT_DEPTH($$); }
  | query UNION query { $$ = parser->Node(kNodeUnion, $1, $3); LIMIT_DEPTH($$); }
  | query EXCEPT query { $$ = parser->Node(kNodeExcept, $1, $3); LIMIT_DEPTH($$); }
  | LISTTOSET LPAREN query RPAREN { $$ = parser->Node(kNodeListoset, $3); LIMIT_DEPTH($$); }
  | ELEMENT LPAREN query RPAREN { $$ = parser->Node(kNodeElement, $3); LIMIT_DEPTH($$); }
  | FLATTEN LPAREN query RPAREN { $$ = parser->Node(kNodeFlatten, $3); LIMIT_DEPTH($$); }
  | LPAREN name_or_path RPAREN query %prec UNARY { $$ = parser->Node(kNodeCast, $2, $4); LIMIT_DEPTH($$); }
  ;

variable_declaration
  : name_or_path { $$ = parser->Node(kNodeVariableDecl, $1); LIMIT_DEPTH($$); }
  | name_or_path IDENT { $$ = parser->Node(kNodeVariableDecl, $2, $1); LIMIT_DEPTH($$); }
  | name_or_path AS IDENT { $$ = parser->Node(kNodeVariableDecl, $3, $1); LIMIT_DEPTH($$); }
  | IDENT IN name_or_path { $$ = parser->Node(kNodeVariableDecl, $1, $3); LIMIT_DEPTH($$); }
  ;

name_or_path
  : path { $$ = $1; }
  | IDENT { $$ = $1; }
  ;

iterator
  : IDENT IN query { $$ = parser->Tree().Iterator($1, $3); LIMIT_DEPTH($$); }
  ;

where_clause
  : WHERE query %prec BODY { $$ = $2; }
  ;

having_clause
  : HAVING query { $$ = parser->Node(kNodeHaving, $2); LIMIT_DEPTH($$); }
  ;

order_clause
  : ORDERBY sort_keys { $$ = $2; }
  ;

sort_keys
  : sort_keys COMMA name_or_path direction { $$ = parser->Node(kNodeSort, $1, parser->Tree().SortKey($4, $3)); LIMIT_DEPTH($$); }
  | name_or_path direction { $$ = parser->Node(kNodeSort, parser->Tree().SortKey($2, $1)); LIMIT_DEPTH($$); }
  ;

query_list
  : query { $$ = parser->Node(kNodeActualParameters, $1); LIMIT_DEPTH($$); }
  | query_list COMMA query { $$ = parser->Node(kNodeActualParameters, $1, $3); LIMIT_DEPTH($$); }
  ;

field
  : IDENT COLON query { $$ = parser->Node(kNodeFieldDecl, $1, $3); LIMIT_DEPTH($$); }
  ;

select_tail
  : group_clause having_clause order_clause { $$ = parser->Node(kNodeGroupHavingOrder, $1, $2, $3); LIMIT_DEPTH($$); }
  | group_clause having_clause { $$ = parser->Node(kNodeGroupHaving, $1, $2); LIMIT_DEPTH($$); }
  | group_clause order_clause { $$ = parser->Node(kNodeGroupOrder, $1, $2); LIMIT_DEPTH($$); }
  | group_clause { $$ = $1; }
  | having_clause order_clause { $$ = parser->Node(kNodeHavingOrder, $1, $2); LIMIT_DEPTH($$); }
  | having_clause { $$ = $1; }
  | order_clause { $$ = $1; }
  ;

path
  : query DOT IDENT { $$ = parser->Tree().PathStep($1, $3); LIMIT_DEPTH($$); }
  | THIS DOT IDENT { $$ = parser->Tree().PathStep($1, $3); LIMIT_DEPTH($$); }
  | path DOT IDENT { $$ = parser->Tree().PathStep($1, $3); LIMIT_DEPTH($$); }
  ;

from_list
  : variable_declaration { $$ = parser->Node(kNodeFrom, $1); LIMIT_DEPTH($$); }
  | from_list COMMA variable_declaration { $$ = parser->Node(kNodeFrom, $1, $3); LIMIT_DEPTH($$); }
  ;

group_clause
  : GROUPBY projection_list { $$ = parser->Node(kNodeGroup, $2); LIMIT_DEPTH($$); }
  ;

direction
  : %empty { $$ = kNodeSortAsc; }
  | ASC { $$ = kNodeSortAsc; }
  | DESC { $$ = kNodeSortDesc; }
  ;

projection_list
  : projection_list COMMA projection { $$ = parser->Node(kNodeProjection, $1, $3); LIMIT_DEPTH($$); }
  | projection { $$ = $1; }
  | STAR { $$ = parser->Node(kNodeProjection); LIMIT_DEPTH($$); }
  ;

aliased_projection
  : query AS IDENT { $$ = parser->Node(kNodeAliased, $1, $3); LIMIT_DEPTH($$); }
  ;

field_list
  : field { $$ = parser->Node(kNodeFields, $1); LIMIT_DEPTH($$); }
  | field_list COMMA field { $$ = parser->Node(kNodeFields, $1, $3); LIMIT_DEPTH($$); }
  ;

projection
  : field { $$ = $1; }
  | aliased_projection { $$ = $1; }
  | query { $$ = $1; }
  ;

opt_distinct
  : %empty { $$ = 0; }
  | DISTINCT { $$ = 1; }
  ;

option_words
  : IDENT { $$ = parser->Node(kNodeCompareParams, $1); LIMIT_DEPTH($$); }
  | option_words IDENT { $$ = parser->Node(kNodeCompareParams, $1, $2); LIMIT_DEPTH($$); }
  ;

%%
