/*
 * tabula32.h: the public C interface of the TABULA32 table-storage library.
 *
 * A host opens or creates a table and receives a TableHandle; every later call on
 * that table passes the handle back, and gdClose ends it. Results are integers:
 * 0 success, -1 failure (the user has already seen the error message), -2 a lock
 * was refused, -3 a duplicate key refused a write in a unique index,
 * TABULA_INDEXES_STALE (-4) from the bulk calls that say so below, and small
 * positive soft codes (1 beginning of file, 3 end of file, seek results).
 *
 * The library is single-threaded and not reentrant: call it from one thread.
 */
#ifndef TABULA32_H
#define TABULA32_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TABULA_CALL __stdcall
#else
#define TABULA_CALL
#endif

#if defined(_WIN32)
/* TABULA32.DLL exports exactly the names of its module-definition file,
 * undecorated; hosts link through its import library or use GetProcAddress. */
#define TABULA_API
#elif defined(TABULA32_BUILDING)
#define TABULA_API __attribute__((visibility("default")))
#else
#define TABULA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TABULA_NAME_LENGTH 260
#define TABULA_SLOT_COUNT 15

/* The key expression of an element table's own index (the section letter
 * followed by the ten-character identifier): the one gdCreate and gdCreate3D
 * build, and the one gdOpen opens or creates in slot 1. */
#define TABULA_ELEMENT_KEY "SECTION+ID"

/* The result of gdPack, gdEmpty, gdEndScan and gdEndPopulate when the call
 * changed the table (or its records reached it) but one or more of the
 * handle's indexes could not be brought up to date: the message shown says
 * why (a refused lock was answered No, or an error such as 1000 with a small
 * work arena). No lock of the call stays held. The indexes stay attached and
 * are kept by later writes as usual, but they do not match the table (keys of
 * records missing, or keys naming records that have moved) until they are
 * rebuilt with gdReindex; tabula_check_index shows the difference. An index
 * whose rebuild failed once it had begun writing holds no keys at all. */
#define TABULA_INDEXES_STALE (-4)

/* One attached index: its file name exactly as the host gave it and the
 * engine's index reference number (negative when it is not open). */
typedef struct TableSlot {
  char name[TABULA_NAME_LENGTH];
  int32_t ref;
} TableSlot;

/* The host's handle of one open table. Allocated by the open and create calls,
 * freed by gdClose; a host may read the fields but must not change them. */
typedef struct TableHandle {
  int32_t area;                      /* database reference number of the table */
  int32_t found;                     /* flag of the last seek: 1 found, 2 prefix, 0 not */
  char name[TABULA_NAME_LENGTH];     /* table name as the host passed it */
  int32_t slot_count;                /* index slots in use, 0 to 15 */
  int32_t order;                     /* controlling slot from 1; 0 record-number order */
  TableSlot slots[TABULA_SLOT_COUNT]; /* attached indexes in the order attached */
} TableHandle;

/* Handles, open, create and close. */
TABULA_API TableHandle *TABULA_CALL gdCreateStd(const char *name, int id_width, int text_width);
TABULA_API TableHandle *TABULA_CALL gdOpenStd(const char *name, int unused1, int unused2);
TABULA_API TableHandle *TABULA_CALL gdOpen(const char *name, int unused1, int unused2);
TABULA_API void TABULA_CALL gdClose(TableHandle *h);

/* Fields of the current record. */
TABULA_API int32_t TABULA_CALL gdFieldRef(TableHandle *h, const char *field_name);
TABULA_API int TABULA_CALL gdFieldWidth(TableHandle *h, int32_t field);
TABULA_API char TABULA_CALL gdFieldType(TableHandle *h, int32_t field);
TABULA_API const char *TABULA_CALL gdFieldValueStr(TableHandle *h, int32_t field);
TABULA_API const char *TABULA_CALL gdFieldValueStrTrimmed(TableHandle *h, int32_t field);
TABULA_API double TABULA_CALL gdFieldValueDouble(TableHandle *h, int32_t field);
TABULA_API int32_t TABULA_CALL gdFieldValueLong(TableHandle *h, int32_t field);
TABULA_API int TABULA_CALL gdFieldValueChar(TableHandle *h, int32_t field);
TABULA_API int TABULA_CALL gdSetFieldValueStr(TableHandle *h, int32_t field, const char *text);
TABULA_API int TABULA_CALL gdSetFieldValueDouble(TableHandle *h, int32_t field, double value);
TABULA_API int TABULA_CALL gdSetFieldValueLong(TableHandle *h, int32_t field, int32_t value);
TABULA_API int TABULA_CALL gdSetFieldValueChar(TableHandle *h, int32_t field, char c);

