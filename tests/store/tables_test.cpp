#include "store/tables.hpp"
#include "store/store.hpp"
#include "store/sync_metadata.hpp"
#include "store/sync_rows.hpp"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/out.hpp"
#include "core/time.hpp"
#include "store/temp_database.hpp"
#include "support/row_batches.hpp"

namespace morvane::store {
namespace {

using core::Json;
using morvane::test::Rows;
using morvane::test::TempDatabase;
using ::testing::ElementsAre;

TEST(CreateTableStatement, BuildsColumnsFromDefinition) {
  struct Case {
    const char* label;
    const char* table;
    Json definition;
    const char* expected;
  };
  const Case cases[] = {
      {"numbered table, repeated field dropped", "raw_trn_voucher",
       Json::parse(R"({"fields":[{"name":"guid","type":"text"},{"name":"date","type":"date"},
                                 {"name":"amount","type":"amount"},{"name":"guid","type":"number"}]})"),
       "CREATE TABLE IF NOT EXISTS \"raw_trn_voucher\" (\n  line_id INTEGER NOT NULL,\n  firm_id TEXT NOT NULL,\n"
       "  client_id TEXT NOT NULL,\n  \"guid\" TEXT,\n  \"date\" TEXT,\n  \"amount\" REAL\n)"},
      {"every type word; unknown and capitalised types are text", "mst_x",
       Json::parse(R"({"fields":[{"name":"a","type":"rate"},{"name":"b","type":"quantity"},{"name":"c","type":"number"},
                                 {"name":"d","type":"logical"},{"name":"e","type":"Amount"},{"name":"f"},
                                 {"name":"g","type":7}]})"),
       "CREATE TABLE IF NOT EXISTS \"mst_x\" (\n  firm_id TEXT NOT NULL,\n  client_id TEXT NOT NULL,\n"
       "  \"a\" REAL,\n  \"b\" REAL,\n  \"c\" INTEGER,\n  \"d\" INTEGER,\n  \"e\" TEXT,\n  \"f\" TEXT,\n  \"g\" "
       "TEXT\n)"},
      {"a configured firm_id supplies the column in its place", "mst_x",
       Json::parse(R"({"fields":[{"name":"a","type":"text"},{"name":"firm_id","type":"number"}]})"),
       "CREATE TABLE IF NOT EXISTS \"mst_x\" (\n  client_id TEXT NOT NULL,\n  \"a\" TEXT,\n  \"firm_id\" INTEGER\n)"},
      {"line_id is ordinary outside numbered tables", "trn_x",
       Json::parse(R"({"fields":[{"name":"line_id","type":"number"}]})"),
       "CREATE TABLE IF NOT EXISTS \"trn_x\" (\n  firm_id TEXT NOT NULL,\n  client_id TEXT NOT NULL,\n"
       "  \"line_id\" INTEGER\n)"},
      {"a configured line_id of a numbered table is skipped", "raw_trn_x",
       Json::parse(R"({"fields":[{"name":"line_id","type":"text"}]})"),
       "CREATE TABLE IF NOT EXISTS \"raw_trn_x\" (\n  line_id INTEGER NOT NULL,\n  firm_id TEXT NOT NULL,\n"
       "  client_id TEXT NOT NULL\n)"},
      {"fields without a text name: the first is unknown, the next skipped", "t",
       Json::parse(R"({"fields":[{"type":"amount"},"oops",{"name":5}]})"),
       "CREATE TABLE IF NOT EXISTS \"t\" (\n  firm_id TEXT NOT NULL,\n  client_id TEXT NOT NULL,\n"
       "  \"unknown\" REAL\n)"},
      {"no usable fields list", "Raw_trn", Json::parse(R"({"fields":{"name":"a"}})"),
       "CREATE TABLE IF NOT EXISTS \"Raw_trn\" (\n  firm_id TEXT NOT NULL,\n  client_id TEXT NOT NULL\n)"},
      {"quotes in names are doubled", "we\"ird",
       Json::parse(R"({"fields":[{"name":"x\"); DROP TABLE config; --","type":"text"}]})"),
       "CREATE TABLE IF NOT EXISTS \"we\"\"ird\" (\n  firm_id TEXT NOT NULL,\n  client_id TEXT NOT NULL,\n"
       "  \"x\"\"); DROP TABLE config; --\" TEXT\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(build_sqlite_create_table(c.table, c.definition), c.expected);
  }
}

TEST(CreateTableStatement, QuotedNamesStayDataWhenExecuted) {
  TempDatabase db;
  const Json definition = Json::parse(R"({"fields":[{"name":"x\"); DROP TABLE keep; --","type":"text"}]})");
  db.exec("CREATE TABLE keep (a)");
  db.exec(build_sqlite_create_table("we\"ird", definition));
  db.exec(build_sqlite_create_table("we\"ird", definition));  // a second run changes nothing
  EXPECT_TRUE(db.table_exists("keep"));
  EXPECT_TRUE(db.table_exists("we\"ird"));
}

