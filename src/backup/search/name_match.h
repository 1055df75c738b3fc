#pragma once

#include <string>
#include <string_view>

namespace vellum {

// What a search for files asks: a glob on the file name when the text holds
// "*", "?" or "[", else a part of the path below the backup root. Both are
// compared without case (full Unicode lower case), as people type names.
struct FileQuery {
  std::string folded;  // the query, lower-cased
  bool glob = false;
};

FileQuery make_file_query(std::string_view text);

// The path of an index row below its backup root, lower-cased: what a
// query is matched against. Rows of the backup itself are
// "<root>/<below>", those of kept versions
// ".vellum-versions/<root>/<stamp>/<below>"; a single file's backup has its
// own name as <below>.
std::string folded_below_root(std::string_view index_path);

// Whether a folded path below the root answers the query.
bool query_matches(const FileQuery& query, std::string_view folded_below);
// The same for a folded query given as its text.
bool query_matches(std::string_view folded_query, bool glob, std::string_view folded_below);

// A glob over one folded name: "*" any run of characters, "?" one character,
// "[abc]", "[a-z]" and "[!x]" or "[^x]" one of (or none of) a set. A "["
// without its "]" stands for itself.
bool glob_matches(std::string_view pattern, std::string_view name);

}  // namespace vellum
