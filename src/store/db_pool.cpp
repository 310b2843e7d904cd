#include "store/db_pool.hpp"

#include <pwd.h>
#include <unistd.h>

#include <system_error>

#include <SQLiteCpp/Exception.h>

#include "core/error.hpp"
#include "core/out.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"

namespace morvane::store {

namespace {

constexpr std::size_t kMaxConnections = 5;
// Only one task uses the database at a time (the lock), so this only matters
// if another process holds the file.
constexpr int kBusyTimeoutMs = 5000;

std::optional<std::filesystem::path> home_folder(const core::Settings& settings) {
  if (auto home = settings.get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path database_file(const core::Settings& settings) {
  auto home = home_folder(settings);
  if (!home) throw core::Error("Failed to locate home directory");
  auto folder = *home / ".morvane" / "hub" / "data";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw core::Error(error.message());
  // The books of every client are in here: no other account on the machine
  // may list or read them, whatever the umask or an earlier version left.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  if (error) throw core::Error(error.message());
  return folder / "morvane.db";
}

// The database and its journal files, readable and writable by the owner
// alone. SQLite gives a new journal file its database's permissions.
void keep_private(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto path = file;
    path += suffix;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    if (error) throw core::Error(error.message());
  }
}

std::string url_of(const std::filesystem::path& file) { return "sqlite:" + core::sanitize_utf8(file.string()); }

}  // namespace

SqlitePool::SqlitePool(std::filesystem::path file, std::size_t max_connections)
    : file_(std::move(file)), max_connections_(max_connections) {
  // Opening establishes one connection at once, so a file that cannot be
  // opened fails here rather than at the first statement.
  give_back(acquire_new());
}

std::unique_ptr<SQLite::Database> SqlitePool::acquire_new() {
  {
    std::lock_guard lock(mutex_);
    if (open_ >= max_connections_) throw core::Error("pool timed out while waiting for an open connection");
    ++open_;
  }
  try {
    // A connection serves one holder at a time (acquire), so SQLite's own lock
    // around every call on it would only cost time: a large import makes
    // millions of them.
    auto database =
        std::make_unique<SQLite::Database>(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs);
    // With the WAL journal, NORMAL keeps the file consistent through any
    // crash and spares a disk sync on every commit; a power cut may lose the
    // last commits, which the next import or extraction asks Tally for again.
    database->exec("PRAGMA synchronous = NORMAL");
    return database;
  } catch (...) {
    std::lock_guard lock(mutex_);
    --open_;
    throw;
  }
}

SqlitePool::Connection SqlitePool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto database = std::move(idle_.back());
      idle_.pop_back();
      return Connection(*this, std::move(database));
    }
  }
  return Connection(*this, acquire_new());
}

void SqlitePool::give_back(std::unique_ptr<SQLite::Database> database) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(database));
}

SqlitePool::Connection::~Connection() {
  if (database_) pool_->give_back(std::move(database_));
}

void SqlitePool::execute(const std::string& sql) {
  auto connection = acquire();
  connection->exec(sql);
}

DbPool::DbPool(std::unique_ptr<SqlitePool> pool) : shared_(std::make_shared<Shared>()) {
  shared_->pool = std::move(pool);
}

core::Task<DbPool::Lock> DbPool::lock() const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  co_return Lock(std::move(guard), *shared->pool);
}

std::string LocalStore::get_database_url() {
  std::lock_guard lock(url_mutex_);
  if (url_) return *url_;
  auto file = database_file(settings_);
  file_ = file;
  url_ = url_of(file);
  core::out::print("Database URL set to: {}", *url_);
  return *url_;
}

core::Task<DbPool> LocalStore::create_pool() {
  const auto url = core::attempt([this] { return get_database_url(); });
  if (!url) {
    core::out::eprint("Failed to get database URL: {}", url.error().text());
    throw core::Error(fmt::format("Failed to get database URL: {}", url.error().text()));
  }
  std::filesystem::path file;
  {
    std::lock_guard lock(url_mutex_);
    file = *file_;
  }
  core::out::print("Initializing database at: {}", *url);
  std::error_code error;
  const bool exists = std::filesystem::exists(file, error);
  if (error) throw core::Error(error.message());
  if (!exists) {
    core::out::print("Creating new database at: {}", *url);
    SQLite::Database created(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }
  keep_private(file);
  auto pool = std::make_unique<SqlitePool>(file, kMaxConnections);
  pool->execute("PRAGMA journal_mode = WAL");
  co_return DbPool(std::move(pool));
}

core::Task<DbPool> LocalStore::init_database() {
  return pool_.get_or_init([this] { return create_pool(); });
}

core::Task<DbPool> LocalStore::get_db_pool() {
  if (auto existing = pool_.get()) co_return *existing;
  auto init = core::outcome(init_database());
  auto pool = co_await std::move(init);
  if (!pool) throw core::Error(fmt::format("Failed to initialize database: {}", pool.error().text()));
  co_return std::move(pool).value();
}

}  // namespace morvane::store
