/*
 * tabula32.h: the public C interface of the TABULA32 table-storage library.
 *
 * A host opens or creates a table and receives a TableHandle; every later call on
 * that table passes the handle back, and gdClose ends it. The notes below hold
 * for every call; each prototype's comment says what is particular to it.
 *
 * RESULTS
 *   0   success.
 *   -1  failure, reported through the message handler where it was found
 *       ("Error #:  120 / Opening File / PLOTS.DBF"); a NULL or refused
 *       handle (see NAMES) is refused without a message.
 *   -2  a lock was refused: another process held it through ten attempts
 *       (tabula_set_lock_pause apart) and the user (or the handler) answered
 *       No to "Access denied. Retry?". Not reported as an error.
 *   -3  from gdSkip only: the current record has no key in the controlling
 *       index (the index is stale; gdReindex). The engine's code for a
 *       duplicate key refused by a unique index is also -3, but no call here
 *       returns it: a record whose key a unique index (one that gdSetIndex
 *       opened) already holds is stored and left out of that index.
 *   -4  TABULA_INDEXES_STALE (below), from gdPack, gdEmpty, gdEndScan and
 *       gdEndPopulate.
 * Small positive results mean different things in different families; each
 * comment names its own:
 *   navigation (gdGoTop, gdGoBottom, gdGoRecno, gdSkip): 3 end of file (gdEof
 *     1; also an empty table), and from gdSkip 1 ran past the first record
 *     (the table is on the first record, gdBof 1);
 *   the seek flag (gdSeekStr, gdSeekDouble, gdFound; TableHandle.found):
 *     1 found, 2 found on a prefix (the search text is shorter than the key and
 *     equals its start), 0 not found or failed. Here 1 is success and 0 is
 *     no record; they are not the navigation codes;
 *   gdSetBookmark: 1 for a record number of 0 or less (no record);
 *   gdSetIndex, gdIndexOn: 1 every slot in use, 2 the index could not be
 *     opened or created; gdSetOrder: 1 no such slot;
 *   gdCreate, gdCreate3D: 1 created, 0 not (the reverse of the rest);
 *   gdAppendFile: when the table cannot be opened, the answer to its "Error
 *     opening DBF file" notice (1 from the default handler).
 *
 * NUMBERING
 *   Field references come from gdFieldRef: the table's database reference
 *   number x 65,536 + the field's position counted from 0, so 0 is a valid
 *   reference (the first field of the first table) and -1 is no field. A
 *   reference names its own table, whichever handle it is passed with. It
 *   stays valid while that table is open (after the close, the number may go
 *   to a table opened later, whose field the reference then names).
 *   gdStartScan, gdEndScan, gdStartPopulate and gdEndPopulate reopen the
 *   table and may give it another number: take references again after them.
 *   Index slots count from 1 (1 to slot_count, at most 15; slot k is
 *   slots[k - 1]); slot 0 of gdSetOrder is record-number order.
 *   Record numbers count from 1 in file order (gdRecno, gdGoRecno,
 *   bookmarks); gdPack and gdEmpty renumber the records that remain.
 *
 * THE CURRENT RECORD
 *   Each table has one record buffer. Field reads read it; field writes change
 *   it and store the record at once (record lock, every open index's key),
 *   but only while a record is current: one read, appended or reached by a
 *   move. On the end-of-file position (after an open or create, a move past
 *   the last record, gdPack, gdEmpty; gdEof 1), after gdSetBookmark of 0 or
 *   less, and after a failed read or append, a write changes the buffer only
 *   and is not stored, and the setter still returns 0. The open calls leave
 *   the table on the end-of-file position with gdRecno 1: begin with gdGoTop,
 *   not gdSkip (which in record order counts from record 1, and in index
 *   order stays at the end). Deleted records are visited like the others.
 *   During a scan or a populate, writes may be held in record buffers; they
 *   reach the file at the latest when the bracket ends or the table closes.
 *   A table or index file that can only be read opens as usual; every change
 *   fails with error 160 and -1 before anything is changed.
 *
 * THE SHARED TEXT BUFFER
 *   gdFieldValueStr and gdFieldValueStrTrimmed return one static buffer,
 *   shared by all handles and overwritten (and trimmed in place) by the next
 *   call of either. Copy the text before the next one:
 *   printf("%s %s", gdFieldValueStrTrimmed(h, a), gdFieldValueStrTrimmed(h, b))
 *   prints one of the two values twice.
 *
 * WHAT ENDS THE PROCESS
 *   After the message, the fatal exit ends the process (the call never
 *   returns) on:
 *   - an invalid field reference given to a setter (gdSetFieldValueStr,
 *     ...Double, ...Long, ...Char): -1, or a reference that names no open
 *     table or a position past its table's fields, gives error 950
 *     "Overwritten Memory" ("Illegal Field Reference Number"). gdFieldRef
 *     returns -1 without a message for an unknown name, so check its result
 *     before writing. The readers return defaults for such a reference
 *     instead (see each);
 *   - memory: error 900 "Out of Memory", and error 920 "Memory Allocation
 *     Error" when a process-wide pool is full: more than 165 open tables,
 *     105 open indexes or 122 index node buffers;
 *   - error 950 from the engine's own consistency checks (a table file whose
 *     length cannot be read, a broken internal structure).
 *
 * THREADS AND RE-ENTRY
 *   The library is single-threaded and not reentrant: call it from one thread
 *   (or serialise every call; its state is process-wide, none of it per
 *   thread). Processes share tables and indexes through byte-range locks.
 *   The message handler (tabula_set_message_handler) is called on that thread
 *   inside the call that has something to say, while that call holds its
 *   locks and half-done state. It may show or log the text, save the host's
 *   own data, and call tabula_set_message_handler and tabula_set_lock_pause;
 *   it must not call any other function of this library. Its answer: OK for
 *   TABULA_MESSAGE_ERROR and NOTICE (an error report answered 0 is taken as a
 *   box that could not be shown and ends the process with "Not enough memory
 *   to display error message."); for QUESTION, TABULA_ANSWER_NO or 0 refuses
 *   the lock (-2) and any other answer tries it ten times more; for FATAL the
 *   answer is ignored and the process ends when the handler returns. A
 *   handler must not leave by longjmp or an exception: the interrupted call
 *   would never give up its locks or finish its files. A FATAL handler in
 *   particular must not longjmp back into the host to go on calling the
 *   library: after a fatal error the engine cannot go on, and the process is
 *   to end.
 *   A host that may run without a desktop (a Windows service, a scheduled
 *   task) must install a message handler: the Windows default shows modal
 *   message boxes, which there nobody can answer (the call waits) or which
 *   cannot be shown (an error report then ends the process, as above). The
 *   default elsewhere writes to standard error and answers questions No when
 *   there is no terminal.
 *
 * NAMES
 *   Table names are file names completed with ".DBF" when they have no
 *   extension, index names with ".NDX"; the file's own name is upper-cased
 *   ("plots" makes "PLOTS.DBF"), the directory part is kept as written, and an
 *   existing file of another case ("plots.dbf") is found. The open and
 *   create calls refuse names of 256 characters or more. Pass gdOpen,
 *   gdCreate and gdCreate3D a name without extension (the index is the name
 *   + ".NDX"). Creating a table (gdCreateStd, gdCreate, gdCreate3D,
 *   gdCreateFrom) replaces any file of that name and first closes a table of
 *   that name open in this process: its handles are refused from then on
 *   (each call's refusal is its failure result; gdEof and gdBof give 1;
 *   gdClose only frees the handle).
 *   Field names are matched exactly first, then ignoring case.
 *
 * LAYOUTS
 *   Rows are name, type, width and decimals (0 when not given); the width
 *   arguments are taken as 16-bit values, and a width below 1 becomes 1.
 *   gdCreateStd (name, id_width, text_width): ID C id_width, AREA N 17 5,
 *     PERIMETER N 17 5, and TEXT C text_width only when text_width is above 0
 *     (gdCreateStd ("plots", 8, 0): record length 43).
 *   gdCreate (name, unused, text_width, link), the plane element table:
 *     SECTION C 1, ID C 10, DESCR C 20, ECOLOR N 4, LAYER C 10, ELINE N 4,
 *     VX1, VY1, VX2, VY2, RAD (each N 17 5), then TEXT C text_width when
 *     text_width is not 0, then EXTLINK N 10 when link is not 0: 11 fields,
 *     record length 135, without the last two.
 *   gdCreate3D, the spatial element table: as gdCreate with the coordinates
 *     VX1, VY1, VZ1, VX2, VY2, VZ2, RAD, RADX, RADY (each N 17 5): 15 fields,
 *     record length 203, without TEXT and EXTLINK.
 *   Both element tables are kept in the order of their index, the file of the
 *   table's name + ".NDX" with the key TABULA_ELEMENT_KEY (not unique).
 *
 * TEXT FILES (gdCreateFrom, gdAppendFile)
 *   Both are read a value at a time: a value ends at a tab or a line feed
 *   (a carriage return before a line feed is dropped); a value too long for
 *   its buffer is cut, the character after the cut is dropped and the rest
 *   is the next value.
 *   Structure file: the field count, then four values per field: name (its
 *   first 10 characters, upper-cased, cut at the first that is not a letter,
 *   digit or "_"), type (its first character, upper-cased; any but C N F D L
 *   M gives C), width and decimals (decimal integers). N and F fields are at
 *   most 19 wide with at most width - 2 decimals; D is 8 wide, L 1, M 10 (an
 *   M field also makes the .DBT memo file beside the table). Values longer
 *   than 255 characters are cut. Missing values at the end read as empty (a
 *   C field of width 1 with no name). Example, one value a line:
 *   "2" "NAME" "C" "30" "0" "QTY" "N" "8" "2" gives NAME C 30 and QTY N 8 2.
 *   Data file: one record per line (an empty line appends a blank record;
 *   the last line needs no line feed), its values separated by tabs and
 *   stored into the fields in field order as text, exactly as read (left
 *   aligned, cut to the width). Values beyond the last field are ignored;
 *   missing ones leave their fields blank. A value of more than 299
 *   characters is cut after 299.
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

/* Handles, open, create and close. gdCreateStd, gdOpenStd and gdOpen (and
 * gdAppendFile) set the process-wide settings that make record reads take no
 * lock and let a refused lock wait and ask (RESULTS, -2). Each handle they
 * return starts with found 0 and keeps at most 259 characters of the name. */