/* Records and navigation. */
TABULA_API int32_t TABULA_CALL gdRecno(TableHandle *h);
TABULA_API int32_t TABULA_CALL gdGetBookmark(TableHandle *h);
TABULA_API int TABULA_CALL gdSetBookmark(TableHandle *h, int32_t bookmark);
TABULA_API void TABULA_CALL gdFreeBookmark(TableHandle *h, int32_t bookmark);
TABULA_API int TABULA_CALL gdGoRecno(TableHandle *h, int32_t recno);
TABULA_API int TABULA_CALL gdGoTop(TableHandle *h);
TABULA_API int TABULA_CALL gdGoBottom(TableHandle *h);
TABULA_API int TABULA_CALL gdSkip(TableHandle *h, int32_t n);
TABULA_API int TABULA_CALL gdEof(TableHandle *h);
TABULA_API int TABULA_CALL gdBof(TableHandle *h);
TABULA_API int32_t TABULA_CALL gdReccount(TableHandle *h);
TABULA_API int TABULA_CALL gdSeekStr(TableHandle *h, const char *key);
TABULA_API int TABULA_CALL gdSeekDouble(TableHandle *h, double key);
TABULA_API int TABULA_CALL gdFound(TableHandle *h);
TABULA_API int TABULA_CALL gdAddNew(TableHandle *h);
TABULA_API void TABULA_CALL gdUpdate(TableHandle *h);
TABULA_API void TABULA_CALL gdEdit(TableHandle *h);
TABULA_API void TABULA_CALL gdBlank(TableHandle *h);
TABULA_API int TABULA_CALL gdClone(TableHandle *h);
TABULA_API int TABULA_CALL gdDelete(TableHandle *h);
TABULA_API int TABULA_CALL gdDeleted(TableHandle *h);
TABULA_API int TABULA_CALL gdRecall(TableHandle *h);
/* gdPack and gdEmpty: 0; -2 when a lock was refused (nothing changed); -1 on
 * a failure that left the table as it was; TABULA_INDEXES_STALE when records
 * were moved or removed but the indexes not rebuilt. No lock is held after
 * either returns. */
TABULA_API int TABULA_CALL gdPack(TableHandle *h);
TABULA_API int TABULA_CALL gdEmpty(TableHandle *h);

/* Index slots and bulk modes. */
TABULA_API int TABULA_CALL gdSetIndex(TableHandle *h, const char *index_file);
TABULA_API int TABULA_CALL gdIndexOn(TableHandle *h, const char *expression,
                                     const char *index_file);
TABULA_API int TABULA_CALL gdSetOrder(TableHandle *h, int slot);
TABULA_API int TABULA_CALL gdReindex(TableHandle *h);
/* gdIndexOn over an existing file, gdReindex and gdEndPopulate rebuild an
 * existing index file in place (the same file, under its index lock), so
 * other processes that have it open see the new tree on their next lock. */
TABULA_API int TABULA_CALL gdStartScan(TableHandle *h);
/* Ends a scan: the table is open shared again with every slot reopened, and
 * the indexes of slots 2 and up (closed during the scan) are rebuilt first
 * when the scan wrote, appended or packed. 0, 1 or -1 as buffering is switched
 * off; TABULA_INDEXES_STALE when one of those rebuilds failed or its lock was
 * refused. */
TABULA_API int TABULA_CALL gdEndScan(TableHandle *h);
TABULA_API int TABULA_CALL gdStartPopulate(TableHandle *h);
/* Ends a populate: the table is open shared again, the indexes of slots 2 and
 * up are rebuilt and slot 1's "SECTION+ID" index is made again. Slot 1's
 * reference number; -1 when the table did not open again or the handle has
 * no slot 1; TABULA_INDEXES_STALE when an index could not be rebuilt (a
 * refused lock leaves slot 1's file attached as it was). */
