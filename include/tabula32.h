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

/* ---- Introspection, the last error and the version ----------------------- */

/* The library's version, "MAJOR.MINOR.PATCH", and the same as one number
 * (MAJOR * 1000000 + MINOR * 1000 + PATCH), as this header was published with
 * the library. A host compares them with tabula_version() to find out which
 * library it was loaded with. */
#define TABULA_VERSION "0.1.0"
#define TABULA_VERSION_NUMBER 1000

/* The version of the library in use, "MAJOR.MINOR.PATCH" (TABULA_VERSION of
 * the header it was built with). The text is the library's, constant, valid
 * for as long as the library is loaded. Needs no handle and no engine start. */
TABULA_API const char *TABULA_CALL tabula_version(void);

/* The three structures below are filled by the calls that take them. Before
 * the call the host sets `size` to sizeof the structure as its header declares
 * it; the library fills the members it knows that fit in that size, sets
 * `size` to the bytes it filled and leaves any bytes after them as they were.
 * A later version may add members at the end only, so a host built against
 * this header keeps working with a later library, and a host built against a
 * later header reads `size` back to see which members an earlier library
 * filled. A size below that of this version's structure (the ..._SIZE_1
 * macros) is refused. Texts are copied into the structure, zero-terminated:
 * nothing in them points into the library, and they stay valid after the
 * table is closed.
 *
 * The calls only read what the engine already holds about the open table (no
 * file is read, no lock taken, the current record and the controlling index
 * stay), except tabula_table_info's record count, which is gdReccount's.
 * The refusals of a host's arguments (an invalid handle, a position or slot out
 * of range, a null pointer, a size too small) return -1 without a message and
 * leave the last error as it was, like the gd calls that take a field
 * reference or a slot. */

/* One field of a table, by position (0 for the first field). */
typedef struct TabulaFieldInfo {
  int32_t size;     /* in: sizeof(TabulaFieldInfo); out: bytes filled */
  char name[11];    /* the name as the table's header holds it, zero-terminated */
  char type;        /* type letter as the header holds it: C N F D L M (others kept) */
  int32_t width;    /* bytes in the record */
  int32_t decimals; /* decimals as the header holds them (0 for a C field) */
  int32_t ref;      /* the field reference the gd field calls take */
} TabulaFieldInfo;
#define TABULA_FIELD_INFO_SIZE_1 28

/* The field count of the handle's table; -1 for an invalid handle. */
TABULA_API int TABULA_CALL tabula_field_count(TableHandle *h);

/* Fills *info with field `position` (0 .. tabula_field_count - 1) of the
 * handle's table. 0; -1 when refused (see above). */
TABULA_API int TABULA_CALL tabula_field_info(TableHandle *h, int position, TabulaFieldInfo *info);

/* The handle's table. */
typedef struct TabulaTableInfo {
  int32_t size;          /* in: sizeof(TabulaTableInfo); out: bytes filled */
  int32_t field_count;   /* fields of the table */
  int32_t record_count;  /* gdReccount: records, deleted ones included */
  int32_t record_length; /* bytes per record: the deletion flag and the fields,
                            or the longer length a header states and the file
                            bears out (bytes after the fields) */
  int32_t header_length; /* bytes before the first record, as the header says */
  /* The date of the last update as the header held it when the table was
   * opened: year 1900 + the header's year byte, month and day as the header
   * holds them (not checked; another program may write 0 or values out of
   * range). A close of a table that was written sets it to the day. */
  int32_t year, month, day;
  /* The file opened: the host's name, its file part in upper case, ".DBF"
   * added when it has no extension. */
  char file_name[TABULA_NAME_LENGTH];
} TabulaTableInfo;
#define TABULA_TABLE_INFO_SIZE_1 292

/* Fills *info with the handle's table. 0; -1 when refused (see above), or
 * after a failure to find the record count, which was reported. */
TABULA_API int TABULA_CALL tabula_table_info(TableHandle *h, TabulaTableInfo *info);

/* The index of one slot. */
typedef struct TabulaIndexInfo {
  int32_t size;       /* in: sizeof(TabulaIndexInfo); out: bytes filled */
  int32_t key_length; /* bytes of a key in the index (8 for N and D keys) */
  int32_t unique;     /* 1 a unique index (one record per key), else 0 */
  char key_type;      /* 'C' text, 'N' numeric, 'D' date keys */
  /* The file opened: the slot's name, its file part in upper case, ".NDX"
   * added when it has no extension. */
  char file_name[TABULA_NAME_LENGTH];
  char key_expression[257]; /* the key expression as the index file holds it
                               (at most 256 characters) */
} TabulaIndexInfo;
#define TABULA_INDEX_INFO_SIZE_1 532

/* Fills *info with the index of slot `slot` (1 .. h->slot_count) of the
 * handle. 0; -1 when refused (see above), also when the slot's index is not
 * open (after a reopen that failed, and during a scan for slots 2 and up). */
TABULA_API int TABULA_CALL tabula_index_info(TableHandle *h, int slot, TabulaIndexInfo *info);

/* The last error report, in the manner of errno: every error the library
 * reports (the message of kind TABULA_MESSAGE_ERROR, whatever handler shows
 * it, or none) is recorded before its message is shown, and stays until the
 * next report or tabula_clear_last_error. Successful calls do not clear it;
 * neither do -2 (a refused lock is not an error report: the question
 * "Access denied. Retry?" and its answer leave it as it was), the import
 * notices, nor the refusals of a host's arguments that return without a
 * message. A host that wants to know whether one call reported clears the
 * record before the call. The message handler may call these four (and
 * tabula_version) for the report it is showing; the record of a fatal error
 * (900, 920, 950) is there for a FATAL handler to read before the process
 * ends. */

/* The error code of the last report (the number after "Error #:"), 0 when
 * there has been none since the start or the last clear. */
TABULA_API int TABULA_CALL tabula_last_error(void);

/* The message of the last report's code from the error table ("Opening
 * File"); "" when there is no report or the code has no message. Constant
 * text of the library, valid while the library is loaded. */
TABULA_API const char *TABULA_CALL tabula_last_error_message(void);

/* Context line `line` (from 0) of the last report, as its message showed it
 * (the file name, the key expression, "File Name Too Long", ...); NULL past
 * the last line, for a negative line and when there is no report. The text is
 * the library's and stays valid until the next report or clear. */
TABULA_API const char *TABULA_CALL tabula_last_error_context(int line);

/* Forgets the last report: tabula_last_error returns 0 until the next one. */
TABULA_API void TABULA_CALL tabula_clear_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* TABULA32_H */