/* Creates the table `name` in the standard layout (LAYOUTS above), replacing
 * any file of that name, and opens it shared. Returns its handle, with no
 * index slot, on the end-of-file position of the empty table; NULL after the
 * error (a name too long, the file not created or written). */
TABULA_API TableHandle *TABULA_CALL gdCreateStd(const char *name, int id_width, int text_width);
/* Opens the table `name` shared; a file that can only be read opens for
 * reading. The two int arguments are not used. Returns a handle with no
 * index slot, on the end-of-file position; NULL after the error (120 the file
 * does not open, 200 not a table of this layout, 260 records too long). */
TABULA_API TableHandle *TABULA_CALL gdOpenStd(const char *name, int unused1, int unused2);
/* Opens the element table `name` (no extension) as gdOpenStd does, with its
 * index in slot 1 (order 1, controlling): the file name + ".NDX" is opened
 * when it exists, else created with the key TABULA_ELEMENT_KEY from the
 * table's records. Returns the handle; NULL when the table or its index could
 * not be opened or made (making it on a table without the fields SECTION and
 * ID: error 300), the table then closed again. */
TABULA_API TableHandle *TABULA_CALL gdOpen(const char *name, int unused1, int unused2);
/* Writes back what is pending, closes the table's indexes, writes the
 * header's date and record count (unless the file is read-only), gives up the
 * table's locks and frees the handle, which is invalid afterwards. No result:
 * a failed step has been reported. A refused handle is only freed; NULL is
 * ignored. */