TEST(FixedTableStatements, HaveTheirExactShape) {
  struct Case {
    const std::string& statement;
    std::size_t length;
    const char* first_line;
  };
  const Case cases[] = {
      {kCreateSyncStatusTable, 352, "CREATE TABLE IF NOT EXISTS sync_status ("},
      {kCreateDataVersionsTable, 258, "CREATE TABLE IF NOT EXISTS data_versions ("},
      {kCreateConfigTable, 304, "CREATE TABLE IF NOT EXISTS config ("},
      {kCreateSyncMetadataTable, 320, "CREATE TABLE IF NOT EXISTS sync_metadata ("},
      {kUpsertConfig, 274, "INSERT INTO config "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    EXPECT_EQ(c.statement.size(), c.length);
    EXPECT_TRUE(c.statement.starts_with(std::string(c.first_line) + "\n"));
    EXPECT_NE(c.statement.back(), '\n');
  }
  EXPECT_TRUE(
      kCreateSyncStatusTable.ends_with("\n            PRIMARY KEY (table_name, client_id, firm_id)\n        )"));
}

TEST(CreateTables, SkipsUnnamedTablesAndStopsAtTheFirstFailure) {
  TempDatabase db;
  const Json document = Json::parse(R"({
    "master": [{"name": "mst_a", "fields": []}, {"fields": []}, {"name": "mst_b", "fields": []}],
    "transaction": [{"name": "trn_bad", "fields": [{"name": "Amount"}, {"name": "amount"}]},
                    {"name": "trn_after", "fields": []}]
  })");
  EXPECT_THROW(create_tables(db.pool(), document), SQLite::Exception);
  for (const char* created : {"sync_status", "data_versions", "mst_a", "mst_b"}) {
    EXPECT_TRUE(db.table_exists(created)) << created;
  }
  EXPECT_FALSE(db.table_exists("trn_bad"));
  EXPECT_FALSE(db.table_exists("trn_after"));
  EXPECT_TRUE(db.rows("SELECT * FROM data_versions").empty());
}

TEST(CreateTables, AnExistingTableGainsTheFieldsConfiguredSince) {
  TempDatabase db;
  const Json before = Json::parse(R"({"transaction": [{"name": "raw_trn_x", "fields": [
    {"name": "guid", "type": "text"}, {"name": "gone", "type": "amount"}, {"name": "Name", "type": "text"}]}]})");
  create_tables(db.pool(), before);
  db.exec("INSERT INTO raw_trn_x VALUES (1, 'f1', 'c1', 'g1', 2.5, 'Cash')");

  // Fields added in every position and of every kind; one left the
  // configuration, one changed only the case of its name, one is a fixed column.
  const Json after = Json::parse(R"({"transaction": [{"name": "raw_trn_x", "fields": [
    {"name": "rate", "type": "rate"}, {"name": "guid", "type": "text"}, {"name": "name", "type": "text"},
    {"name": "alter_id", "type": "number"}, {"name": "line_id", "type": "number"}, {"name": "it\"s", "type": "date"},
    {"name": "alter_id", "type": "text"}]}]})");
  create_tables(db.pool(), after);
  create_tables(db.pool(), after);  // nothing left to add
  EXPECT_EQ(db.rows("SELECT name, type, \"notnull\" FROM pragma_table_info('raw_trn_x')"),
            (Rows{{"line_id", "INTEGER", "1"},
                  {"firm_id", "TEXT", "1"},
                  {"client_id", "TEXT", "1"},
                  {"guid", "TEXT", "0"},
                  {"gone", "REAL", "0"},
                  {"Name", "TEXT", "0"},
                  {"rate", "REAL", "0"},
                  {"alter_id", "INTEGER", "0"},
                  {"it\"s", "TEXT", "0"}}));
  EXPECT_EQ(db.rows("SELECT * FROM raw_trn_x"), (Rows{{"1", "f1", "c1", "g1", "2.5", "Cash", "NULL", "NULL", "NULL"}}));

  // Rows with the new fields are stored.
  core::out::Capture quiet;
  TableRowsWriter writer(db.pool(), "raw_trn_x", "c1", "f1");
  writer.add(
      morvane::test::row_batch(Json::parse(R"([{"guid": "g2", "rate": 1.5, "alter_id": 7, "it\"s": "2024-04-01"}])")));
  writer.finish(core::TimePoint());
  EXPECT_EQ(db.rows("SELECT guid, rate, alter_id, \"it\"\"s\" FROM raw_trn_x WHERE guid = 'g2'"),
            (Rows{{"g2", "1.5", "7", "2024-04-01"}}));
}

TEST(CreateTables, ToleratesMissingSections) {
  TempDatabase db;
  create_tables(db.pool(), Json::parse(R"({"master": "not a list"})"));
  EXPECT_TRUE(db.table_exists("sync_status"));
  EXPECT_TRUE(db.table_exists("data_versions"));
}

