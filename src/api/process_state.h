// The process-wide state of the engine, all of it in one list, and the one
// routine that puts it back as engine start leaves it.
//
// Naming rule: a process-wide variable is a lower_snake_case noun that says
// what it holds, with no prefix. One that only its own file uses lives in that
// file's anonymous namespace; one that other files use is declared extern in
// its subsystem's header.
//
// Kept between calls (process_state_reset puts each back):
//   table/table.h        workspace           open tables (area pool, list,
//                                            selection), the index and block
//                                            pools, the expression buffer and
//                                            the settings (read lock mode, lock
//                                            retry, blocks per index)
//   table/workspace.cpp  area_in_list        which areas are in the open list
//                                            (follows the closes)
//                        last_open_serial    serial number of the last open
//                                            (only ever grows: a handle of an
//                                            earlier open stays told apart)
//   index/node_cache.cpp node_cache          the cache of index nodes and its
//                                            size (0 after the reset)
//   sort/merge_sort.cpp  sort_state          the external sort in progress
//   runtime/arena.h      work_arena          the work arena's block, its free
//                                            count and mark
//   runtime/arena.cpp    arena_tenant        what the arena writes back before
//                                            it changes (set at engine start)
//   runtime/files.cpp    file_positions      the file position of each handle
//                        read_only_handles   handles opened for reading only
//                        lock_pause_ms       the pause between lock attempts
//   runtime/errors.cpp   last_error          code and context lines of the
//                                            last error report (none after
//                                            the reset)
//   platform_*.cpp       ops_in_force        the platform calls in force
//                        host_handler,       the host's message handler
//                        host_handler_context
//   api/api.h            remembered_area     the area the exports selected last
//
// Scratch, set up afresh by every call that uses it, so that nothing of it is
// seen after the call; the reset leaves it alone:
//   runtime/convert.h    conversion_buffer   result text of double_to_text,
//                                            date_format and date_parse
//   table/fields.cpp     field_text_buffer   result text of the field reads
//   expr/parser.cpp      parser, failure     the parse in progress
//   expr/expr.h          evaluator_registers the evaluation in progress
//   index/index_build.cpp build              the index build in progress
//   sort/sequential.cpp  reader, writer      the sequential transfer in progress
//
// Constant tables (expr/operator_table.cpp operator_table, the error table of
// runtime/errors.cpp) are not state.
#pragma once

namespace tabula {

// Closes every open table (and so every index), ends any sort, and puts the
// rest of the state above back as engine start leaves it: the work arena at
// its start size with nothing handed out, no node cache, the default settings
// and platform calls, no host message handler, the 1000 ms lock pause, no
// remembered area, no last error. An engine not yet started stays unstarted.
// For the tests, which begin every case from the same state.
void process_state_reset();

}  // namespace tabula
