// A key tree, of texts unless another kind is asked for, in a file of its own, with the simplest of owners.
#pragma once

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "index/handle/index_header.h"
#include "index/tree/key_tree.h"
#include "kit/owned.h"
#include "storage/shared_reads.h"

namespace qmv::test {

inline TreeEntry TextEntry(const std::string& text, uint64_t value = 1, const std::string& extra = "") {
  TreeEntry entry{value, {}};
  std::ranges::copy(text + '\0' + static_cast<char>(extra.size()) + extra, entry.key.begin());
  return entry;
}

class TreeFile {
 public:
  explicit TreeFile(KeyKind kind = KeyKind::kString) : kind_(kind), file_(Z_CreateFile(dir_.PathOf("tree").c_str())) {
    const uint64_t start = IndexHeaderSize(IndexKind::kDocument);
    end_ = start + CreateKeyTree(file_.get(), start, kind);
    EXPECT_GT(end_, start);
    EXPECT_TRUE(Open());
  }

  bool Reopen() { return CloseKeyTree(tree) && Open(); }
  // Abandons the tree and opens these bytes.
  bool ReopenOn(const std::string& contents) {
    dir_.Write("tree", contents);
    end_ = contents.size();
    free_.clear();
    return Open();
  }
  // From now on the tree views its pages in the process's read cache, as a reader's tree does.
  bool ShareReads() {
    tree.readAhead.reset();
    return ShareFileReads(file_.get());
  }
  std::string Contents() {
    EXPECT_TRUE(Z_FlushFile(file_.get(), kFlushToSystem));
    return dir_.Read("tree");
  }
  size_t PagesInUse() const { return end_ / kKeyPageSize - 1 - free_.size(); }

  // "key1000", "key1001" and so on.
  void InsertNumbered(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(InsertTreeEntry(tree, TextEntry("key" + std::to_string(1000 + i))));
  }

  ZKS_KeyTree tree;

 private:
  bool Open() {
    KeyPageSource pages{.owner = this};
    pages.allocPage = [](void* owner, uint32_t size) {
      TreeFile& self = *static_cast<TreeFile*>(owner);
      if (self.free_.empty()) return (self.end_ += size) - size;
      const uint64_t position = self.free_.back();
      self.free_.pop_back();
      return position;
    };
    pages.freePage = [](void* owner, uint64_t position, uint32_t) {
      static_cast<TreeFile*>(owner)->free_.push_back(position);
      return true;
    };
    return OpenKeyTree(file_.get(), IndexHeaderSize(IndexKind::kDocument), tree, kind_, pages);
  }

  KeyKind kind_;
  TempDir dir_;
  FilePtr file_;
  uint64_t end_ = 0;
  std::vector<uint64_t> free_;
};

}  // namespace qmv::test
