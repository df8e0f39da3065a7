// Exported verification of an attached index against its table.
#include "api/api.h"
#include "index/index.h"
#include "table/table.h"
#include "tabula32.h"

using namespace tabula;

namespace {

// The host's callback behind the engine's problem report.
struct HostCallback {
  TabulaCheckCallback callback;
  void *context;
};

void forward_problem(void *context, int32_t block, const char *problem) {
  const auto *host = static_cast<const HostCallback *>(context);
  if (host->callback != nullptr) host->callback(host->context, block, problem);
}

}  // namespace

extern "C" {

// Returns the number of problems, or -1 when the check could not run: an
// invalid handle, a slot outside 1..slot_count, a slot whose index is not open
// on this handle's table (after a failed reopen, or during a scan, when the
// slots after the first keep numbers of closed indexes), a pending record that
// could not be written back, or a failure of the check itself (read error,
// refused lock), which the engine has reported.
TABULA_API int TABULA_CALL tabula_check_index(TableHandle *h, int slot,
                                              TabulaCheckCallback callback, void *context) {
  if (handle_frame(h) < 0) return -1;
  if (slot < 1 || slot > h->slot_count) return -1;
  const int ref = h->slots[slot - 1].ref;
  if (!index_is_open(ref) || index_record(ref)->area != h->area) return -1;
  // The records are compared as stored: a change still held in the record
  // buffer is written back first.
  if (d4changed(h->area) < 0) return -1;
  HostCallback host{callback, context};
  return index_check(ref, kCheckRecords, forward_problem, &host);
}

}  // extern "C"
