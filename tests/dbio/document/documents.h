// Filtering and tracing documents that are given as text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "document/dbtextparse.h"
#include "fixtures/temp_dir.h"
#include "fixtures/texts.h"

namespace qmv::test {

constexpr uint16_t kNewest = 14;

// The engine's temporary files go to a folder of the test's own, and none may be left there.
class DocumentTest : public testing::Test {
 protected:
  DocumentTest() {
    if (const char* folder = getenv("TMPDIR")) outerTemp_ = folder;
    setenv("TMPDIR", temp.path().c_str(), 1);
    Z_ClearError();
  }
  ~DocumentTest() override {
    EXPECT_EQ(temp.List(), std::vector<std::string>{});
    outerTemp_ ? setenv("TMPDIR", outerTemp_->c_str(), 1) : unsetenv("TMPDIR");
  }

  std::string Outcome(bool succeeded) const {
    EXPECT_EQ(dir.Has("text"), succeeded);
    return succeeded ? dir.Read("text") : "error " + std::to_string(Z_GetLastError());
  }
  std::string Html(const std::string& html, uint16_t version = kNewest, uint32_t charset = kCharsetUTF8) const {
    return Outcome(ZKF_FilterHTML(html.c_str(), 0, textPath.c_str(), nullptr, 0, charset, version));
  }
  // The title that the filter gives back in a buffer of `size` bytes.
  std::string Title(const std::string& html, uint32_t size, uint32_t charset = kCharsetUTF8) const {
    std::vector<char> title(size, '#');
    EXPECT_TRUE(ZKF_FilterHTML(html.c_str(), 0, textPath.c_str(), title.data(), size, charset, kNewest));
    return std::string(title.data());
  }
  std::string Xml(const std::string& xml, uint16_t version = kNewest, uint32_t charset = kCharsetUTF8) const {
    return Outcome(ZKF_FilterXML(xml.c_str(), 0, textPath.c_str(), charset, version));
  }

  TempDir dir;
  TempDir temp;
  const std::string textPath = dir.PathOf("text");

 private:
  std::optional<std::string> outerTemp_;
};

inline std::string WithOptions(const std::string& options, const std::string& content) {
  return "<?zun-parser " + options + "?>" + content;
}

inline std::string MetaCharset(const std::string& name) {
  return "<meta http-equiv=Content-Type content=\"text/html; charset=" + name + "\">";
}

// Writes down what a listener is told: "<name@offset", " name=value" and "/name@offset"; "(again)" when all before is
// void.
struct EventLog {
  std::string events;
  uint32_t charset = 0;
  MarkupListener listener = {[this](uint32_t told, uint32_t) { charset = told; },
                             [this](std::string_view name, uint32_t offset, bool& wantsAttributes) {
                               events += "<" + std::string(name) + "@" + std::to_string(offset);
                               return wantsAttributes = true;
                             },
                             [this](std::string_view name, std::string_view value) {
                               events += " " + std::string(name) + "=" + std::string(value);
                               return true;
                             },
                             [this](std::string_view name, uint32_t offset) {
                               events += "/" + std::string(name) + "@" + std::to_string(offset);
                               return true;
                             },
                             [this] { events = "(again)"; }};
};

}  // namespace qmv::test
