// xbase64_peer: writes a small NDX index with Xbase64 (3.1.2 as Debian packages
// it), for the tests that open such files with our library.
//
//   xbase64_peer TABLE INDEX FIELD < lines
//
// Each line is a record number, a blank and a value: the value becomes the key
// of that record, in the order of the lines. The values are not
// read from the table: this Xbase64 build cannot read a table on amd64 (its
// integer reader returns 8-byte longs with garbage in the upper half, so the
// record count and record reads come out wrong). Only its index code is used:
// each value is put into the blank record buffer, Xbase64 makes the key from
// the field and adds it under record number n. Its files are sound only for
// key lengths that are multiples of 4 and for numeric keys: for other lengths
// it writes a group length rounded to 4 bytes in the header but packs the
// entries at key length + 8 (see ndx_interop.py). Its insertion splits nodes
// wrongly when keys come in random order (in this build after a few dozen),
// so the tests give it the keys in ascending order.
#include <xbase64/xbase64.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: xbase64_peer TABLE INDEX FIELD < values\n");
    return 2;
  }
  xbXBase xbase;
  xbDbf table(&xbase);
  if (table.OpenDatabase(argv[1]) != XB_NO_ERROR) return 3;
  xbNdx index(&table);
  if (index.CreateIndex(argv[2], argv[3], XB_NOT_UNIQUE, XB_OVERLAY) != XB_NO_ERROR) return 4;
  char line[512];
  long n = 0;
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    char *value = std::strchr(line, ' ');
    if (value == nullptr) return 5;
    *value++ = '\0';
    ++n;
    table.BlankRecord();
    if (table.PutField(argv[3], value) != XB_NO_ERROR) return 5;
    if (index.CreateKey(0, 0) != XB_NO_ERROR) return 6;
    if (index.AddKey(std::atol(line)) != XB_NO_ERROR) return 7;
  }
  index.CloseIndex();
  table.CloseDatabase();
  std::printf("{\"keys\": %ld}\n", n);
  return 0;
}
