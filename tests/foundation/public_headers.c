// The public headers are valid C, and their records lie as hosts expect.

#include <qmvkernel/documents.h>
#include <qmvkernel/errors.h>
#include <qmvkernel/export.h>
#include <qmvkernel/foundation.h>
#include <qmvkernel/index.h>
#include <qmvkernel/lexical.h>
#include <qmvkernel/loading.h>
#include <qmvkernel/maintenance.h>
#include <qmvkernel/raw_records.h>
#include <qmvkernel/storage.h>

// Checked while compiling: a field that moves stops the build, with the field's name as the
// message.
#define LIES_AT(record, field, offset) static_assert(offsetof(record, field) == offset, #field)

// Offsets are in bytes. A host compiled against these records reads each field at its fixed place,
// so a new 4-byte field before entryHint would push it from 20 to 24 and break that host.
LIES_AT(ZKS_DatabaseDict, dbType, 16);
LIES_AT(ZKS_DatabaseDict, entryHint, 20);
LIES_AT(ZKS_DatabaseDict, columnCount, 24);
LIES_AT(ZKS_DatabaseDict, weightColumn, 28);
LIES_AT(ZKS_DatabaseDict, dbName, 124);
LIES_AT(ZKS_DatabaseDict, ownerName, 156);
LIES_AT(ZKS_ColumnDict, columnFlag, 21);
LIES_AT(ZKS_ColumnDict, ngramMode, 23);
LIES_AT(ZKS_ColumnDict, lexicalFlag, 24);
LIES_AT(ZKS_ColumnDict, weighted, 32);
LIES_AT(ZKS_ColumnDict, valueHook, 40);
LIES_AT(ZKS_ColumnDict, indexAtLoad, 52);
LIES_AT(ZKS_ColumnDict, columnName, 66);
LIES_AT(ZKS_FormatDict, compress, 4);
LIES_AT(ZKS_FormatDict, formatName, 8);
