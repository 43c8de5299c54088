// Loading records from raw input files.
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/storage.h>
#include <zunkit/thread_flow.h>

ZKF_BEGIN_DECLS

// Told how a long operation is getting on. Work on an index reports its column and a percentage, and announces itself
// with kProgressLabel and the address of a text.
// In a load or an edit the subject is the count of records done, and a label is the name of a data file that has been
// opened or the number of a new phase.
typedef void (*ZKF_ProgressProc)(int32_t subject, int64_t value);
enum { kProgressLabel = -1 };

// Supplies the records of a copy, with the columns named. A positive result comes with `*record`, which stays the
// host's (only its temporary files are taken over), or with the value kSkipSourceRecord in it. A negative one fails the
// copy, with the source's error or else 18108; 0 ends it, unless the source has set an error, which counts as one
// rejected record.
enum { kSkipSourceRecord = 1 };
typedef int (*ZKF_RecordSourceProc)(uint64_t context, uint32_t columnCount, const uint32_t* columnIDs,
                                    ZKS_DATARecord** record);

#pragma pack(push, 4)

typedef struct ZKS_LoadDBRec {
  uint32_t databaseID;
  const char* dataPath;       // A data file, or with `isList` a list of them, one a line.
  const char* controlPath;    // The load control file; null or empty for none.
  const char* dataDirectory;  // Where relative document references lie; may be null.
  const char* formatName;     // The input kind when there is no control file; may be null.
  uint32_t inputCharset;      // Any but 1, 2 and 3 means the database's.
  uint32_t isList;
  uint32_t
      isMirror;  // Document numbers are a source's identifiers; each is loaded once, and entered in the mirror map.
  uint32_t listsLoadedIDs;  // Write the loaded-ID file.
  // Optional. Says how many more records may be read now: 0 to be asked again, a negative number when none will come.
  // The database is not locked while it runs.
  int (*moreInput)(uint64_t context, struct ZKS_LoadDBRec* request);
  uint64_t moreInputContext;
  ZKF_ProgressProc progress;  // Optional.
  HZTFLOW threadFlow;         // Optional. With a capacity of four or more, the load runs on it.
} ZKS_LoadDBRec;

typedef struct ZKS_MaintDBReport {
  uint32_t loadedCount;  // Stored and committed.
  uint32_t failedCount;  // Rejected, or lost with a failed commit.
  uint32_t errorCode;    // What stopped the run; 0 for nothing.
  char errorPrompt[256];
  // Files in the temporary folder that the run made afresh, for the host to delete; empty when not written. The first
  // has a line for each rejected record, the second the 32-bit identifier of each record stored, and 0 for one that the
  // store refused. A load on one thread also writes a 0 for each record that it rejects or finds empty; one on a thread
  // flow does not.
  char errorFile[128];
  char loadedIDFile[128];
} ZKS_MaintDBReport;

#pragma pack(pop)

static_assert(sizeof(ZKS_LoadDBRec) == 84 && offsetof(ZKS_LoadDBRec, inputCharset) == 36 &&
                  offsetof(ZKS_LoadDBRec, moreInput) == 52 && offsetof(ZKS_LoadDBRec, threadFlow) == 76,
              "layout");
static_assert(sizeof(ZKS_MaintDBReport) == 524 && offsetof(ZKS_MaintDBReport, errorPrompt) == 12 &&
                  offsetof(ZKS_MaintDBReport, loadedIDFile) == 396,
              "layout");

// Stores the input's records and indexes them, batch by batch; for a lexicon database, adds the input's words. A bad
// record costs only itself, and a batch that is committed stays. `report` may be null; `loadNumber` goes into the names
// of its files. Returns the records loaded; -1 when the run failed before any was loaded or rejected. Whatever stopped
// the run, its request refused or its setup failed as much as a later step, is the report's error code and prompt.
ZKF_NODISCARD ZKF_API int32_t ZKF_LoadDBRecords(ZKS_LoadDBRec* request, ZKS_MaintDBReport* report, uint32_t loadNumber,
                                                int unused);

ZKF_END_DECLS
