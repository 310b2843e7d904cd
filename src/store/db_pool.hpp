#pragma once
// The local database file and the one shared connection pool behind the
// program's one asynchronous lock.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/runtime.hpp"
#include "core/settings.hpp"

namespace morvane::store {

// At most `max_connections` connections to one database file, opened on
// demand. Every user holds the DbPool lock, so at most one connection is
// normally out at a time; running out is reported at once instead of waiting.
class SqlitePool {
 public:
  SqlitePool(std::filesystem::path file, std::size_t max_connections);
  SqlitePool(const SqlitePool&) = delete;
  SqlitePool& operator=(const SqlitePool&) = delete;

  // A connection taken from the pool and given back when it goes out of scope.
  class Connection {
   public:
    Connection(SqlitePool& pool, std::unique_ptr<SQLite::Database> database)
        : pool_(&pool), database_(std::move(database)) {}
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection();

    SQLite::Database& operator*() const { return *database_; }
    SQLite::Database* operator->() const { return database_.get(); }

   private:
    SqlitePool* pool_;
    std::unique_ptr<SQLite::Database> database_;
  };

  Connection acquire();

  // Runs one statement without parameters or results on a pooled connection.
  void execute(const std::string& sql);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::unique_ptr<SQLite::Database> acquire_new();
  void give_back(std::unique_ptr<SQLite::Database> database);

  std::filesystem::path file_;
  std::size_t max_connections_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::vector<std::unique_ptr<SQLite::Database>> idle_;
};

// The shared handle to the pool and its lock. Copies are cheap and refer to
// the same lock and pool; the handle is the only way to reach the pool.
class DbPool {
 public:
  // Ownership of the lock; gives access to the pool while held.
  class Lock {
   public:
    Lock(core::AsyncMutex::Guard guard, SqlitePool& pool) : guard_(std::move(guard)), pool_(&pool) {}
    SqlitePool& pool() const { return *pool_; }
    // Releases before the end of the scope (also done on destruction).
    void unlock() { guard_.unlock(); }

   private:
    core::AsyncMutex::Guard guard_;
    SqlitePool* pool_;
  };

  explicit DbPool(std::unique_ptr<SqlitePool> pool);

  // Waits in FIFO order, holding no thread, until the lock is this caller's.
  core::Task<Lock> lock() const;

  // Whether two handles refer to the same pool.
  friend bool operator==(const DbPool& a, const DbPool& b) { return a.shared_ == b.shared_; }

 private:
  struct Shared {
    core::AsyncMutex mutex;
    std::unique_ptr<SqlitePool> pool;
  };
  std::shared_ptr<Shared> shared_;
};

// The local store: the database address, worked out once, and the pool,
// created once. The program makes one for its whole run; tests make their own.
class LocalStore {
 public:
  // HOME is read from `settings` when the address is first worked out.
  explicit LocalStore(core::Settings settings) : settings_(std::move(settings)) {}

  // "sqlite:" and the database file's path; creates the folders the first time.
  std::string get_database_url();
  // The shared pool, created when it does not exist yet.
  core::Task<DbPool> init_database();
  // The shared pool; a failure reads "Failed to initialize database: {}".
  core::Task<DbPool> get_db_pool();

 private:
  core::Task<DbPool> create_pool();

  core::Settings settings_;
  std::mutex url_mutex_;
  std::optional<std::string> url_;
  std::optional<std::filesystem::path> file_;
  core::AsyncOnce<DbPool> pool_;
};

}  // namespace morvane::store
