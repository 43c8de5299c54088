// One hold of a database's token.
#pragma once

#include <zunkit/token.h>

#include <utility>

namespace qmv {

// Opens and holds the token; releases and closes it when it ends, on whichever thread that is.
class TokenHold {
 public:
  enum class Kind {
    kReader,  // Shared with other readers and with the writer, except while that commits.
    kWriter,  // Excludes other writers.
    kCommit,  // Excludes other threads' readers, for the moments in which files change.
  };

  TokenHold() = default;
  // Blocks until granted. Test the object: it is false when the hold failed.
  TokenHold(Kind kind, uint32_t database) : kind_(kind), database_(database) {
    if (!Z_OpenToken(kTokenClassDatabase, database)) return;
    const bool held = kind == Kind::kWriter ? Z_HoldToken(kTokenClassDatabase, database)
                                            : Z_HoldMultipleTokens(kTokenClassDatabase, database, Mode());
    if (held) {
      thread_ = Z_GetCurrentThreadID();
    } else {
      Z_CloseToken(kTokenClassDatabase, database);
    }
  }
  // A writer that names its database's record index also keeps other processes' writers out, once its thread holds
  // the token. A record index that a creation or a reset has deleted is held from the first change made once it is
  // back, for every change after.
  TokenHold(Kind kind, uint32_t database, const char* recordIndex) : TokenHold(kind, database) {
    if (thread_ == 0 || kind != Kind::kWriter || Z_AwaitProcessLock(recordIndex, &processLock_)) return;
    Release();
  }
  TokenHold(TokenHold&& other) noexcept { *this = std::move(other); }
  TokenHold& operator=(TokenHold&& other) noexcept {
    Release();
    kind_ = other.kind_;
    database_ = other.database_;
    thread_ = std::exchange(other.thread_, 0);
    processLock_ = std::exchange(other.processLock_, 0);
    return *this;
  }
  ~TokenHold() { Release(); }

  explicit operator bool() const { return thread_ != 0; }

  void Release() {
    if (thread_ == 0) return;
    Z_ReleaseProcessLock(std::exchange(processLock_, 0));
    if (kind_ == Kind::kWriter) {
      Z_ReleaseTokenEx(thread_, kTokenClassDatabase, database_);
    } else {
      Z_ReleaseMultipleTokensEx(thread_, kTokenClassDatabase, database_, Mode());
    }
    Z_CloseToken(kTokenClassDatabase, database_);
    thread_ = 0;
  }

 private:
  int Mode() const { return kind_ == Kind::kCommit ? kTokenExclusive : kTokenShared; }

  Kind kind_ = Kind::kReader;
  uint32_t database_ = 0;
  uint64_t thread_ = 0;       // The holder; 0 while nothing is held.
  uint64_t processLock_ = 0;  // 0 where no other process is kept out, nor will be.
};

// A hold of the process lock of a file, let go when it ends. A hold taken while the file was not there, or on a file
// system without locks, holds nothing.
class ProcessLockHold {
 public:
  ProcessLockHold() = default;
  ProcessLockHold(ProcessLockHold&& other) noexcept : hold_(std::exchange(other.hold_, 0)) {}
  ProcessLockHold& operator=(ProcessLockHold&& other) noexcept {
    if (this != &other) Z_ReleaseProcessLock(std::exchange(hold_, std::exchange(other.hold_, 0)));
    return *this;
  }
  ~ProcessLockHold() { Z_ReleaseProcessLock(hold_); }

  // Blocks until granted; a hold already taken is let go once the new one is.
  [[nodiscard]] bool Take(const char* path) {
    uint64_t fresh = 0;
    if (!Z_HoldProcessLock(path, &fresh)) return false;
    Z_ReleaseProcessLock(std::exchange(hold_, fresh));
    return true;
  }
  [[nodiscard]] bool HoldsSomething() const { return hold_ != 0; }

 private:
  uint64_t hold_ = 0;
};

}  // namespace qmv