TABULA_API int TABULA_CALL gdEndPopulate(TableHandle *h);

/* Element tables and text import (no handle). */
TABULA_API int TABULA_CALL gdCreate(const char *name, int unused, int text_width, int link);
TABULA_API int TABULA_CALL gdCreate3D(const char *name, int unused, int text_width, int link);
TABULA_API void TABULA_CALL gdCreateFrom(const char *table_name, const char *structure_file);
TABULA_API int TABULA_CALL gdAppendFile(const char *table_name, const char *data_file);

/* ---- Extensions ---------------------------------------------------------- */

/* Every message of the library (error reports, the lock question, the import
 * messages, fatal texts) goes to the message handler with its exact caption and
 * text. On Windows the default shows a modal message box owned by the active
 * window (and the fatal exit is the system's fatal application exit). Elsewhere
 * the default handler writes to standard error; it asks questions on the
 * controlling terminal when there is one and answers No when there is none. */
enum {
  TABULA_MESSAGE_ERROR = 1,    /* error report: OK button, stop icon */
  TABULA_MESSAGE_QUESTION = 2, /* Yes/No question, question icon ("Access denied. Retry?") */
  TABULA_MESSAGE_NOTICE = 3,   /* plain OK box (the import messages) */
  TABULA_MESSAGE_FATAL = 4     /* fatal-exit text; the process ends after the handler returns */
};
enum { TABULA_ANSWER_OK = 1, TABULA_ANSWER_YES = 6, TABULA_ANSWER_NO = 7 };
typedef int(TABULA_CALL *TabulaMessageHandler)(void *context, int kind, const char *caption,
                                               const char *text);
/* Installs handler (NULL restores the default). */
TABULA_API void TABULA_CALL tabula_set_message_handler(TabulaMessageHandler handler,
                                                       void *context);

/* Receives one problem that tabula_check_index found: the index block it was
 * found in (0 for the header or for a problem with the records) and a
 * description of one line. */
typedef void(TABULA_CALL *TabulaCheckCallback)(void *context, int32_t block,
                                               const char *problem);
/* Verifies the index of slot `slot` (counted from 1) of the handle against its
 * table: the tree well formed (key counts, key and record-number order,
 * separators, no block outside the file or reached twice) and every record's
 * current key present exactly once (a unique index holds one record per key).
 * Each problem goes to `callback` (which may be NULL). The index file and the
 * table are only read; the current record stays. Returns the number of
 * problems found, or -1 when the check could not run (no such slot, the index
 * is not open, a read failed or a lock was refused). */
TABULA_API int TABULA_CALL tabula_check_index(TableHandle *h, int slot,
                                              TabulaCheckCallback callback, void *context);

/* A refused lock that may wait is tried ten times, with this pause between the
 * attempts (1000 milliseconds unless changed), before the user is asked
 * "Access denied. Retry?". A negative value keeps the pause. Returns the
 * pause that was in force. */
TABULA_API int32_t TABULA_CALL tabula_set_lock_pause(int32_t milliseconds);

/* Replaces the engine's work arena (the one block that index building, sorting
 * and pack borrow from, and that holds the scan buffers) with a block of
 * `bytes` bytes; the engine starts first if it has not yet. The default arena
 * is 64,512 bytes; a larger one lets a big index build sort in memory or merge
 * far fewer runs. Buffered records of open tables are written back first.
 * Returns the size obtained, 0 for bytes 0 (no arena: sorting and pack then
 * fail), -1 when writing back buffered records failed (the old arena stays),
 * -2 when no block of that size could be had (the engine then runs without an
 * arena) or when bytes is negative (nothing changes). */
TABULA_API int32_t TABULA_CALL tabula_set_work_arena(int32_t bytes);

/* Keeps copies of up to about `bytes` / 528 index nodes in memory (528 bytes
 * each: the 512-byte node and its place), so that seeks and skips over a large
 * index read their nodes from memory instead of the file. Off (0) unless
 * changed. A copy is used only while the index is unchanged: the update count
 * that every seek and skip reads under the index lock (as without the cache)
 * shows a change by another process, and then none of the index's copies is
 * used again. Files, locks and results are the same with and without it.
 * Replacing the cache drops what it held. Returns the bytes in use (the entry
 * count is a power of two, so up to half of `bytes` may go unused), 0 for a
 * size below one entry (no cache), -2 for a negative size or when no block of
 * that size could be had (the engine then runs without the cache). */