TEST(SyncMetadataTable, IsCreatedWithItsLines) {
  TempDatabase db;
  core::out::Capture capture;
  init_sync_metadata_table(db.pool());
  EXPECT_THAT(capture.out_lines(), ElementsAre("[DEBUG] Creating sync_metadata table if it doesn't exist",
                                               "[DEBUG] sync_metadata table initialized"));
  EXPECT_TRUE(db.table_exists("sync_metadata"));
}

TEST(SyncMetadataTable, KeepsTheRemoteReplacementMarkPerTableClientAndFirm) {
  TempDatabase db;
  // A table of an earlier version: no mark column, yet a watermark.
  db.pool().execute(
      "CREATE TABLE sync_metadata (table_name TEXT NOT NULL, client_id TEXT NOT NULL, firm_id TEXT NOT NULL, "
      "last_alter_id INTEGER NOT NULL DEFAULT 0, last_sync_timestamp TEXT NOT NULL, "
      "PRIMARY KEY (table_name, client_id, firm_id))");
  db.pool().execute("INSERT INTO sync_metadata VALUES ('vouchers', 'c1', 'f1', 42, 'then')");
  EXPECT_FALSE(remote_replacement_due(db.pool(), "vouchers", "c1", "f1"));
  clear_remote_replacement(*db.pool().acquire(), "vouchers", "c1", "f1");

  init_sync_metadata_table(db.pool());
  {
    auto connection = db.pool().acquire();
    mark_remote_replacement(*connection, "vouchers", "c1", "f1", core::TimePoint{});
    mark_remote_replacement(*connection, "ledgers", "c2", "f1", core::TimePoint{});
  }
  EXPECT_TRUE(remote_replacement_due(db.pool(), "vouchers", "c1", "f1"));
  EXPECT_TRUE(remote_replacement_due(db.pool(), "ledgers", "c2", "f1"));
  EXPECT_FALSE(remote_replacement_due(db.pool(), "ledgers", "c1", "f1"));
  // The watermark stays as it was.
  EXPECT_EQ(get_last_alter_id(db.pool(), "vouchers", "c1", "f1")->value, 42);

  clear_remote_replacement(*db.pool().acquire(), "vouchers", "c1", "f1");
  EXPECT_FALSE(remote_replacement_due(db.pool(), "vouchers", "c1", "f1"));
  EXPECT_TRUE(remote_replacement_due(db.pool(), "ledgers", "c2", "f1"));
}

core::TimePoint utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
         hours(hour) + minutes(minute) + seconds(second);
}

TEST(CompanyInfo, UpsertsOneRowPerClientAndFirmWithUtcTwelveHourStamp) {
  TempDatabase db;
  save_company_info(db.pool(), "c1", "f1", "Acme Ltd", "20240401", "20250331", utc(2025, 3, 7, 13, 5, 9));
  EXPECT_EQ(db.rows("SELECT * FROM config"),
            (Rows{{"c1", "f1", "07/03/2025, 01:05:09 PM", "Acme Ltd", "20240401", "20250331"}}));
  save_company_info(db.pool(), "c1", "f1", "Acme Limited", "20250401", "20260331", utc(2025, 3, 8, 0, 0, 0));
  save_company_info(db.pool(), "c2", "f1", "Other", "", "", utc(2025, 3, 8, 0, 0, 0));
  EXPECT_EQ(db.rows("SELECT * FROM config ORDER BY client_id"),
            (Rows{{"c1", "f1", "08/03/2025, 12:00:00 AM", "Acme Limited", "20250401", "20260331"},
                  {"c2", "f1", "08/03/2025, 12:00:00 AM", "Other", "", ""}}));
}

TEST(CompanyInfo, FailsWhenAnOlderConfigTableLacksTheKey) {
  TempDatabase db;
  db.exec("CREATE TABLE config (client_id TEXT, firm_id TEXT, update_timestamp TEXT, company_name TEXT)");
  db.exec("INSERT INTO config VALUES ('c1', 'f1', 'then', 'Old')");
  EXPECT_THROW(save_company_info(db.pool(), "c1", "f1", "New", "a", "b", utc(2025, 3, 8, 0, 0, 0)), SQLite::Exception);
  EXPECT_EQ(db.rows("SELECT * FROM config"), (Rows{{"c1", "f1", "then", "Old"}}));
}

// Column names are configured text: a quote in one stays part of the name,
// both as the key of the row's object and as the column read.
TEST(JsonRowsStatement, QuotedNamesStayNames) {
  TempDatabase db;
  db.exec(R"(CREATE TABLE "we""ird" (client_id TEXT, firm_id TEXT, "it's" TEXT, "say ""hi""" INTEGER))");
  db.exec(R"(INSERT INTO "we""ird" VALUES ('c1', 'f1', 'x', 7), ('c2', 'f1', 'other', 8))");
  JsonRows rows(db.pool(), json_rows_statement("we\"ird", {"it's", "say \"hi\""}), "c1", "f1");
  EXPECT_EQ(rows.next(), std::optional<std::string>(R"({"it's":"x","say \"hi\"":7})"));
  EXPECT_EQ(rows.next(), std::nullopt);
}

}  // namespace
}  // namespace morvane::store