TABULA_API void TABULA_CALL gdClose(TableHandle *h);

/* Fields of the current record. An invalid reference (-1, or one that names
 * no open table or a position past its table's fields) makes each reader
 * return the default it names, without a message. */

/* The reference of the field `field_name` of the handle's table: the name up
 * to its first blank and at most 10 characters (a longer name is cut), found
 * exactly first, else ignoring case. -1 for no such field (no message) and
 * for a refused handle. */
TABULA_API int32_t TABULA_CALL gdFieldRef(TableHandle *h, const char *field_name);
/* The field's width; -1 for an invalid reference. */
TABULA_API int TABULA_CALL gdFieldWidth(TableHandle *h, int32_t field);
/* The field's type letter as the table file holds it (C, N, F, D, L or M in
 * tables this library makes); 0 for an invalid reference. */
TABULA_API char TABULA_CALL gdFieldType(TableHandle *h, int32_t field);
/* The field's text as stored, blanks included: its width in characters (at
 * most the first 256), terminated, in the shared text buffer (THE SHARED TEXT
 * BUFFER above; do not free it). NULL for an invalid reference or a refused
 * handle. */
TABULA_API const char *TABULA_CALL gdFieldValueStr(TableHandle *h, int32_t field);
/* As gdFieldValueStr, with the trailing blanks removed in place in the same
 * buffer. */
