// A host written in C, to show that the public headers are C and the exports callable from it. It reads a date as the
// engine keeps it and prints it again, then asks for a database before any hook is installed, which must fail with the
// code of a database that is not there and a prompt that says why.
//
//   c_host DATE

#include <qmvkernel/documents.h>
#include <qmvkernel/editing.h>
#include <qmvkernel/errors.h>
#include <qmvkernel/foundation.h>
#include <qmvkernel/index.h>
#include <qmvkernel/lexical.h>
#include <qmvkernel/loading.h>
#include <qmvkernel/maintenance.h>
#include <qmvkernel/raw_records.h>
#include <qmvkernel/storage.h>
#include <stdio.h>
#include <zunkit/charset.h>
#include <zunkit/error.h>
#include <zunkit/memory.h>

enum { kCenturyOfShortYears = 20, kPrintedForm = 0 };

// The date through its packed form, the form of keys and records, and back to text.
static int PrintDate(const char* text) {
  ZKS_Date date;
  if (!ZKF_ParseDate(text, kCenturyOfShortYears, kCharsetUTF8, 1, &date)) return 0;
  uint8_t* packed = Z_MemAlloc(kPackedDateSize, 1);
  if (!packed) return 0;
  ZKF_ComposeDate(&date, packed);
  ZKF_DecomposeDate(packed, &date);
  Z_MemFree(packed);
  char printed[kDateTextSize];
  ZKF_PrintDate(printed, &date, kCharsetUTF8, kPrintedForm);
  printf("date: %s\n", printed);
  return 1;
}

static void PrintLastError(void) {
  char prompt[kMaxErrorPrompt];
  Z_GetLastErrorPrompt(prompt, sizeof prompt);
  printf("error %d: %s\n", Z_GetLastError(), prompt);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: c_host DATE\n", stderr);
    return 2;
  }
  if (!PrintDate(argv[1])) {
    PrintLastError();
    return 1;
  }
  ZKS_DatabaseDict database;
  if (ZKF_GetDatabaseDict(1, NULL, NULL, &database) || Z_GetLastError() != kErrNoSuchDatabase) {
    fputs("a database lookup with no hook to ask did not fail as it should\n", stderr);
    return 1;
  }
  PrintLastError();
  return 0;
}