TABULA_API int32_t TABULA_CALL tabula_set_node_cache(int32_t bytes);

/* ---- Memo texts ---------------------------------------------------------- */

/* A table with memo fields (type "M") keeps their texts in the memo file
 * beside it: the table's name with ".DBT", in blocks of 512 bytes, each text
 * ending with two 0x1A bytes. The field itself holds the number of the text's
 * first block (right-aligned digits; blank for no text), which is what
 * gdFieldValueStr shows. The memo file is opened by the first of these calls
 * on a table and stays open until gdClose. */

/* Reads the whole text of memo field `field` (a reference of this handle's
 * table, from gdFieldRef) of the current record into the host's `buffer` of
 * `capacity` bytes: at most capacity - 1 bytes of the text and a terminating
 * zero (nothing when buffer is NULL or capacity is 0 or less). The buffer
 * stays the host's; the library keeps nothing of it. Returns the text's length
 * in bytes, without the zero, whatever the capacity: a call with capacity 0
 * learns the size, and one with length + 1 gets the whole text (a result of
 * capacity or more means the copy was cut). The bytes are the stored ones (a
 * text may hold zero bytes: the length says where it ends). 0 for a blank
 * field, also on the end-of-file position. A text without its end marker ends
 * at the end of the memo file. -1 after the error was shown: 270 the field is
 * not a memo field of this table, 120 the memo file cannot be opened, 140 the
 * field holds something other than a block number, a block number past the
 * end of the memo file, or a read failed, 200 a table whose version byte
 * gives its memo file a later layout (only the version bytes 0x83 and 0x03
 * are read). The current record and the locks stay as they were. */
TABULA_API int32_t TABULA_CALL tabula_memo_read(TableHandle *h, int32_t field, char *buffer,
                                                int32_t capacity);

/* Stores `length` bytes of `text` (length -1: text is zero-terminated) as the
 * new text of memo field `field` of the current record. The text is appended
 * to the memo file as new blocks (the blocks of the field's earlier text are
 * not reused), the field is set to the first of them, and the record is
 * written as gdSetFieldValueStr writes it (under its record lock, the indexes
 * kept). The memo file's next free block number (its first four bytes) is
 * read and advanced under the table's record count lock, taken for the call
 * unless this process holds it or the whole table, so that processes writing
 * texts at once never take the same blocks; a record lock held is given up
 * before the count lock is waited for and taken again by the record write.
 * On the end-of-file position (no record) nothing is written and the result
 * is 0, as with the field setters. Returns 0; -1 after the error was shown
 * (those of tabula_memo_read; 640 a text over 32767 bytes; 160 a text holding
 * the byte 0x1A, a table or memo file that is read-only, or a failed write;
 * the record's own write errors), with the record left as it was; -2 a lock
 * was refused; -3 a unique index refused the record (the new blocks then stay
 * unused). */
TABULA_API int TABULA_CALL tabula_memo_write(TableHandle *h, int32_t field, const char *text,
                                             int32_t length);

/* ---- Expressions: checking and evaluating ---------------------------------- */

/* The dBASE expressions that index keys are written in (field names, 'text'
 * and "text", numbers, .T. and .F., + - * / ^ **, = <> # < > <= >= $, .NOT.
 * .AND. .OR., parentheses, and the functions STOD CTOD DTOS DTOC DATE DAY
 * MONTH YEAR DELETED DEL IIF RECCOUNT RECNO STR SUBSTR TIME UPPER VAL TRIM)
 * can be checked against a table and evaluated on its current record. Field
 * names are those of the handle's table; ALIAS->FIELD names a field of
 * another open table by that table's name (without ".DBF"), as in keys.
 * Types are reported by letter: 'C' text, 'N' number, 'D' date, 'L'
 * logical. */