TABULA_API const char *TABULA_CALL gdFieldValueStrTrimmed(TableHandle *h, int32_t field);
/* The field read as a number: leading blanks, a sign, digits, decimals and an
 * exponent of its text (0.0 when it holds no number); for a D field its julian
 * day number, 1.0E+100 for a blank date and 0.0 for one that is not valid.
 * 0.0 for an invalid reference. */
TABULA_API double TABULA_CALL gdFieldValueDouble(TableHandle *h, int32_t field);
/* The field's text read as a 32-bit integer: leading blanks, a sign and
 * digits, the rest ignored ("12.7" gives 12), saturating beyond 32 bits. 0 for
 * an invalid reference. */
TABULA_API int32_t TABULA_CALL gdFieldValueLong(TableHandle *h, int32_t field);
/* The field's first character, sign-extended (a byte above 127 gives a
 * negative value); 0 for an invalid reference. */
TABULA_API int TABULA_CALL gdFieldValueChar(TableHandle *h, int32_t field);
/* Field writes: each changes the field in the record buffer and, when a
 * record is current (THE CURRENT RECORD above), stores the record at once
 * under its lock with every open index's key brought up to date. 0 (also when
 * no record is current and nothing was stored); -1 after an error (160 for a
 * read-only file) or for a refused handle; -2 when the record's or an index's
 * lock was refused. An invalid reference ends the process (error 950): check
 * gdFieldRef's result first.
 *   gdSetFieldValueStr: the text left-aligned, cut to the width or padded with
 *     blanks (NULL writes blanks).
 *   gdSetFieldValueDouble: the number right-aligned in the width, rounded to
 *     the field's decimals, all "*" when it does not fit; a D field takes a
 *     julian day number and stores it as CCYYMMDD (blanks for 1.0E+100 or a
 *     number outside 1,721,425 to 5,373,484).
 *   gdSetFieldValueLong: as gdSetFieldValueDouble of the integer.
 *   gdSetFieldValueChar: the character followed by blanks. */
TABULA_API int TABULA_CALL gdSetFieldValueStr(TableHandle *h, int32_t field, const char *text);
TABULA_API int TABULA_CALL gdSetFieldValueDouble(TableHandle *h, int32_t field, double value);
TABULA_API int TABULA_CALL gdSetFieldValueLong(TableHandle *h, int32_t field, int32_t value);
TABULA_API int TABULA_CALL gdSetFieldValueChar(TableHandle *h, int32_t field, char c);

/* Records and navigation. The moves and seeks write a pending change back
 * first. */

/* gdRecno and gdGetBookmark are one function under two names: the current
 * record number; the record count + 1 on the end-of-file position, but 1
 * right after an open; 0 for a refused handle. A bookmark is only this
 * number: nothing is allocated. */
TABULA_API int32_t TABULA_CALL gdRecno(TableHandle *h);
TABULA_API int32_t TABULA_CALL gdGetBookmark(TableHandle *h);
/* Goes to record `bookmark`. 0; 1 for a number of 0 or less (the buffer is
 * blanked and no record is current; gdRecno keeps its number); -1 after an
 * error (140 for a number past the last record, which gdRecno then gives) or
 * for a refused handle. */
