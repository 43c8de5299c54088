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
  TokenHold(TokenHold&& other) noexcept { *this = std::move(other); }
  TokenHold& operator=(TokenHold&& other) noexcept {
    Release();
    kind_ = other.kind_;
    database_ = other.database_;
    thread_ = std::exchange(other.thread_, 0);
    return *this;
  }
  ~TokenHold() { Release(); }

  explicit operator bool() const { return thread_ != 0; }

  void Release() {
    if (thread_ == 0) return;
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
  uint64_t thread_ = 0;  // The holder; 0 while nothing is held.
};

}  // namespace qmv