/* Checks whether `expression` reads on the handle's table, creating nothing
 * (no file, nothing kept; the current record and its fields stay as they
 * were). Each of type, length, why and position may be NULL.
 * Returns 0 when the expression reads: *type is its type letter and *length
 * the length of its value: for 'C' the bytes of the text it gives on a blank
 * record (the key length an index on it would have; -1 when that evaluation
 * failed, after the evaluator's message: 515 for STOD or CTOD of a blank
 * text, 540 for a value too long), 8 for 'N' (a double) and 'D'
 * ("CCYYMMDD"), 1 for 'L'.
 * Returns the error code of the reason when it is refused, and writes the
 * reason (a text of one line, such as "No field COLOR in PLOTS.DBF" or
 * "The operands of + have the wrong type") into `why`, a buffer of the
 * caller of `why_size` bytes (cut to fit, always terminated when why_size is
 * above 0), and into *position the byte offset in `expression`, from 0, at
 * which the fault was found: the start of the unknown name, the operator or
 * function whose operands have the wrong types, the character that was not
 * understood, the end of the text for an incomplete one (-1 when not known).
 * The codes: 510 no expression (NULL), 530 the expression is not complete,
 * 540 too long for the expression buffer (reported as well), 550 operands or
 * a field of the wrong type (C + N; a memo field), 560 ")" missing, 570
 * unknown function, 575 unknown operator, 580 unknown field name, table or
 * value, 590 unterminated text, 595 wrong number of arguments. A refused
 * expression is the answer, not a failure: nothing is reported (except 540).
 * Returns -1 when the handle names no open table (nothing reported, as with
 * the gd calls). */
TABULA_API int TABULA_CALL tabula_expression_check(TableHandle *h, const char *expression,
                                                   char *type, int32_t *length, char *why,
                                                   int32_t why_size, int32_t *position);

/* A compiled expression: made by tabula_expression_compile, evaluated any
 * number of times, freed by the host with tabula_expression_free. */
typedef struct TabulaExpression TabulaExpression;

/* Compiles `expression` against the handle's table once, for evaluation on
 * record after record. Returns the compiled expression, owned by the host;
 * NULL when the handle names no open table (nothing reported) or when the
 * expression is refused: the reason is reported with the code that
 * tabula_expression_check would return, the reason's text and the lines
 * "Expression:" and the expression. RECNO(), RECCOUNT(), DELETED() and DEL()
 * are those of the handle's table. The compiled expression does not keep the
 * text. Closing a table it reads does not free it: its evaluations then fail
 * (below) until the host frees it. */
TABULA_API TabulaExpression *TABULA_CALL tabula_expression_compile(TableHandle *h,
                                                                   const char *expression);

/* Evaluates the expression on the current records of the tables it reads,
 * as their record buffers stand (what the field reads give; at end of file
 * and in an empty table every field is blank and RECNO() is the record count
 * + 1). Returns the type letter of the value ('C', 'N', 'D' or 'L'), or -1
 * after a reported failure: a table it reads was closed (500, the
 * expression's text as context; also when another table has since been
 * opened under the same number), 515 STOD or CTOD of a text that is no date,
 * 540 a value too long; -1 without a report for a NULL expression.
 * The value is copied out (the engine's own buffer is overwritten by the next
 * evaluation, key or field read):
 *   'C'  text: its bytes and a zero byte into `text`;
 *   'D'  text: "CCYYMMDD" (eight blanks for the blank date) into `text`,
 *        and *number the julian day number (1.0E+100 for the blank date, 0
 *        for a text that is no date, as gdFieldValueDouble gives);
 *   'N'  *number the value; `text` gets the empty text;
 *   'L'  *number 1 for true and 0 for false; `text` gets "T" or "F".
 * `text` is a buffer of the caller of `size` bytes; a value that does not fit
 * is cut to size - 1 bytes and terminated (nothing is written when size is
 * 0). *length receives the whole value's length in bytes (0 for 'N'), so
 * *length >= size says the text was cut. A text may hold zero bytes of its
 * own (a field that does): *length counts them. text, length and number may
 * each be NULL. No record is written; the current records and the selected
 * table stay. */
TABULA_API int TABULA_CALL tabula_expression_evaluate(TabulaExpression *expression, char *text,
                                                      int32_t size, int32_t *length,
                                                      double *number);

/* Frees a compiled expression (NULL: nothing); it may be freed before or
 * after the tables it reads are closed. It must not be used afterwards. */
TABULA_API void TABULA_CALL tabula_expression_free(TabulaExpression *expression);

#ifdef __cplusplus
}
#endif

#endif /* TABULA32_H */