TABULA_API int TABULA_CALL gdSetBookmark(TableHandle *h, int32_t bookmark);
/* Does nothing: a bookmark holds nothing to free. */
TABULA_API void TABULA_CALL gdFreeBookmark(TableHandle *h, int32_t bookmark);
/* Goes to record `recno` when 1 <= recno <= gdReccount, else to the top as
 * gdGoTop does. 0; 3 when it went to the top of an empty table; -1 after an
 * error or for a refused handle; -2 an index lock was refused. */
TABULA_API int TABULA_CALL gdGoRecno(TableHandle *h, int32_t recno);
/* Go to the first (gdGoTop) or last (gdGoBottom) record in the controlling
 * index's order, else in record order. 0; 3 on an empty table (the end-of-file
 * position, gdEof and gdBof 1); -1 after an error (335 when the index names a
 * record that does not exist) or for a refused handle; -2 the index's lock
 * was refused. */
TABULA_API int TABULA_CALL gdGoTop(TableHandle *h);
TABULA_API int TABULA_CALL gdGoBottom(TableHandle *h);
/* Moves `n` records on (back for a negative n) in the controlling index's
 * order, else in record order. 0 on a record; 1 it ran past the first record
 * (now on it, gdBof 1); 3 it ran past the last (the end-of-file position,
 * gdEof 1; also on an empty table, and for n >= 0 from the end-of-file
 * position in index order); -1 after an error or for a refused handle; -2 a
 * lock was refused; -3 the current record has no key in the controlling
 * index (rebuild it). */
TABULA_API int TABULA_CALL gdSkip(TableHandle *h, int32_t n);
/* 1 on the end-of-file position, else 0; 1 for a refused handle. */
TABULA_API int TABULA_CALL gdEof(TableHandle *h);
/* 1 after a move ran past the first record or found the table empty, else 0;
 * 1 for a refused handle. */
TABULA_API int TABULA_CALL gdBof(TableHandle *h);
/* The number of records, deleted ones included, read from the file each time
 * unless this process holds the table's count or whole-table lock (so other
 * processes' appends count); -1 for a refused handle. */
TABULA_API int32_t TABULA_CALL gdReccount(TableHandle *h);
/* Seeks `key` in the controlling index (else the table's first open index)
 * and returns the seek flag, kept in h->found for gdFound:
 *   1 a key equals the text over the key's whole length (a longer text is
 *     compared over the key's length);
 *   2 a key begins with the text, which is shorter than the key: "A2" finds
 *     the key "A2      " of a C 8 field with 2, so pad the text to the key's
 *     length to tell an exact match;
 *   0 not found: the table is on the record of the next greater key, or on
 *     the end-of-file position when there is none; 0 also after a failure
 *     (error 380 when the table has no open index, 515 for a text that is not
 *     a valid date on a date index, a refused lock) and for a refused handle.
 * On 1 and 2 the first record of that key in index order is current. On a
 * numeric index the text is read as a number, on a date index as a CCYYMMDD
 * date (its first 8 characters). NULL seeks "". */
TABULA_API int TABULA_CALL gdSeekStr(TableHandle *h, const char *key);
/* As gdSeekStr for a number (a julian day number on a date index): 1 found,
 * 0 not found or failed; never 2. On a character index it finds nothing and
 * does not move: 0. */
TABULA_API int TABULA_CALL gdSeekDouble(TableHandle *h, double key);
/* The seek flag of the last gdSeekStr or gdSeekDouble through this handle (0
 * before the first, and 0 for NULL): h->found, read without the handle frame. */
TABULA_API int TABULA_CALL gdFound(TableHandle *h);
/* Appends a blank record as the new last record (under the record count lock,
 * with its key added to every open index); it becomes current. 0; -1 after an
 * error (160 for a read-only file) or for a refused handle; -2 a lock was
 * refused (nothing appended, no record current). */
TABULA_API int TABULA_CALL gdAddNew(TableHandle *h);
/* gdUpdate and gdEdit are one function under two names. They do nothing:
 * every field write is stored at once. No result. */
TABULA_API void TABULA_CALL gdUpdate(TableHandle *h);
TABULA_API void TABULA_CALL gdEdit(TableHandle *h);
/* Fills the record buffer with blanks, the deletion flag included, without
 * storing it: a field write that follows on the current record stores the
 * whole blank record with that field; a move drops the blanks. No result. */
