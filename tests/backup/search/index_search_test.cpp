/*
 * Checks searching of the checksum index that backup runs write and verification reads. The first
 * test writes rows through a writable open, flushes them, then reopens the index read-only. It
 * checks that matches stay inside the given root, ignore case, and follow a row moved into the
 * versions folder. The second test plants a hand-built table without the fold column and checks
 * that it is searched as it stands, then migrated by the next writable open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/verify/checksum_index.h"
#include "support/sandbox.h"
#ifndef VELLUM_INDEX_PLAIN_FILE
#include <sqlite3.h>
#endif

namespace vellum {
namespace {

// Collects every path that each_match reports for the folder and query, in the order the callback
// receives them.
std::vector<std::string> matches(ChecksumIndex& index, std::string_view folder, const std::string& query) {
  std::vector<std::string> out;
  index.each_match(folder, make_file_query(query), [&](std::string_view path) { out.emplace_back(path); });
  return out;
}

TEST(IndexSearch, MatchesBelowTheRootAndFollowsMovesIntoVersions) {
  test::Sandbox sb;
  const std::string target = sb.path("dst").string();
  sb.mkdir("dst");
  {
    auto index = open_checksum_index(target);
    ASSERT_TRUE(index) << index.error();
    // "Docsier" starts with "Docs" but is another root, so its row must not appear in a search of
    // "Docs".
    for (const char* path : {"Docs/Sub/报价单.DOCX", "Docs/notes.txt", "Docsier/报价单.docx"}) {
      (*index)->put(IndexRow{path, 1, {}, {}, 0});
    }
    (*index)->move("Docs/notes.txt", ".vellum-versions/Docs/20261201_101010/notes.txt");
    // Rows reach the file only on flush; the read-only open below would not see them otherwise.
    ASSERT_TRUE((*index)->flush());
  }
  auto index = open_checksum_index_to_read(target);
  ASSERT_TRUE(index) << index.error();
  // Another root that only starts with the same name is not this backup's.
  EXPECT_EQ(matches(**index, "Docs", "报价单.docx"), std::vector<std::string>{"Docs/Sub/报价单.DOCX"});
  // Every path begins with "Docs", yet nothing matches: the query is checked against the part
  // below the root only.
  EXPECT_EQ(matches(**index, "Docs", "docs"), std::vector<std::string>{});
  EXPECT_EQ(matches(**index, ".vellum-versions/Docs", "NOTES"),
            std::vector<std::string>{".vellum-versions/Docs/20261201_101010/notes.txt"});
  EXPECT_TRUE((*index)->has_rows_under("Docs"));
  // "Doc" is a prefix of "Docs" but no whole folder name, so no rows count as under it.
  EXPECT_FALSE((*index)->has_rows_under("Doc"));
  // A folder with no index file gives an error, not an empty index.
  EXPECT_FALSE(open_checksum_index_to_read(sb.path("elsewhere").string()));
}

#ifndef VELLUM_INDEX_PLAIN_FILE
// An index written before searching existed: no fold column. Read as it
// stands, then migrated by the next run's open; its old rows are found both ways.
TEST(IndexSearch, AnIndexFromBeforeSearchingIsFoundAndMigrated) {
  test::Sandbox sb;
  sb.mkdir("dst");
  const std::string target = sb.path("dst").string();
  sqlite3* db = nullptr;
  // Written under kIndexFileName so that both open functions find it at the target.
  ASSERT_EQ(sqlite3_open((target + "/" + kIndexFileName).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA application_id=1449946417;"
                         "CREATE TABLE files (path BLOB PRIMARY KEY, size INTEGER NOT NULL, mtime_s INTEGER NOT NULL, "
                         "mtime_ns INTEGER NOT NULL, hash BLOB NOT NULL, checked INTEGER NOT NULL) WITHOUT ROWID;"
                         "INSERT INTO files VALUES (CAST('Docs/Old Report.txt' AS BLOB), 1, 0, 0, x'00', 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto read = open_checksum_index_to_read(target);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(matches(**read, "Docs", "old r"), std::vector<std::string>{"Docs/Old Report.txt"});
  // Closes the read-only handle before the writable open that migrates the table.
  read->reset();
  auto opened = open_checksum_index(target);
  ASSERT_TRUE(opened) << opened.error();
  (*opened)->put(IndexRow{"Docs/New Report.txt", 1, {}, {}, 0});
  // After migration the old row is found alongside the new one by a case-folded substring.
  EXPECT_EQ(matches(**opened, "Docs", "REPORT"),
            (std::vector<std::string>{"Docs/New Report.txt", "Docs/Old Report.txt"}));
}
#endif

}  // namespace
}  // namespace vellum
