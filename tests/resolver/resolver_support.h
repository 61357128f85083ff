// Helpers of the resolver tests: a temporary folder of their own, files
// written into it, and answers shown as one line each.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "xmlread/resolver.h"

namespace xmlkit {

// A folder made with mkdtemp, removed with all it holds at the end.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "xmlkit-resolver-XXXXXX").string();
    if (::mkdtemp(&pattern[0])) path_ = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // The path of name in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes text to name (its folders made first) and gives its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = *this / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string path_;
};

// An answer as one line: "loaded NAME: TEXT", "refused: REASON" or
// "too large: REASON".
inline std::string Show(const TResolvedEntity& answer) {
  switch (answer.Status()) {
    case TResolvedEntity::TStatus::Loaded:
      return "loaded " + answer.URI() + ": " + answer.Text();
    case TResolvedEntity::TStatus::Refused:
      return "refused: " + answer.Reason();
    case TResolvedEntity::TStatus::TooLarge:
      return "too large: " + answer.Reason();
  }
  return "?";
}

// A request for the external subset of system_id against base.
inline TEntityRequest SubsetRequest(std::string_view system_id, std::string_view base,
                                    std::string_view public_id = {}) {
  TEntityRequest request;
  request.kind = TEntityKind::ExternalSubset;
  request.system_id = system_id;
  request.base_uri = base;
  request.public_id = public_id;
  return request;
}

}  // namespace xmlkit