TABULA_API void TABULA_CALL gdBlank(TableHandle *h);
/* Stores the current record (when one is current) and appends a copy of the
 * record buffer as the new last record, which becomes current. Without a
 * current record the buffer is appended as it is (blank on the end-of-file
 * position). The append's result, as gdAddNew; a failed store of the current
 * record returns its own negative result first. */
TABULA_API int TABULA_CALL gdClone(TableHandle *h);
/* Reads the record gdRecno names, marks it deleted ("*" in its flag byte) and
 * stores it; the table is then on that record. Right after an open (gdRecno
 * 1) that is record 1; elsewhere on the end-of-file position it is the record
 * past the last, which fails with error 140. 0; -1 on any failure, a refused
 * lock included, and for a refused handle. */
TABULA_API int TABULA_CALL gdDelete(TableHandle *h);
/* 1 when the record buffer's deletion flag is "*", else 0 (also on the
 * end-of-file position); -1 for a refused handle. */
TABULA_API int TABULA_CALL gdDeleted(TableHandle *h);
/* As gdDelete, marking the record live again (a blank flag byte). 0; -1 after
 * an error or for a refused handle; -2 a lock was refused. */
TABULA_API int TABULA_CALL gdRecall(TableHandle *h);
/* gdPack removes the records marked deleted, keeping the others in order
 * (renumbered from 1); gdEmpty removes every record, also those another
 * process appended before its lock was had. Both cut the file and rebuild
 * every open index of the table in place, holding the whole table and its
 * indexes locked meanwhile, and leave the table on the end-of-file position
 * (gdEmpty of an empty table changes nothing).
 * gdPack and gdEmpty: 0; -2 when a lock was refused (nothing changed); -1 on
 * a failure that left the table as it was (160 for a read-only file; also for
 * a refused handle); TABULA_INDEXES_STALE when records were moved or removed
 * but the indexes not rebuilt. No lock is held after either returns. */
TABULA_API int TABULA_CALL gdPack(TableHandle *h);
TABULA_API int TABULA_CALL gdEmpty(TableHandle *h);

/* Index slots and bulk modes. */

/* Opens the index file `index_file` (".NDX" added when it has no extension)
 * on the handle's table, attaches it to the next free slot and makes it the
 * controlling index (order = that slot). 0; 1 when all 15 slots are in use
 * (nothing is opened); 2 when it could not be opened (the message says why),
 * for a NULL name and for a refused handle. */
TABULA_API int TABULA_CALL gdSetIndex(TableHandle *h, const char *index_file);
/* Creates the index `index_file` with the key `expression` (a dBASE
 * expression over the table's fields, not unique), built from every record,
 * attaches it to the next free slot and makes it controlling. An existing file
 * of that name is rebuilt in place (below). 0; 1 when all slots are in use;
 * 2 when the index could not be made (the message says why: error 300 with
 * what was not understood for a key that does not parse; a refused lock) or
 * for a NULL name, leaving no file that the call made; -1 for a refused
 * handle. */
TABULA_API int TABULA_CALL gdIndexOn(TableHandle *h, const char *expression,
                                     const char *index_file);
/* Makes slot `slot` control the order, or record-number order for 0; the
 * current record stays and the next move follows the new order. A slot whose
 * index is not open (slots 2 and up during a scan, a slot whose reopen
 * failed) gives record-number order. 0; 1 for a slot outside 0..slot_count
 * and for a refused handle. */
TABULA_API int TABULA_CALL gdSetOrder(TableHandle *h, int slot);
/* Rebuilds the handle's indexes for an element table: those of slots 2 and
 * up from the table's records, then slot 1's file made again with the key
 * TABULA_ELEMENT_KEY, whatever key it had, as the controlling index (order
 * 1). Returns slot 1's index reference number (0 or more); negative when the
 * handle has no slot (gdOpenStd, gdCreateStd), when slot 1 could not be made
 * (a table without SECTION and ID: error 300; slot 1's file then stays
 * attached as it was, if it opens), when the rebuild of the others failed
 * (-1) or was refused (-2), and for a refused handle. */
TABULA_API int TABULA_CALL gdReindex(TableHandle *h);
/* gdIndexOn over an existing file, gdReindex, gdEndScan and gdEndPopulate
 * rebuild an existing index file in place (the same file, under its index
 * lock), so other processes that have it open see the new tree on their next
 * lock. */

/* Begins a scan: closes the table and opens it again for exclusive use (the
 * whole table locked; when that is refused the scan goes on shared) with only
 * slot 1's index open (slots 2 and up are closed until gdEndScan), and reads
 * it through large record buffers. The table is then on the end-of-file
 * position; its field references may have changed. 0 buffering active; 1
 * buffering not possible (the scan goes on unbuffered); -1 after an error, for
 * a refused handle, and when the table did not open again (the handle then
 * has no table: area -1, and every later call refuses it). */
TABULA_API int TABULA_CALL gdStartScan(TableHandle *h);
/* Ends a scan: the table is open shared again with every slot reopened, and
 * the indexes of slots 2 and up (closed during the scan) are rebuilt first
 * when the scan may have changed their keys (it stored or packed records, or
 * ran unbuffered). Slot 1, if any, controls (order 1), and the table is on
 * the end-of-file position. 0, 1 or -1 as buffering is switched off; -1 also
 * for a refused handle and when the table did not open again;
 * TABULA_INDEXES_STALE when one of those rebuilds failed or its lock was
 * refused. */
TABULA_API int TABULA_CALL gdEndScan(TableHandle *h);
/* Begins a populate: closes the table and opens it again for exclusive use
 * (shared when that is refused) with no index open (every slot's reference
 * -1), so appends add no keys; under the exclusive lock, appends and writes
 * are gathered in record buffers. The table is then on the end-of-file
 * position; its field references may have changed. Returns the table's
 * database reference number (0 or more); -1 for a refused handle and when the
 * table did not open again (the handle then has no table). */
TABULA_API int TABULA_CALL gdStartPopulate(TableHandle *h);
/* Ends a populate: the table is open shared again, the indexes of slots 2 and
 * up are rebuilt and slot 1's "SECTION+ID" index is made again. Slot 1's
 * reference number; -1 when the table did not open again or the handle has
 * no slot 1 (and for a refused handle); TABULA_INDEXES_STALE when an index
 * could not be rebuilt (a refused lock leaves slot 1's file attached as it
 * was). The table is on the end-of-file position, slot 1 (if any)
 * controlling. */
TABULA_API int TABULA_CALL gdEndPopulate(TableHandle *h);

/* Element tables and text import (no handle). */

/* Creates the plane element table `name` (no extension; LAYOUTS above),
 * replacing any table of that name, with its empty index (name + ".NDX", key
 * TABULA_ELEMENT_KEY; an existing file of that name is rebuilt empty in
 * place), and closes it again: open it with gdOpen. The second argument is
 * not used. 1 when the table was created, also when its index could not be
 * (that failure is shown, and gdOpen makes the index later); 0 when the table
 * could not be created. */
TABULA_API int TABULA_CALL gdCreate(const char *name, int unused, int text_width, int link);
/* As gdCreate, for the spatial element table. */
TABULA_API int TABULA_CALL gdCreate3D(const char *name, int unused, int text_width, int link);
/* Creates the table `table_name` with the fields that the structure file
 * `structure_file` describes (TEXT FILES above), replacing any table of that
 * name, and closes it. No result; failures are shown as notices captioned
 * "Error": "Error opening structure file" when the file cannot be opened,
 * "Error creating DBF file" when the count is negative or the table cannot be
 * created (after the engine's own message, such as error 100 "Too Many
 * Fields" for a count above 1,022). */
TABULA_API void TABULA_CALL gdCreateFrom(const char *table_name, const char *structure_file);
/* Appends one record per line of the tab-separated file `data_file` (TEXT
 * FILES above) to the table `table_name`, which it opens shared and closes
 * again (with the open calls' settings). The table's own index (table_name +
 * ".NDX", when that file exists) is kept up to date; no other index is
 * (rebuild them). A field write that fails does not stop the import. Returns
 * the close's result, 0 or -1; -1 also when the data file cannot be opened
 * (error 120) or the table's own index does not open, with nothing appended;
 * when the table cannot be opened, the answer to the notice "Error opening
 * DBF file" shown after the engine's message (TABULA_ANSWER_OK, 1, from the
 * default handler). */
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
